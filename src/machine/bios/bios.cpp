#include "machine/bios/bios.h"

#include "machine/machine.h"

namespace machine {

void Bios::Install(Machine& m) {
  AddressSpace& mem = m.memory();
  mem.Write16(kEquipment, 0x0026);  // 80-column colour display, mouse, no floppy
  mem.Write8(kVideoMode, 0x03);
  mem.Write16(kColumns, 80);
  mem.Write8(kActivePage, 0);
  mem.Write16(kCrtcPort, 0x3D4);
  m.HookInterrupt(0x16, [this, &m](CpuRegs& r) { Keyboard(m, r); });
  // INT 15h: present, but answers no service it is not taught (carry, AH 86h).
  m.HookInterrupt(0x15, [](CpuRegs& r) {
    r.setAh(0x86);
    r.setCarry(true);
  });
}

void Bios::Keyboard(Machine& m, CpuRegs& r) {
  switch (r.ah()) {
    case 0x00:
    case 0x10:
      // Waits for a key; the front end's poll is what brings one in.
      while (keys_.empty()) {
        if (!m.onPoll || m.BreakRequested()) {
          r.ax = 0;
          return;
        }
        m.onPoll();
        if (keys_.empty()) Idle(m);
      }
      r.ax = keys_.front();
      keys_.pop_front();
      break;
    case 0x01:
    case 0x11:
      if (m.onPoll) m.onPoll();
      if (keys_.empty()) Idle(m);
      if (keys_.empty()) {
        r.flags |= 0x40;  // ZF: nothing waiting
      } else {
        r.flags &= ~0x40;
        r.ax = keys_.front();
      }
      break;
    default:
      break;
  }
}

// A program that finds no key is waiting: let the host sleep a little rather
// than spin. A virtual clock only moves when read, so there it never sleeps.
void Bios::Idle(Machine& m) {
  if (m.onIdle && !m.clock().IsVirtual() && !m.BreakRequested()) m.onIdle(kIdleSliceMs);
}

}  // namespace machine
