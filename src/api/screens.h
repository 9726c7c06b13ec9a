#pragma once
// The screens of a run: a machine built from its settings, files served from
// memory through its DOS, the viewer run on them with the options, and every
// screen the monitor showed collected as an RGB picture.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "machine/core/picture.h"

namespace api {

// A file handed to a run: its name as the user knows it, and its bytes.
struct RunFile {
  std::string name;
  std::string bytes;
};

enum class ScreenKind {
  kShown,  // the PC's screen when a wait began: a picture, or an error's text screen
  kBoard,  // the TARGA board's frame when its wait began
  kText,   // the DOS text screen with the viewer's messages, before a picture or after a refused file
};

struct Screen {
  ScreenKind kind = ScreenKind::kShown;
  // What the PNG capture names it, without ".png": "001-LANDSCAPE.VRN",
  // "001-LANDSCAPE.VRN-targa"; a text screen "001-LANDSCAPE.VRN-text".
  std::string name;
  uint16_t fileNumber = 0;
  std::string file;          // the file's name as the program found it
  std::string title;         // as the window's title: file, mode, card
  int bitsPerPixel = 0;      // of the mode shown; 0 for a text screen
  int waitSeconds = 0;       // how long the program waited on it (a key ends it sooner); 0 between pictures
  std::string messages;      // what the program printed for this file up to this screen
  machine::Picture picture;
};

struct RunResult {
  bool started = false;  // false: the machine settings or the files were refused, see `error`
  std::string error;
  int status = 0;        // the program's exit status
  std::string console;   // everything it printed
  std::vector<std::string> names;  // the names the files were served under, in order
  std::vector<Screen> screens;
};

// Builds the machine `machineSettings` describes (the TORVIS_MACHINE form),
// with `environment` as the program's (TARGA, TARGASET), and views `files` in
// the order given with the options after the source file. Names are made fit
// for DOS (no directory or drive, each one once). Waits pass at once; each
// screen keeps how long its wait was. The calling thread's current machine is
// the run's for its length and is given back after. `onScreen`, when given,
// receives each screen as soon as it is final (its wait over), in order;
// the result then keeps all but its pixels.
RunResult RenderScreens(const std::string& machineSettings, const std::vector<RunFile>& files,
                        const std::vector<std::string>& options,
                        const std::map<std::string, std::string>& environment = {},
                        const std::function<void(const Screen&)>& onScreen = {});

// How a user knows the card ("et4000" is "ET4000", "ct" "Chips & Tech").
std::string CardTitle(const std::string& card);
// "LANDSCAPE.GIF - 640 x 480, 256 colours - ET4000"; `name` may be empty
// (before the first file); bpp 0 is the text mode.
std::string TitleFor(const std::string& name, int width, int height, int bpp, const std::string& card);

}  // namespace api
