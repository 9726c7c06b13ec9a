#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "frontend/screens.h"
#include "machine/core/picture.h"

namespace machine {
class Machine;
}

namespace frontend {

// An SDL2 window showing the card's screen, scaled by a whole factor to fit
// the host display. It refreshes while the program polls the keyboard (at
// most about 30 times a second, and at once when a wait begins), passes
// host key presses to the BIOS keyboard buffer, and when closed answers every
// later wait with a key at once so the run finishes without blocking. While
// a TARGA view waits, the window shows the board's frame instead.
class ScreenWindow : public ScreenOutput {
 public:
  // nullptr with a one-line reason when no window can be had (no display,
  // or a build without SDL2).
  static std::unique_ptr<ScreenWindow> Open(machine::Machine& m, std::string& error);
  ~ScreenWindow() override;

  // Shows the current screen now, or only when the last refresh is old enough.
  void Refresh(bool force);
  // Host events: keys to the BIOS, a close request.
  void PumpEvents();
  bool closed() const { return closed_; }
  int scale() const { return scale_; }
  // What the window shows, sampled back at the card's resolution.
  machine::Picture Shown() const;

 private:
  explicit ScreenWindow(machine::Machine& m);
  struct Host;
  machine::Machine& m_;
  std::unique_ptr<Host> host_;
  bool closed_ = false;
  bool showTarga_ = false;
  int scale_ = 1;
  int width_ = 0, height_ = 0;
  uint32_t lastRefresh_ = 0;
};

// BIOS key (scan code << 8 | ASCII) for an SDL scancode and keycode; 0 when
// the key has no BIOS code (a lone Shift, say).
uint16_t BiosKeyFor(int sdlScancode, int32_t sdlKeycode, bool shift);

}  // namespace frontend
