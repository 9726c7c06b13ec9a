#include "machine/machine.h"
#include "machine/vga/chips.h"

namespace machine {
namespace {

// Everex: BIOS 7000h describes the board (BX=0), gives the ROM offset of the
// bank entry (BX=4) and the DAC (BX=5); 00F0h sets the chip's modes. The bank
// entry is a far routine in the ROM taking the bank in DX.
class Everex : public TableChip {
 public:
  static constexpr uint16_t kBankEntry = 0x7F00;

  void Attach(VgaCard& card) override {
    TableChip::Attach(card);
    PutRom(0x0200, "EVEREX VIEWPOINT");
    card.rom()[kBankEntry] = 0xCB;  // retf, where the entry sits
    card.machine().RegisterFarRoutine(0xC000, kBankEntry, [this](CpuRegs& r) {
      if (r.ax == 0) {
        bank_ = uint8_t(r.dx & 0x0F);
        card_->Remap();
      }
    });
    modes_ = {{0x14, 640, 400, 8}, {0x30, 640, 480, 8}, {0x31, 800, 600, 8}, {0x32, 1024, 768, 8}};
    if (card.hicolor()) modes_.insert(modes_.end(), {{0x71, 640, 480, 15}, {0x72, 800, 600, 15}});
  }
  bool VideoBios(CpuRegs& r) override {
    if (r.ax == 0x00F0) {  // BL bit 7 keeps the video memory
      card_->SetMode(uint8_t(r.bl() & 0x7F), !(r.bl() & 0x80));
      return true;
    }
    if (r.ax != 0x7000) return false;
    switch (r.bx) {
      case 0:
        r.setAl(0x70);
        r.setCh(uint8_t(MemoryKb() >= 1024 ? 0x80 : MemoryKb() >= 512 ? 0x40 : 0x00));
        r.setCl(0x02);  // revision
        r.dx = 0x6780;  // board: Viewpoint
        break;
      case 4:
        r.di = kBankEntry;
        break;
      case 5:
        r.setCl(card_->hicolor() ? 1 : 0);
        break;
      default:
        break;
    }
    return true;
  }
  uint32_t BankOffset() const override { return uint32_t(bank_) * 0x10000; }
  void Reset() override { bank_ = 0; }

 private:
  uint8_t bank_ = 0;
};

}  // namespace

std::unique_ptr<Personality> MakeEverex() { return std::make_unique<Everex>(); }

}  // namespace machine
