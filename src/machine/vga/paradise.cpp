#include "machine/vga/chips.h"

namespace machine {
namespace {

// Paradise: "VGA=" in the ROM; graphics 0Fh unlocks registers 09h-0Eh with
// 5 in its low bits; 0Bh tells the memory (bit 7 from 512 KB on); 09h is
// the bank in 4 KB steps.
class Paradise : public TableChip {
 public:
  void Attach(VgaCard& card) override {
    TableChip::Attach(card);
    PutRom(0x7D, "VGA=");
    modes_ = {{0x5E, 640, 400, 8}, {0x5F, 640, 480, 8}, {0x5C, 800, 600, 8}};
  }
  bool ReadReg(RegFile f, uint8_t index, uint8_t& v) override {
    if (f != RegFile::kGc) return false;
    if (index == 0x0F) {
      v = lock_;
    } else if (index >= 0x09 && index <= 0x0E) {
      if (!Unlocked()) v = 0;
      else if (index == 0x0B) v = MemoryKb() >= 1024 ? 0xC0 : MemoryKb() >= 512 ? 0x80 : 0x40;
      else v = regs_[index - 0x09];
    } else {
      return false;
    }
    return true;
  }
  bool WriteReg(RegFile f, uint8_t index, uint8_t v) override {
    if (f != RegFile::kGc) return false;
    if (index == 0x0F) lock_ = v;
    else if (index >= 0x09 && index <= 0x0E) {
      if (Unlocked()) regs_[index - 0x09] = v;
    } else {
      return false;
    }
    return true;
  }
  uint32_t BankOffset() const override { return uint32_t(regs_[0]) * 0x1000; }
  void Reset() override { regs_[0] = 0; }

 private:
  bool Unlocked() const { return (lock_ & 7) == 5; }
  uint8_t lock_ = 0;
  uint8_t regs_[6] = {};
};

}  // namespace

std::unique_ptr<Personality> MakeParadise() { return std::make_unique<Paradise>(); }

}  // namespace machine
