#include "identify/identify.h"
#include "platform/regs.h"
#include "viewer/program.h"

// Until the displays, identification and readers are wired in: the BIOS text
// mode only, nothing recognised, no board.
void SaveVideoModeFor(Program& program) {
  platform::Regs r;
  r.setAh(0x0F);
  platform::Int86(0x10, r);
  program.savedVideoMode = r.al();
  program.savedVideoPage = r.bh();
}

void RestoreVideoModeFor(Program& program) {
  platform::Regs r;
  r.ax = program.savedVideoMode & 0xFF;
  platform::Int86(0x10, r);
  r = {};
  r.ax = uint16_t(0x0500 | (program.savedVideoPage & 0xFF));
  platform::Int86(0x10, r);
}

void SelectVideoModeFor(Program&, int16_t) {}

StatusCode InitTargaBoardFor(Program& program) { return InitTargaBoard(program.targa) == 1 ? STATUS_OK : STATUS_FAILED; }

StatusCode IdentifyFor(Program& program, const std::string& path, uint8_t& format) {
  FormatReport report;
  StatusCode r = IdentifyFile(path, report, program.identify);
  format = report.format;
  return r;
}

StatusCode ViewFor(Program&, uint8_t, const std::string&) { return STATUS_BAD_FORMAT; }
