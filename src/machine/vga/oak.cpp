#include "machine/vga/chips.h"

namespace machine {
namespace {

// Oak: "OAK TECH" at 0118h of the ROM, extension registers at 3DEh/3DFh;
// index 0Dh bit 7 marks the chip, 11h holds the bank in each nibble.
class Oak : public TableChip {
 public:
  void Attach(VgaCard& card) override {
    TableChip::Attach(card);
    PutRom(0x118, "OAK TECH");
    modes_ = {{0x53, 640, 480, 8}, {0x54, 800, 600, 8}};
  }
  bool In(uint16_t port, uint8_t& v) override {
    if (port == 0x3DE) v = index_;
    else if (port == 0x3DF) v = index_ == 0x0D ? uint8_t(regs_[0x0D] | 0x80) : regs_[index_];
    else return false;
    return true;
  }
  bool Out(uint16_t port, uint8_t v) override {
    if (port == 0x3DE) index_ = v;
    else if (port == 0x3DF) regs_[index_] = v;
    else return false;
    return true;
  }
  uint32_t BankOffset() const override { return uint32_t(regs_[0x11] & 0x0F) * 0x10000; }
  void Reset() override { regs_[0x11] = 0; }

 private:
  uint8_t index_ = 0;
  uint8_t regs_[256] = {};
};

}  // namespace

std::unique_ptr<Personality> MakeOak() { return std::make_unique<Oak>(); }

}  // namespace machine
