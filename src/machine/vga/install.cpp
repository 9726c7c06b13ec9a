#include "machine/install.h"
#include "machine/machine.h"

namespace machine {

// Until the card is emulated: a plain video BIOS that knows the text modes.
void InstallVideo(Machine& m) {
  m.HookInterrupt(0x10, [&m](CpuRegs& r) {
    AddressSpace& mem = m.memory();
    switch (r.ah()) {
      case 0x00:
        mem.Write8(Bios::kVideoMode, r.al() & 0x7F);
        break;
      case 0x05:
        mem.Write8(Bios::kActivePage, r.al());
        break;
      case 0x0F:
        r.setAl(mem.Read8(Bios::kVideoMode));
        r.setAh(uint8_t(mem.Read16(Bios::kColumns)));
        r.setBh(mem.Read8(Bios::kActivePage));
        break;
      default:
        break;
    }
  });
}

}  // namespace machine
