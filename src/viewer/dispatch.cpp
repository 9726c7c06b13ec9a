#include "display/vga/video_modes.h"
#include "identify/identify.h"
#include "platform/regs.h"
#include "viewer/program.h"

void SaveVideoModeFor(Program& program) { SaveVideoMode(program.savedVideoMode, program.savedVideoPage); }

void RestoreVideoModeFor(Program& program) {
  RestoreVideoMode(program.display, program.savedVideoMode, program.savedVideoPage);
}

void SelectVideoModeFor(Program& program, int16_t videoMode) { SelectVideoMode(program.display, videoMode); }

StatusCode InitTargaBoardFor(Program& program) { return InitTargaBoard(program.targa) == 1 ? STATUS_OK : STATUS_FAILED; }

StatusCode IdentifyFor(Program& program, const std::string& path, uint8_t& format) {
  FormatReport report;
  StatusCode r = IdentifyFile(path, report, program.identify);
  format = report.format;
  return r;
}

StatusCode ViewFor(Program&, uint8_t, const std::string&) { return STATUS_BAD_FORMAT; }
