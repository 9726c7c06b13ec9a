#include "machine/vga/chips.h"

namespace machine {
namespace {

// NCR 77C22: sequencer 05h unlocks the extensions (10h and up writable only
// while it holds 1); 18h is the bank in 16 KB steps.
class Ncr : public TableChip {
 public:
  void Attach(VgaCard& card) override {
    TableChip::Attach(card);
    card.SetMask(RegFile::kSeq, 0x05, 0xFF);
    modes_ = {{0x5E, 640, 400, 8}, {0x5F, 640, 480, 8}, {0x5C, 800, 600, 8}};
  }
  bool ReadReg(RegFile f, uint8_t index, uint8_t& v) override {
    if (f != RegFile::kSeq || index < 0x10 || index > 0x1F) return false;
    v = ext_[index - 0x10];
    return true;
  }
  bool WriteReg(RegFile f, uint8_t index, uint8_t v) override {
    if (f != RegFile::kSeq || index < 0x10 || index > 0x1F) return false;
    if (card_->Reg(RegFile::kSeq, 0x05) == 1) ext_[index - 0x10] = v;
    return true;
  }
  uint32_t BankOffset() const override { return uint32_t(ext_[0x08]) * 0x4000; }
  // The BIOS leaves the extensions unlocked after a mode set.
  void Reset() override {
    card_->Reg(RegFile::kSeq, 0x05) = 1;
    ext_[0x08] = ext_[0x09] = 0;
  }

 private:
  uint8_t ext_[16] = {};
};

}  // namespace

std::unique_ptr<Personality> MakeNcr() { return std::make_unique<Ncr>(); }

}  // namespace machine
