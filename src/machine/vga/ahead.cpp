#include "machine/vga/chips.h"

namespace machine {
namespace {

// Ahead: graphics 0Fh written with 20h reads back 20h (model A) or 21h
// (model B). Model A banks by misc output bit 5 (bank bit 0) and the low two
// bits of its register at 3D0h (bank bits 1-2), so it reaches 512 KB; model
// B by graphics 0Dh, write bank in the low nibble.
class Ahead : public TableChip {
 public:
  explicit Ahead(bool modelB) : modelB_(modelB) {}
  void Attach(VgaCard& card) override {
    TableChip::Attach(card);
    modes_ = {{0x61, 640, 480, 8}, {0x62, 800, 600, 8}, {0x63, 1024, 768, 8}};
  }
  bool ReadReg(RegFile f, uint8_t index, uint8_t& v) override {
    if (f != RegFile::kGc) return false;
    if (index == 0x0F) v = enable_ == 0x20 ? uint8_t(0x20 | (modelB_ ? 1 : 0)) : enable_;
    else if (index == 0x0D && modelB_) v = bankB_;
    else return false;
    return true;
  }
  bool WriteReg(RegFile f, uint8_t index, uint8_t v) override {
    if (f != RegFile::kGc) return false;
    if (index == 0x0F) enable_ = v;
    else if (index == 0x0D && modelB_) bankB_ = v;
    else return false;
    return true;
  }
  bool In(uint16_t port, uint8_t& v) override {
    if (port != 0x3D0 || modelB_) return false;
    v = bankA_;
    return true;
  }
  bool Out(uint16_t port, uint8_t v) override {
    if (port != 0x3D0 || modelB_) return false;
    bankA_ = v;
    return true;
  }
  uint32_t BankOffset() const override {
    uint32_t bank = modelB_ ? (bankB_ & 0x0F) : (((card_->misc() >> 5) & 1) | (bankA_ & 3) << 1);
    return bank * 0x10000;
  }
  void Reset() override { bankA_ = bankB_ = 0; }

 private:
  bool modelB_;
  uint8_t enable_ = 0, bankA_ = 0, bankB_ = 0;
};

}  // namespace

std::unique_ptr<Personality> MakeAhead(bool modelB) { return std::make_unique<Ahead>(modelB); }

}  // namespace machine
