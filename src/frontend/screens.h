#pragma once
#include <memory>
#include <string>

#include "machine/core/picture.h"

namespace machine {
class Machine;
}

namespace frontend {

// Where shown screens go, from TORVIS_SCREEN: a window, PNG files, or both.
struct ScreenSettings {
  bool window = false;
  bool square = false;  // square pixels instead of the monitor's 4:3 shape
  std::string pngDir;   // empty: no PNG capture
};

// Reads TORVIS_SCREEN (nullptr: the default for this host). False with a
// message in `error` when the setting is malformed.
bool ParseScreenSettings(const char* text, bool displayReachable, ScreenSettings& out, std::string& error);

// Makes the capture directory if need be and checks that a file can be
// created in it. False with a one-line reason in `error`.
bool PrepareCaptureDirectory(const std::string& dir, std::string& error);

// Saves a screen as a PNG file whole or not at all (through a temporary and
// a rename: an older file of the name stays until the new one is complete).
// False with the reason in `error`.
bool WritePng(const std::string& path, const machine::Picture& picture, std::string& error);

// The file name a capture of file `name` gets: "NNN-NAME.png" (NAME without
// any directory, so captures of files from several folders land side by side).
std::string CaptureFileName(uint16_t fileNumber, const std::string& name, bool targa);

// Connects a machine's picture devices to the window and the PNG capture.
class ScreenOutput {
 public:
  virtual ~ScreenOutput() = default;
  // True when a window shows the screen (and takes the keys).
  virtual bool showsWindow() const { return false; }
  // Screens that could not be saved; each was reported on standard error.
  virtual size_t lostCaptures() const { return 0; }
};
std::unique_ptr<ScreenOutput> AttachScreens(machine::Machine& m, const ScreenSettings& settings);

}  // namespace frontend
