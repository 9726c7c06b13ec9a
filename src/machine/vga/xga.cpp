#include "machine/machine.h"
#include "machine/vga/chips.h"

namespace machine {
namespace {

// IBM XGA in a Micro Channel slot beside the VGA: INT 15h C400h gives the
// POS base port, C401h/C402h put a slot into set-up and back. In set-up the
// POS ports show the adapter ID 8FDBh and POS byte 2 with the instance; the
// instance registers at 2100h + 16 x instance answer index 52h.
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
    if (port >= kPosBase && port <= kPosBase + 7) {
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
    if (port == kIo + 0x0A) index_ = v;
    else if (port == kIo + 0x0B) regs_[index_] = v;
    else if (port == 0x94 || (port >= kPosBase && port <= kPosBase + 7) || (port >= kIo && port <= kIo + 15)) {
    } else {
      return false;
    }
    return true;
  }

 private:
  int setupSlot_ = -1;
  uint8_t index_ = 0;
  uint8_t regs_[256] = {};
};

}  // namespace

std::unique_ptr<Personality> MakeXga() { return std::make_unique<Xga>(); }

}  // namespace machine
