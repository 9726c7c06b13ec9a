#pragma once
#include <cstdint>
#include <string>

#include "display/targa/targa_setup.h"
#include "display/vga/display_state.h"
#include "identify/identify.h"
#include "jpeg/driver.h"
#include "readers/frame.h"
#include "platform/status.h"
#include "viewer/settings.h"

// The program's top-level object: every process-wide record lives here and
// is handed to what needs it.
struct Program {
  ViewerSettings settings;
  DisplayState display;
  TargaConfig targa;
  IdentifyState identify;
  ReaderState readers;
  jpeg::CompressedState compressed;  // the JPEG-family views' decoder and settings
  uint16_t savedVideoMode = 3;  // BIOS mode and page at start
  uint16_t savedVideoPage = 0;
  uint16_t fileNumber = 0;      // files handled so far in this run
};

// The viewer's program entry: the command line in, the exit status out.
int ViewerMain(Program& program, int argc, char** argv);
int ViewerMain(int argc, char** argv);

// What the viewing loop asks of the displays, the identification and the
// view entry points (viewer/dispatch.cpp).
void SaveVideoModeFor(Program& program);
void RestoreVideoModeFor(Program& program);
void SelectVideoModeFor(Program& program, int16_t videoMode);
StatusCode InitTargaBoardFor(Program& program);
// IdentifyFile on `path`; the format code in `format`.
StatusCode IdentifyFor(Program& program, const std::string& path, uint8_t& format);
// The view entry point for the format and the selected output device.
StatusCode ViewFor(Program& program, uint8_t format, const std::string& path);
