#include "machine/vga/chips.h"

namespace machine {
namespace {

// Tseng ET3000: "Tseng" in the ROM, no CRTC 33h, segment select at 3CDh with
// the write bank in bits 0-2 (the read bank in 3-5 follows it here).
class Et3000 : public TableChip {
 public:
  void Attach(VgaCard& card) override {
    TableChip::Attach(card);
    PutRom(0x0200, "Tseng Laboratories ET3000");
    modes_ = {{0x2D, 640, 350, 8}, {0x2E, 640, 480, 8}, {0x30, 800, 600, 8}, {0x38, 1024, 768, 8}};
  }
  bool In(uint16_t port, uint8_t& v) override {
    if (port != 0x3CD) return false;
    v = segment_;
    return true;
  }
  bool Out(uint16_t port, uint8_t v) override {
    if (port != 0x3CD) return false;
    segment_ = v;
    return true;
  }
  uint32_t BankOffset() const override { return uint32_t(segment_ & 7) * 0x10000; }
  void Reset() override { segment_ = 0x40; }

 private:
  uint8_t segment_ = 0x40;
};

}  // namespace

std::unique_ptr<Personality> MakeEt3000() { return std::make_unique<Et3000>(); }

}  // namespace machine
