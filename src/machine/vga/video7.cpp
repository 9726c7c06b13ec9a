#include "machine/vga/chips.h"

namespace machine {
namespace {

// Video Seven: BIOS 6F00h answers "V7", 6F07h the memory in 256 KB units,
// 6F05h sets the chip's modes. Sequencer 06h turns the extensions on (EAh)
// or off (AEh); the bank is F9h bit 0, misc output bit 5 and F6h bits 0-1.
class Video7 : public TableChip {
 public:
  void Attach(VgaCard& card) override {
    TableChip::Attach(card);
    modes_ = {{0x66, 640, 400, 8}, {0x67, 640, 480, 8}, {0x68, 720, 540, 8}, {0x69, 800, 600, 8}};
  }
  bool ReadReg(RegFile f, uint8_t index, uint8_t& v) override {
    if (f != RegFile::kSeq) return false;
    if (index == 0x06) v = enabled_ ? 1 : 0;
    else if (index >= 0x80) v = enabled_ ? ext_[index - 0x80] : 0;
    else return false;
    return true;
  }
  bool WriteReg(RegFile f, uint8_t index, uint8_t v) override {
    if (f != RegFile::kSeq) return false;
    if (index == 0x06) {
      if (v == 0xEA) enabled_ = true;
      else if (v == 0xAE) enabled_ = false;
    } else if (index >= 0x80) {
      if (enabled_) ext_[index - 0x80] = v;
    } else {
      return false;
    }
    return true;
  }
  bool VideoBios(CpuRegs& r) override {
    if (r.ah() != 0x6F) return false;
    switch (r.al()) {
      case 0x00:
        r.bx = 0x5637;
        break;
      case 0x05:  // BL bit 7 keeps the video memory, as in service 00h
        card_->SetMode(uint8_t(r.bl() & 0x7F), !(r.bl() & 0x80));
        break;
      case 0x07:
        r.setAh(uint8_t(0x80 | (MemoryKb() / 256)));
        r.setAl(0x6F);
        r.bx = 0x5637;
        break;
      default:
        break;
    }
    return true;
  }
  uint32_t BankOffset() const override {
    uint32_t bank = (ext_[0xF9 - 0x80] & 1) | ((card_->misc() >> 5) & 1) << 1 | (ext_[0xF6 - 0x80] & 3) << 2;
    return bank * 0x10000;
  }
  void Reset() override {
    ext_[0xF9 - 0x80] = 0;
    ext_[0xF6 - 0x80] = 0;
  }

 private:
  bool enabled_ = false;
  uint8_t ext_[128] = {};
};

}  // namespace

std::unique_ptr<Personality> MakeVideo7() { return std::make_unique<Video7>(); }

}  // namespace machine
