#include "frontend/x_errors.h"

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#include <dlfcn.h>
#define TORVIS_HAVE_XLIB_HEADERS 1
#endif

namespace frontend {

#ifdef TORVIS_HAVE_XLIB_HEADERS

namespace {
using Handler = int (*)(Display*, XErrorEvent*);
// Xlib calls its handler without a context: the one guard alive is found here.
std::atomic<XErrorGuard*> current{nullptr};
}  // namespace

XErrorGuard::XErrorGuard() {
  if (current.load()) return;
  // The library the window system will use: one copy, one handler.
  lib_ = dlopen("libX11.so.6", RTLD_NOW);
  if (!lib_) return;
  auto set = reinterpret_cast<Handler (*)(Handler)>(dlsym(lib_, "XSetErrorHandler"));
  if (!set) {
    dlclose(lib_);
    lib_ = nullptr;
    return;
  }
  setHandler_ = reinterpret_cast<void* (*)(void*)>(set);
  current.store(this);
  previous_ = reinterpret_cast<void*>(set([](Display* d, XErrorEvent* e) { return OnError(d, e); }));
}

XErrorGuard::~XErrorGuard() {
  if (!lib_) return;
  setHandler_(previous_);
  current.store(nullptr);
  dlclose(lib_);
}

void XErrorGuard::Watch(int slot, unsigned long window) {
  if (slot == 0 || slot == 1) windows_[slot].store(window);
}

int XErrorGuard::OnError(void* display, void* event) {
  XErrorGuard* self = current.load();
  auto* e = static_cast<XErrorEvent*>(event);
  if (self && e->resourceid != 0 && (e->resourceid == self->windows_[0] || e->resourceid == self->windows_[1])) {
    self->gone_.store(true);
    return 0;
  }
  // A window that vanished under the window system's feet (it may ask about
  // one it still remembers) is no reason to end the process.
  if (self && (self->gone_.load() || e->error_code == BadWindow || e->error_code == BadDrawable)) return 0;
  auto previous = self ? reinterpret_cast<Handler>(self->previous_) : nullptr;
  return previous ? previous(static_cast<Display*>(display), e) : 0;
}

#else  // no Xlib headers in this build: nothing to guard

XErrorGuard::XErrorGuard() = default;
XErrorGuard::~XErrorGuard() = default;
void XErrorGuard::Watch(int, unsigned long) {}
int XErrorGuard::OnError(void*, void*) { return 0; }

#endif

}  // namespace frontend
