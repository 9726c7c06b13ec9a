#include "machine/machine.h"
#include "machine/vga/chips.h"

namespace machine {
namespace {

// A VGA with a VESA BIOS extension: 4F00h fills the caller's 256-byte
// information block. It offers no mode of its own here.
class Vesa : public TableChip {
 public:
  static constexpr uint16_t kOemString = 0x0400;
  static constexpr uint16_t kModeList = 0x0420;

  void Attach(VgaCard& card) override {
    TableChip::Attach(card);
    PutRom(kOemString, "TORVIS VESA VGA");
    card.rom()[kModeList] = 0xFF;  // the mode list is empty
    card.rom()[kModeList + 1] = 0xFF;
  }
  bool VideoBios(CpuRegs& r) override {
    if (r.ah() != 0x4F) return false;
    if (r.al() != 0x00) {
      r.ax = 0x014F;  // supported, failed
      return true;
    }
    AddressSpace& mem = card_->machine().memory();
    uint32_t at = AddressSpace::Linear(r.es, r.di);
    for (uint32_t i = 0; i < 256; ++i) mem.Write8(at + i, 0);
    const char sig[] = "VESA";
    for (uint32_t i = 0; i < 4; ++i) mem.Write8(at + i, uint8_t(sig[i]));
    mem.Write16(at + 4, 0x0102);
    mem.Write16(at + 6, kOemString);
    mem.Write16(at + 8, 0xC000);
    mem.Write16(at + 14, kModeList);
    mem.Write16(at + 16, 0xC000);
    mem.Write16(at + 18, uint16_t(card_->vramBytes() / 0x10000));
    r.ax = 0x004F;
    return true;
  }
};

}  // namespace

std::unique_ptr<Personality> MakeVesa() { return std::make_unique<Vesa>(); }

}  // namespace machine
