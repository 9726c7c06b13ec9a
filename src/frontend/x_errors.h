#pragma once
#include <atomic>

namespace frontend {

// Another X client may destroy our windows (`xdotool windowclose`, a window
// manager's kill); Xlib's own error handler would then end the process on the
// next request that names them, or on the window system's clean-up after
// them. While a guard lives, errors about the windows it watches mark them
// gone, errors about other windows that no longer exist are passed over, and
// once a window is gone so is every error; others go to the handler installed
// before it. Made before the window system starts, so that the
// handler it keeps and puts back when it closes its connections (which names
// the windows once more) is this one. Nothing is done without Xlib.
class XErrorGuard {
 public:
  XErrorGuard();
  ~XErrorGuard();  // puts the earlier handler back
  XErrorGuard(const XErrorGuard&) = delete;
  XErrorGuard& operator=(const XErrorGuard&) = delete;

  // The X window behind window `slot` of ours (0 the PC's, 1 the board's). A
  // window system may put a new one behind it (for its drawing surface), so
  // it is told again whenever that may have happened.
  void Watch(int slot, unsigned long window);
  bool gone() const { return gone_.load(); }
  void MarkGone() { gone_.store(true); }

 private:
  static int OnError(void* display, void* event);
  void* lib_ = nullptr;
  void* (*setHandler_)(void*) = nullptr;
  void* previous_ = nullptr;
  std::atomic<unsigned long> windows_[2] = {0, 0};
  std::atomic<bool> gone_{false};
};

}  // namespace frontend
