#include "machine/vga/chips.h"

namespace machine {
namespace {

// Tseng ET4000: CRTC 33h holds a low nibble, CRTC 37h tells the memory, the
// segment select at 3CDh has the write bank in bits 0-3. With a high-colour
// DAC the BIOS answers 10F1h with DAC type 1 and sets 15-bit modes by 10F0h.
class Et4000 : public TableChip {
 public:
  void Attach(VgaCard& card) override {
    TableChip::Attach(card);
    PutRom(0x0200, "Tseng Laboratories ET4000");
    card.SetMask(RegFile::kCrtc, 0x33, 0x0F);
    card.ClaimPorts(0x3BF, 0x3BF);
    modes_ = {{0x2D, 640, 350, 8}, {0x2E, 640, 480, 8}, {0x30, 800, 600, 8}, {0x38, 1024, 768, 8}};
  }
  bool ReadReg(RegFile f, uint8_t index, uint8_t& v) override {
    if (f != RegFile::kCrtc || index != 0x37) return false;
    uint32_t kb = MemoryKb();
    v = kb >= 1024 ? 0x0B : kb >= 512 ? 0x0A : 0x09;
    return true;
  }
  bool In(uint16_t port, uint8_t& v) override {
    if (port == 0x3CD) v = segment_;
    else if (port == 0x3BF) v = key_;
    else return false;
    return true;
  }
  bool Out(uint16_t port, uint8_t v) override {
    if (port == 0x3CD) segment_ = v;
    else if (port == 0x3BF) key_ = v;
    else if (port == 0x3D8 || port == 0x3B8) modeControl_ = v;
    else return false;
    return true;
  }
  bool VideoBios(CpuRegs& r) override {
    if (r.ax == 0x10F1) {
      r.setAl(0x10);
      r.setBl(card_->hicolor() ? 1 : 0);
      return true;
    }
    if (r.ax == 0x10F0) {
      uint16_t w = r.bl() == 0x2E ? 640 : r.bl() == 0x30 ? 800 : 0;
      uint16_t h = w == 640 ? 480 : 600;
      if (!card_->hicolor() || !w || uint32_t(w) * h * 2 > card_->vramBytes()) {
        r.setAh(1);
        return true;
      }
      card_->SetMode(VgaMode{r.bl(), w, h, 15});
      r.ax = 0x0010;
      return true;
    }
    return false;
  }
  uint32_t BankOffset() const override { return uint32_t(segment_ & 0x0F) * 0x10000; }
  void Reset() override { segment_ = 0; }

 private:
  uint8_t segment_ = 0, key_ = 0, modeControl_ = 0;
};

}  // namespace

std::unique_ptr<Personality> MakeEt4000() { return std::make_unique<Et4000>(); }

}  // namespace machine
