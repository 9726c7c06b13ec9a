#include "machine/vga/chips.h"

namespace machine {
namespace {

// ATI: the ROM carries "761295520", "31" and the extended register port
// (01CEh) at 0010h; index BBh bit 5 marks the chip, B2h bits 1-4 the bank.
// The revision byte at 0043h and indexes B0h/A7h tell the high-colour DAC.
class Ati : public TableChip {
 public:
  static constexpr uint16_t kPort = 0x01CE;

  void Attach(VgaCard& card) override {
    TableChip::Attach(card);
    uint8_t* rom = card.rom();
    rom[0x10] = kPort & 0xFF;
    rom[0x11] = kPort >> 8;
    PutRom(0x31, "761295520");
    PutRom(0x40, "31");
    rom[0x43] = card.hicolor() ? '3' : '1';
    card.ClaimPorts(kPort, kPort + 1);
    modes_ = {{0x61, 640, 400, 8}, {0x62, 640, 480, 8}, {0x63, 800, 600, 8}, {0x64, 1024, 768, 8}};
    if (card.hicolor()) modes_.insert(modes_.end(), {{0x72, 640, 480, 15}, {0x73, 800, 600, 15}});
  }
  bool In(uint16_t port, uint8_t& v) override {
    if (port == kPort) v = index_;
    else if (port == kPort + 1) v = Read(index_);
    else return false;
    return true;
  }
  bool Out(uint16_t port, uint8_t v) override {
    if (port == kPort) index_ = v;
    else if (port == kPort + 1) regs_[index_] = v;
    else return false;
    return true;
  }
  uint32_t BankOffset() const override { return uint32_t((regs_[0xB2] >> 1) & 0x0F) * 0x10000; }
  void Reset() override { regs_[0xB2] = 0; }

 private:
  uint8_t Read(uint8_t index) const {
    switch (index) {
      case 0xBB:
        return 0x20;
      case 0xB0:
        return card_->hicolor() ? 0x08 : 0x10;
      case 0xA7:
        return card_->hicolor() ? 0x0A : 0x00;
      default:
        return regs_[index];
    }
  }
  uint8_t index_ = 0;
  uint8_t regs_[256] = {};
};

}  // namespace

std::unique_ptr<Personality> MakeAti() { return std::make_unique<Ati>(); }

}  // namespace machine
