#include "machine/machine.h"
#include "machine/vga/chips.h"

namespace machine {
namespace {

// A VGA with a VESA BIOS extension: 4F00h fills the caller's 256-byte
// information block, 4F01h describes a mode, 4F02h/4F03h set and report one,
// 4F05h moves window A in 4 KB steps (also through the far window function
// that 4F01h names). The 256-colour modes 100h, 101h, 103h and 105h are
// offered as far as the memory holds them; the BIOS data area shows each
// by the chip's own number.
class Vesa : public TableChip {
 public:
  static constexpr uint16_t kOemString = 0x0400;
  static constexpr uint16_t kModeList = 0x0420;
  static constexpr uint16_t kWindowFunction = 0x7E00;
  static constexpr uint16_t kGranularityKb = 4;

  struct VesaMode {
    uint16_t vesa;
    uint8_t own;
  };
  static constexpr VesaMode kModes[] = {{0x100, 0x5A}, {0x101, 0x5B}, {0x103, 0x5C}, {0x105, 0x5D}};

  void Attach(VgaCard& card) override {
    TableChip::Attach(card);
    PutRom(kOemString, "TORVIS VESA VGA");
    modes_ = {{0x5A, 640, 400, 8}, {0x5B, 640, 480, 8}, {0x5C, 800, 600, 8}, {0x5D, 1024, 768, 8}};
    uint16_t at = kModeList;
    for (size_t i = 0; i < modes_.size(); ++i)
      if (card.Holds(modes_[i])) PutWord(at, kModes[i].vesa), at += 2;
    PutWord(at, 0xFFFF);
    card.rom()[kWindowFunction] = 0xCB;  // retf, where the function sits
    card.machine().RegisterFarRoutine(0xC000, kWindowFunction, [this](CpuRegs& r) { WindowControl(r); });
  }
  bool VideoBios(CpuRegs& r) override {
    if (r.ah() != 0x4F) return false;
    switch (r.al()) {
      case 0x00: ControllerInfo(r); break;
      case 0x01: ModeInfo(r); break;
      case 0x02: SetVesaMode(r); break;
      case 0x03: {
        uint8_t own = card_->mode().number;
        r.bx = own;
        for (size_t i = 0; i < modes_.size(); ++i)
          if (modes_[i].number == own) r.bx = kModes[i].vesa;
        r.ax = 0x004F;
        break;
      }
      case 0x05: WindowControl(r); break;
      default: r.ax = 0x014F;  // supported, failed
    }
    return true;
  }
  uint32_t BankOffset() const override { return uint32_t(window_) * kGranularityKb * 1024; }
  void Reset() override { window_ = 0; }

 private:
  void PutWord(uint16_t at, uint16_t v) {
    card_->rom()[at] = uint8_t(v);
    card_->rom()[at + 1] = uint8_t(v >> 8);
  }
  // The held mode for a VESA number, or nullptr.
  const VgaMode* Held(uint16_t vesa) const {
    for (size_t i = 0; i < modes_.size(); ++i)
      if (kModes[i].vesa == (vesa & 0x1FF) && card_->Holds(modes_[i])) return &modes_[i];
    return nullptr;
  }
  void ControllerInfo(CpuRegs& r) {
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
  }
  void ModeInfo(CpuRegs& r) {
    const VgaMode* m = Held(r.cx);
    if (!m) {
      r.ax = 0x014F;
      return;
    }
    AddressSpace& mem = card_->machine().memory();
    uint32_t at = AddressSpace::Linear(r.es, r.di);
    for (uint32_t i = 0; i < 256; ++i) mem.Write8(at + i, 0);
    mem.Write16(at + 0, 0x001B);          // supported, extended information, colour, graphics
    mem.Write8(at + 2, 0x07);             // window A: exists, readable, writable
    mem.Write16(at + 4, kGranularityKb);  // granularity in KB
    mem.Write16(at + 6, 64);              // window size in KB
    mem.Write16(at + 8, 0xA000);          // window A segment
    mem.Write16(at + 12, kWindowFunction);
    mem.Write16(at + 14, 0xC000);
    mem.Write16(at + 16, m->width);       // bytes per line
    mem.Write16(at + 18, m->width);
    mem.Write16(at + 20, m->height);
    mem.Write8(at + 22, 8);               // character cell
    mem.Write8(at + 23, 16);
    mem.Write8(at + 24, 1);               // planes
    mem.Write8(at + 25, 8);               // bits per pixel
    mem.Write8(at + 26, 1);               // banks
    mem.Write8(at + 27, 4);               // packed pixels
    r.ax = 0x004F;
  }
  void SetVesaMode(CpuRegs& r) {
    const bool clear = !(r.bx & 0x8000);
    const VgaMode* m = Held(r.bx);
    if (m) card_->SetMode(*m, clear);
    else if ((r.bx & 0x1FF) > 0xFF || !card_->SetMode(uint8_t(r.bx), clear)) {
      r.ax = 0x014F;
      return;
    }
    r.ax = 0x004F;
  }
  void WindowControl(CpuRegs& r) {
    if (r.bl() != 0) {  // there is no window B
      r.ax = 0x014F;
      return;
    }
    if (r.bh() == 0) {
      window_ = r.dx;
      card_->Remap();
    } else if (r.bh() == 1) {
      r.dx = window_;
    } else {
      r.ax = 0x014F;
      return;
    }
    r.ax = 0x004F;
  }

  uint16_t window_ = 0;
};

}  // namespace

std::unique_ptr<Personality> MakeVesa() { return std::make_unique<Vesa>(); }

}  // namespace machine
