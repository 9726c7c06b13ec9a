#include "frontend/window.h"

#include <algorithm>
#include <functional>

#include "machine/machine.h"

#ifdef TORVIS_HAVE_SDL2
#include <SDL.h>
#endif

namespace frontend {

namespace {
constexpr uint32_t kRefreshMs = 33;  // about 30 pictures a second
constexpr uint16_t kEscape = 0x011B;
}  // namespace

#ifdef TORVIS_HAVE_SDL2

struct ScreenWindow::Host {
  SDL_Window* window = nullptr;
  std::function<void()> oldPoll;
  std::function<void(uint16_t, const std::string&, bool)> oldWait;
};

namespace {

// PC scan codes (set 1) of the keys a user presses to go on.
uint8_t ScanCodeOf(int sc) {
  static const uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                       0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return kLetters[sc - SDL_SCANCODE_A];
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_0) return uint8_t(0x02 + (sc - SDL_SCANCODE_1));
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F10) return uint8_t(0x3B + (sc - SDL_SCANCODE_F1));
  switch (sc) {
    case SDL_SCANCODE_ESCAPE: return 0x01;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return 0x1C;
    case SDL_SCANCODE_SPACE: return 0x39;
    case SDL_SCANCODE_BACKSPACE: return 0x0E;
    case SDL_SCANCODE_TAB: return 0x0F;
    case SDL_SCANCODE_UP: return 0x48;
    case SDL_SCANCODE_DOWN: return 0x50;
    case SDL_SCANCODE_LEFT: return 0x4B;
    case SDL_SCANCODE_RIGHT: return 0x4D;
    case SDL_SCANCODE_PAGEUP: return 0x49;
    case SDL_SCANCODE_PAGEDOWN: return 0x51;
    case SDL_SCANCODE_HOME: return 0x47;
    case SDL_SCANCODE_END: return 0x4F;
    case SDL_SCANCODE_MINUS: return 0x0C;
    case SDL_SCANCODE_EQUALS: return 0x0D;
    case SDL_SCANCODE_PERIOD: return 0x34;
    case SDL_SCANCODE_COMMA: return 0x33;
    case SDL_SCANCODE_SLASH: return 0x35;
    default: return 0;
  }
}

}  // namespace

uint16_t BiosKeyFor(int sdlScancode, int32_t sdlKeycode, bool shift) {
  uint8_t scan = ScanCodeOf(sdlScancode);
  uint8_t ascii = 0;
  if (sdlKeycode == SDLK_RETURN || sdlKeycode == SDLK_KP_ENTER) ascii = 0x0D;
  else if (sdlKeycode == SDLK_ESCAPE) ascii = 0x1B;
  else if (sdlKeycode == SDLK_BACKSPACE) ascii = 0x08;
  else if (sdlKeycode == SDLK_TAB) ascii = 0x09;
  else if (sdlKeycode >= 0x20 && sdlKeycode < 0x7F) {
    ascii = uint8_t(sdlKeycode);
    if (shift && ascii >= 'a' && ascii <= 'z') ascii = uint8_t(ascii - 'a' + 'A');
  }
  if (!scan && !ascii) return 0;
  return uint16_t(scan << 8 | ascii);
}

ScreenWindow::ScreenWindow(machine::Machine& m) : m_(m), host_(std::make_unique<Host>()) {}

