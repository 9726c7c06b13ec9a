#include "machine/vga/chips.h"

namespace machine {
namespace {

// Compaq: the BIOS answers BF03h with bit 6 of CL set; graphics 45h is the
// bank in 4 KB steps (50h is taken and ignored).
class Compaq : public TableChip {
 public:
  void Attach(VgaCard& card) override {
    TableChip::Attach(card);
    PutRom(0x0200, "COMPAQ");
    card.SetMask(RegFile::kGc, 0x45, 0xFF);
    card.SetMask(RegFile::kGc, 0x50, 0xFF);
    modes_ = {{0x2E, 640, 480, 8}};
  }
  bool VideoBios(CpuRegs& r) override {
    if (r.ax != 0xBF03) return false;
    r.setCl(0x40);
    r.setBh(0x01);
    return true;
  }
  uint32_t BankOffset() const override { return uint32_t(card_->Reg(RegFile::kGc, 0x45)) * 0x1000; }
  void Reset() override { card_->Reg(RegFile::kGc, 0x45) = 0; }
};

}  // namespace

std::unique_ptr<Personality> MakeCompaq() { return std::make_unique<Compaq>(); }

}  // namespace machine
