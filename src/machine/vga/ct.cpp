#include "machine/vga/chips.h"

namespace machine {
namespace {

// Chips and Technologies: 46E8h with bit 4 set puts the chip in set-up,
// where port 104h reads A5h; the BIOS answers 5F00h. The extension
// registers sit at 3D6h/3D7h; index 10h is the bank in 16 KB steps.
class Ct : public TableChip {
 public:
  void Attach(VgaCard& card) override {
    TableChip::Attach(card);
    card.ClaimPorts(0x46E8, 0x46E9);
    card.ClaimPorts(0x100, 0x107);
    modes_ = {{0x79, 640, 480, 8}, {0x7B, 800, 600, 8}};
  }
  bool In(uint16_t port, uint8_t& v) override {
    if (port == 0x104) v = setup_ ? 0xA5 : 0xFF;
    else if (port >= 0x100 && port <= 0x107) v = 0xFF;
    else if (port == 0x46E8) v = 0xFF;
    else if (port == 0x46E9) v = 0xFF;
    else if (port == 0x3D6) v = index_;
    else if (port == 0x3D7) v = xr_[index_];
    else return false;
    return true;
  }
  bool Out(uint16_t port, uint8_t v) override {
    if (port == 0x46E8) setup_ = v & 0x10;
    else if (port == 0x46E9 || (port >= 0x100 && port <= 0x107)) {
    } else if (port == 0x3D6) index_ = v;
    else if (port == 0x3D7) xr_[index_] = v;
    else return false;
    return true;
  }
  bool VideoBios(CpuRegs& r) override {
    if (r.ax != 0x5F00) return false;
    r.setAl(0x5F);
    r.setBh(0x01);  // chip version
    r.setBl(0x00);
    return true;
  }
  uint32_t BankOffset() const override { return uint32_t(xr_[0x10]) * 0x4000; }
  void Reset() override { xr_[0x10] = 0; }

 private:
  bool setup_ = false;
  uint8_t index_ = 0;
  uint8_t xr_[256] = {};
};

}  // namespace

std::unique_ptr<Personality> MakeCt() { return std::make_unique<Ct>(); }

}  // namespace machine