std::unique_ptr<ScreenWindow> ScreenWindow::Open(machine::Machine& m, std::string& error) {
  if (!m.video) {
    error = "TORVIS_SCREEN: no video card to show";
    return nullptr;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = std::string("TORVIS_SCREEN: no window: ") + SDL_GetError();
    return nullptr;
  }
  std::unique_ptr<ScreenWindow> w(new ScreenWindow(m));
  machine::Picture p = m.video->ScanOut();
  w->host_->window = SDL_CreateWindow("TORVIS", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                      std::max(p.width, 1), std::max(p.height, 1), SDL_WINDOW_HIDDEN);
  if (!w->host_->window) {
    error = std::string("TORVIS_SCREEN: no window: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  ScreenWindow* self = w.get();
  // Chain whatever was hooked before (the PNG capture, say).
  w->host_->oldPoll = m.onPoll;
  w->host_->oldWait = m.onWaitBegins;
  m.onPoll = [self] {
    self->PumpEvents();
    self->Refresh(false);
    if (self->host_->oldPoll) self->host_->oldPoll();
  };
  m.onWaitBegins = [self](uint16_t number, const std::string& name, bool targa) {
    if (self->host_->oldWait) self->host_->oldWait(number, name, targa);
    self->showTarga_ = targa && self->m_.targa;
    self->Refresh(true);
  };
  w->Refresh(true);
  SDL_ShowWindow(w->host_->window);
  return w;
}

ScreenWindow::~ScreenWindow() {
  m_.onPoll = host_->oldPoll;
  m_.onWaitBegins = host_->oldWait;
  if (host_->window) SDL_DestroyWindow(host_->window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void ScreenWindow::PumpEvents() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
      closed_ = true;
    } else if (e.type == SDL_KEYDOWN && !closed_) {
      uint16_t key = BiosKeyFor(e.key.keysym.scancode, e.key.keysym.sym, (e.key.keysym.mod & KMOD_SHIFT) != 0);
      if (key) m_.bios().PushKey(key);
    } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED) {
      lastRefresh_ = 0;
    }
  }
  if (closed_) {
    if (host_->window) {
      SDL_DestroyWindow(host_->window);
      host_->window = nullptr;
    }
    // Nobody is looking any more: every wait ends at once.
    if (m_.bios().PendingKeys() == 0) m_.bios().PushKey(kEscape);
  }
}

void ScreenWindow::Refresh(bool force) {
  if (!host_->window) return;
  uint32_t now = SDL_GetTicks();
  if (!force && lastRefresh_ != 0 && now - lastRefresh_ < kRefreshMs) return;
  lastRefresh_ = now ? now : 1;
  machine::Picture p = (showTarga_ ? m_.targa : m_.video)->ScanOut();
  if (p.width <= 0 || p.height <= 0) return;
  if (p.width != width_ || p.height != height_) {
    // A new mode: the largest whole factor that fits the host display.
    width_ = p.width;
    height_ = p.height;
    SDL_Rect usable{0, 0, 1024, 768};
    SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(host_->window), &usable);
    scale_ = std::max(1, std::min(usable.w / width_, usable.h / height_));
    SDL_SetWindowSize(host_->window, width_ * scale_, height_ * scale_);
    SDL_SetWindowPosition(host_->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  }
  SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(p.rgb.data(), p.width, p.height, 24, p.width * 3,
                                                           SDL_PIXELFORMAT_RGB24);
  SDL_Surface* target = SDL_GetWindowSurface(host_->window);
  if (source && target) {
    SDL_Rect to{0, 0, p.width * scale_, p.height * scale_};
    SDL_BlitScaled(source, nullptr, target, &to);
    SDL_UpdateWindowSurface(host_->window);
  }
  SDL_FreeSurface(source);
}

machine::Picture ScreenWindow::Shown() const {
  machine::Picture out;
  if (!host_->window) return out;
  SDL_Surface* s = SDL_GetWindowSurface(host_->window);
  if (!s || width_ == 0) return out;
  out.width = width_;
  out.height = height_;
  out.rgb.resize(size_t(width_) * height_ * 3);
  SDL_LockSurface(s);
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) {
      int sx = x * scale_ + scale_ / 2, sy = y * scale_ + scale_ / 2;
      if (sx >= s->w || sy >= s->h) continue;
      const uint8_t* at = static_cast<const uint8_t*>(s->pixels) + sy * s->pitch + sx * s->format->BytesPerPixel;
      uint32_t pixel = 0;
      for (int b = 0; b < s->format->BytesPerPixel; ++b) pixel |= uint32_t(at[b]) << (8 * b);
      uint8_t* px = &out.rgb[(size_t(y) * width_ + x) * 3];
      SDL_GetRGB(pixel, s->format, &px[0], &px[1], &px[2]);
    }
  SDL_UnlockSurface(s);
  return out;
}

#else  // no SDL2 in this build

struct ScreenWindow::Host {};
ScreenWindow::ScreenWindow(machine::Machine& m) : m_(m) {}
ScreenWindow::~ScreenWindow() = default;
std::unique_ptr<ScreenWindow> ScreenWindow::Open(machine::Machine&, std::string& error) {
  error = "TORVIS_SCREEN: this build has no window (SDL2)";
  return nullptr;
}
void ScreenWindow::Refresh(bool) {}
void ScreenWindow::PumpEvents() {}
machine::Picture ScreenWindow::Shown() const { return {}; }
uint16_t BiosKeyFor(int, int32_t, bool) { return 0; }

#endif

}  // namespace frontend
