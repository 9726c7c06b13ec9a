#include "machine/vga/chips.h"

namespace machine {
namespace {

// Trident 8900: "TRIDENT" in the ROM. Reading sequencer 0Bh (version 3)
// selects the new register set, writing it the old one. In the new set 0Eh
// is the bank (written with bit 1 inverted); in the old set it is mode
// control 2, whose bit 3 tells the high-colour DAC. CRTC 1Fh bits 0-1 give
// the memory (0 256 KB, 1 512 KB, 3 1 MB).
class Trident : public TableChip {
 public:
  void Attach(VgaCard& card) override {
    TableChip::Attach(card);
    PutRom(0x0300, "TRIDENT MICROSYSTEMS 8900");
    modes_ = {{0x5C, 640, 400, 8}, {0x5D, 640, 480, 8}, {0x5E, 800, 600, 8}, {0x62, 1024, 768, 8}};
    if (card.hicolor()) modes_.insert(modes_.end(), {{0x74, 640, 480, 15}, {0x76, 800, 600, 15}});
  }
  bool ReadReg(RegFile f, uint8_t index, uint8_t& v) override {
    if (f == RegFile::kCrtc && index == 0x1F) {
      v = MemoryKb() >= 1024 ? 3 : MemoryKb() >= 512 ? 1 : 0;
    } else if (f == RegFile::kSeq && index == 0x0B) {
      newSet_ = true;
      v = 3;
    } else if (f == RegFile::kSeq && index == 0x0E) {
      v = newSet_ ? bank_ : uint8_t((modeControl2_ & ~0x08) | (card_->hicolor() ? 0x08 : 0));
    } else {
      return false;
    }
    return true;
  }
  bool WriteReg(RegFile f, uint8_t index, uint8_t v) override {
    if (f != RegFile::kSeq) return false;
    if (index == 0x0B) newSet_ = false;
    else if (index == 0x0E) (newSet_ ? bank_ : modeControl2_) = v;
    else return false;
    return true;
  }
  uint32_t BankOffset() const override { return uint32_t((bank_ ^ 2) & 0x0F) * 0x10000; }
  void Reset() override { bank_ = 2; }

 private:
  bool newSet_ = false;
  uint8_t bank_ = 2, modeControl2_ = 0;
};

}  // namespace

std::unique_ptr<Personality> MakeTrident() { return std::make_unique<Trident>(); }

}  // namespace machine
