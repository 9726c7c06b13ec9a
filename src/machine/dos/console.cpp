#include "machine/dos/console.h"

#include "machine/bios/bios.h"
#include "machine/machine.h"

namespace machine {

void ConsoleOutput(Machine& m, std::string_view bytes, bool textStream) {
  if (m.consoleSink) m.consoleSink(bytes);
  // The host's terminal needs no CR; the BIOS teletype does.
  const uint8_t page = m.memory().Read8(Bios::kActivePage);
  auto teletype = [&](uint8_t c) {
    CpuRegs r;
    r.ax = uint16_t(0x0E00 | c);
    r.bx = uint16_t(page << 8 | 0x07);
    m.Int86(0x10, r);
  };
  for (char c : bytes) {
    if (textStream && c == '\n') teletype('\r');
    teletype(uint8_t(c));
  }
}

}  // namespace machine
