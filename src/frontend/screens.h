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
  std::string pngDir;  // empty: no PNG capture
};

// Reads TORVIS_SCREEN (nullptr: the default for this host). False with a
// message in `error` when the setting is malformed.
bool ParseScreenSettings(const char* text, bool displayReachable, ScreenSettings& out, std::string& error);

bool WritePng(const std::string& path, const machine::Picture& picture);

// Connects a machine's picture devices to the window and the PNG capture.
class ScreenOutput {
 public:
  virtual ~ScreenOutput() = default;
};
std::unique_ptr<ScreenOutput> AttachScreens(machine::Machine& m, const ScreenSettings& settings);

}  // namespace frontend
