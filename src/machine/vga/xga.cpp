#include "machine/machine.h"
#include "machine/vga/chips.h"

namespace machine {
namespace {

// IBM XGA in a Micro Channel slot beside the VGA: INT 15h C400h gives the
// POS base port, C401h/C402h put a slot into set-up and back. In set-up the
// POS ports show the adapter ID 8FDBh and POS byte 2 with the instance; the
// instance registers at 2100h + 16 x instance answer index 52h.
//
// Its own display: the operating mode register (+0) set to 4 shows the
// extended graphics mode described by the indexed registers (+0Ah/+0Bh):
// 12h the last 8-pixel column, 22h/23h the last line, 51h the pixel depth
// (3: 8 bits). Only 640 x 480 and 1024 x 768 at 8 bits are shown, and only
// when the memory holds them; otherwise the register keeps VGA mode (1).
// Aperture control (+1) 1 maps 64 KB at A000h, the aperture index (+8)
// picks which 64 KB. Any VGA mode set gives the display back to the VGA.
class Xga : public Personality {
 public:
  static constexpr uint16_t kPosBase = 0x0100;
  static constexpr uint16_t kSlot = 2;
  static constexpr uint8_t kInstance = 6;
  static constexpr uint16_t kIo = 0x2100 + 16 * kInstance;

  void Attach(VgaCard& card) override {
    Personality::Attach(card);
    Machine& m = card.machine();
    card.ClaimPorts(0x94, 0x94);
    card.ClaimPorts(kPosBase, kPosBase + 7);
    card.ClaimPorts(kIo, kIo + 15);
    uint16_t oldOff = m.memory().Read16(0x15 * 4), oldSeg = m.memory().Read16(0x15 * 4 + 2);
    m.HookInterrupt(0x15, [this, &m, oldSeg, oldOff](CpuRegs& r) {
      if (r.ah() != 0xC4 || r.al() > 2) {
        m.FarCall(oldSeg, oldOff, r);
        return;
      }
      if (r.al() == 0) r.dx = kPosBase;
      else setupSlot_ = r.al() == 1 ? r.bl() : -1;
      r.setAh(0);
      r.setCarry(false);
    });
  }
  bool In(uint16_t port, uint8_t& v) override {
    if (port == kIo + 0x00) {
      v = operating_;
    } else if (port == kIo + 0x01) {
      v = aperture_;
    } else if (port == kIo + 0x08) {
      v = apertureIndex_;
    } else if (port >= kPosBase && port <= kPosBase + 7) {
      static constexpr uint8_t kPos[8] = {0xDB, 0x8F, uint8_t(kInstance << 1 | 1), 0, 0, 0, 0, 0};
      v = setupSlot_ == kSlot ? kPos[port - kPosBase] : 0xFF;
    } else if (port == kIo + 0x0A) {
      v = index_;
    } else if (port == kIo + 0x0B) {
      v = index_ == 0x52 ? 0x0A : regs_[index_];
    } else if (port == 0x94 || (port >= kIo && port <= kIo + 15)) {
      v = 0xFF;
    } else {
      return false;
    }
    return true;
  }
  bool Out(uint16_t port, uint8_t v) override {
    if (port == kIo + 0x00) SetOperatingMode(v);
    else if (port == kIo + 0x01) aperture_ = v & 3;
    else if (port == kIo + 0x08) apertureIndex_ = v & 0x3F;
    else if (port == kIo + 0x0A) index_ = v;
    else if (port == kIo + 0x0B) regs_[index_] = v;
    else if (port == 0x94 || (port >= kPosBase && port <= kPosBase + 7) || (port >= kIo && port <= kIo + 15)) {
    } else {
      return false;
    }
    return true;
  }
  uint32_t BankOffset() const override { return aperture_ == 1 ? uint32_t(apertureIndex_) * 0x10000 : 0; }
  void Reset() override {
    operating_ = 1;
    aperture_ = 0;
    apertureIndex_ = 0;
  }

 private:
  static constexpr uint8_t kOwnMode = 0xF8;  // what the BIOS data area shows meanwhile

  void SetOperatingMode(uint8_t v) {
    if ((v & 7) != 4) {
      operating_ = uint8_t(v & 7);
      return;
    }
    VgaMode m{kOwnMode, uint16_t((regs_[0x12] + 1) * 8), uint16_t((regs_[0x22] | regs_[0x23] << 8) + 1), 8};
    bool known = (m.width == 640 && m.height == 480) || (m.width == 1024 && m.height == 768);
    if (!known || regs_[0x51] != 3 || !card_->Holds(m)) return;
    card_->SetMode(m);  // resets the aperture: set it up after the mode
    operating_ = 4;
  }

  uint8_t operating_ = 1, aperture_ = 0, apertureIndex_ = 0;
  int setupSlot_ = -1;
  uint8_t index_ = 0;
  uint8_t regs_[256] = {};
};

}  // namespace

std::unique_ptr<Personality> MakeXga() { return std::make_unique<Xga>(); }

}  // namespace machine
