#include "machine/vga/chips.h"

namespace machine {
namespace {

// Genoa: the ROM byte at 0037h points at 77h ?? 99h; CRTC 2Eh and sequencer
// 06h are the chip's registers, 06h holding the bank in bits 0-2 (512 KB).
// The high-colour boards are built on a Tseng core: "16M" and "Genoa" in the
// ROM, the Tseng 10F0h service, CRTC 33h/37h and the segment select at 3CDh,
// whose write bank (bits 0-3) reaches 1 MB. The register last written
// decides the bank.
class Genoa : public TableChip {
 public:
  void Attach(VgaCard& card) override {
    TableChip::Attach(card);
    uint8_t* rom = card.rom();
    rom[0x37] = 0x80;
    rom[0x80] = 0x77;
    rom[0x81] = 0x00;
    rom[0x82] = 0x99;
    rom[0x83] = 0x11;
    card.SetMask(RegFile::kCrtc, 0x2E, 0xFF);
    card.SetMask(RegFile::kSeq, 0x06, 0xFF);
    modes_ = {{0x5B, 640, 350, 8}, {0x5C, 640, 480, 8}, {0x5E, 800, 600, 8}};
    if (card.hicolor()) {
      PutRom(0x1D3, "16M");
      PutRom(0x1DF, "Genoa");
      card.SetMask(RegFile::kCrtc, 0x33, 0x0F);
    }
  }
  bool ReadReg(RegFile f, uint8_t index, uint8_t& v) override {
    if (!card_->hicolor() || f != RegFile::kCrtc || index != 0x37) return false;
    v = MemoryKb() >= 1024 ? 0x0B : MemoryKb() >= 512 ? 0x0A : 0x09;
    return true;
  }
  bool WriteReg(RegFile f, uint8_t index, uint8_t v) override {
    if (f == RegFile::kSeq && index == 0x06) tsengBanks_ = false;
    return false;  // stored by the core
  }
  bool In(uint16_t port, uint8_t& v) override {
    if (!card_->hicolor() || port != 0x3CD) return false;
    v = segment_;
    return true;
  }
  bool Out(uint16_t port, uint8_t v) override {
    if (!card_->hicolor()) return false;
    if (port == 0x3CD) {
      segment_ = v;
      tsengBanks_ = true;
    } else if (port != 0x3BF && port != 0x3D8 && port != 0x3B8) {
      return false;
    }
    return true;
  }
  bool VideoBios(CpuRegs& r) override {
    if (!card_->hicolor() || r.ax != 0x10F0) return false;
    uint16_t w = r.bl() == 0x2E ? 640 : r.bl() == 0x30 ? 800 : 0;
    uint16_t h = w == 640 ? 480 : 600;
    if (!w || uint32_t(w) * h * 2 > card_->vramBytes()) {
      r.setAh(1);
      return true;
    }
    card_->SetMode(VgaMode{r.bl(), w, h, 15});
    r.ax = 0x0010;
    return true;
  }
  uint32_t BankOffset() const override {
    uint32_t bank = tsengBanks_ ? (segment_ & 0x0F) : (card_->Reg(RegFile::kSeq, 0x06) & 7);
    return bank * 0x10000;
  }
  void Reset() override {
    card_->Reg(RegFile::kSeq, 0x06) = 0x40;
    segment_ = 0;
    tsengBanks_ = false;
  }

 private:
  uint8_t segment_ = 0;
  bool tsengBanks_ = false;
};

}  // namespace

std::unique_ptr<Personality> MakeGenoa() { return std::make_unique<Genoa>(); }

}  // namespace machine
