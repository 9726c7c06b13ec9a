#include "machine/vga/chips.h"

namespace machine {
namespace {

// A chip locked by sequencer 06h: CRTC 1Fh holds its ID; writing the ID to
// sequencer 06h unlocks the extensions (06h then reads 1), anything else
// locks them (06h reads 0). It offers no mode of its own here.
class Seq6 : public TableChip {
 public:
  static constexpr uint8_t kId = 0xA7;

  bool ReadReg(RegFile f, uint8_t index, uint8_t& v) override {
    if (f == RegFile::kCrtc && index == 0x1F) v = kId;
    else if (f == RegFile::kSeq && index == 0x06) v = unlocked_ ? 1 : 0;
    else return false;
    return true;
  }
  bool WriteReg(RegFile f, uint8_t index, uint8_t v) override {
    if (f != RegFile::kSeq || index != 0x06) return false;
    unlocked_ = v == kId;
    return true;
  }

 private:
  bool unlocked_ = false;
};

}  // namespace

std::unique_ptr<Personality> MakeSeq6() { return std::make_unique<Seq6>(); }

}  // namespace machine
