#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "api/screens.h"
#include "frontend/screens.h"
#include "machine/core/picture.h"

namespace machine {
class Machine;
}

namespace frontend {

// A rectangle in window pixels.
struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

// The monitor's shape: a period monitor showed every mode on the same 4:3
// tube, so 320 x 200 or 720 x 400 pixels are taller than wide. `square`
// keeps the pixels square instead. Returns the screen's size in square
// pixels at scale 1 (320 x 200 gives 320 x 240).
Box MonitorShape(int width, int height, bool square);
// The window for a screen on a desktop of deskW x deskH: the largest whole
// multiple of the monitor's shape that fits, else the shape shrunk to fit.
Box WindowSizeFor(int width, int height, bool square, int deskW, int deskH);
// Where the screen goes inside a window of winW x winH: as large as fits in
// the monitor's shape, centred, the rest black.
Box PictureBox(int width, int height, bool square, int winW, int winH);

// The window's title and the card's name, as every face gives them.
using api::CardTitle;
using api::TitleFor;

// The PC's monitor: an SDL2 window showing the card's screen in the
// monitor's shape, as large as the desktop allows, resizable, full screen
// with F11 or Alt+Enter; its title names the file, the mode and the card. It
// refreshes now and then while the program works and once when a wait begins,
// passes host key presses to the BIOS keyboard buffer, and sleeps in the
// program's waits until a key, a window event or the end of the slice. A
// TARGA board gets a second window of its own once the program enables it.
// Closing either window abandons the run (the machine's break flag).
class ScreenWindow : public ScreenOutput {
 public:
  // nullptr with a one-line reason when no window can be had (no display,
  // or a build without SDL2).
  static std::unique_ptr<ScreenWindow> Open(machine::Machine& m, bool square, std::string& error);
  ~ScreenWindow() override;
  bool showsWindow() const override { return true; }

  // Shows the current screens now, or only when the last refresh is old enough.
  void Refresh(bool force);
  // Host events: keys to the BIOS, resizing, full screen, a close request.
  void PumpEvents();
  bool closed() const { return closed_; }
  bool fullScreen() const;
  // What the PC's window (or the board's) shows, sampled back at the
  // screen's resolution; empty when that window is not open.
  machine::Picture Shown() const;
  machine::Picture ShownTarga() const;
  Box windowSize() const;
  std::string title() const;
  std::string targaTitle() const;

 private:
  explicit ScreenWindow(machine::Machine& m, bool square);
  struct Host;
  struct Monitor;
  void Draw(Monitor& monitor, bool force);
  void Idle(uint32_t ms);
  void HandleEvent(const void* event);
  void NoticeDestroyed();
  void NoteConsole(std::string_view text);
  void OpenTargaMonitor();
  void Close();
  machine::Machine& m_;
  std::unique_ptr<Host> host_;
  bool square_ = false;
  bool closed_ = false;
  std::string fileName_;
  // What the program printed where the video BIOS could not draw it (a
  // high-colour mode, say), and the text screen the window shows instead
  // during the wait that follows, while the card stays in that mode.
  std::string unshownText_;
  machine::Picture textScreen_;
  int textScreenMode_ = -1;  // the card's mode number then; -1 when none is up
  uint32_t lastPump_ = 0;
  uint32_t lastIdle_ = 0;
  bool idle_ = false;
};

// The PC's text screen, 80 x 25 cells of 9 x 16 dots, light grey on black,
// holding the last 25 lines of `text` as the teletype would have written
// them; `font` is the card's 256 glyphs of 16 bytes.
machine::Picture TextScreenFor(const std::string& text, const uint8_t* font);

// BIOS key (scan code << 8 | ASCII) for an SDL scancode and keycode; 0 when
// the key has no BIOS code (a lone Shift, say).
uint16_t BiosKeyFor(int sdlScancode, int32_t sdlKeycode, bool shift);

}  // namespace frontend
