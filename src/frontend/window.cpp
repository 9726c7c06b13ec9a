#include "frontend/window.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <vector>

#include "machine/machine.h"
#include "machine/targa/targa_board.h"
#include "machine/vga/vga_card.h"

#ifdef TORVIS_HAVE_SDL2
#include <SDL.h>
#include <SDL_syswm.h>

#include "frontend/x_errors.h"
#endif

namespace frontend {

Box MonitorShape(int width, int height, bool square) {
  if (square || width <= 0 || height <= 0) return {0, 0, width, height};
  // Never shrink a side: 320 x 200 becomes 320 x 240, 512 x 480 becomes 640 x 480.
  if (width * 3 >= height * 4) return {0, 0, width, (width * 3 + 2) / 4};
  return {0, 0, (height * 4 + 1) / 3, height};
}

Box WindowSizeFor(int width, int height, bool square, int deskW, int deskH) {
  Box shape = MonitorShape(width, height, square);
  if (shape.w <= 0 || shape.h <= 0) return {0, 0, 1, 1};
  int k = std::min(deskW / shape.w, deskH / shape.h);
  if (k >= 1) return {0, 0, shape.w * k, shape.h * k};
  // A desktop smaller than the screen: shrink it, keeping the shape.
  double s = std::min(double(deskW) / shape.w, double(deskH) / shape.h);
  return {0, 0, std::max(1, int(shape.w * s)), std::max(1, int(shape.h * s))};
}

Box PictureBox(int width, int height, bool square, int winW, int winH) {
  Box shape = MonitorShape(width, height, square);
  if (shape.w <= 0 || shape.h <= 0 || winW <= 0 || winH <= 0) return {};
  Box b;
  if (int64_t(winW) * shape.h <= int64_t(winH) * shape.w) {
    b.w = winW;
    b.h = int(int64_t(winW) * shape.h / shape.w);
  } else {
    b.h = winH;
    b.w = int(int64_t(winH) * shape.w / shape.h);
  }
  b.x = (winW - b.w) / 2;
  b.y = (winH - b.h) / 2;
  return b;
}

machine::Picture TextScreenFor(const std::string& text, const uint8_t* font) {
  constexpr int kColumns = 80, kRows = 25, kCellW = 9, kCellH = 16;
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (char c : text) {
    if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\b') {
      if (column > 0) --column;
    } else if (c != '\a') {
      if (column == kColumns) {
        lines.emplace_back();
        column = 0;
      }
      std::string& line = lines.back();
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  if (lines.back().empty()) lines.pop_back();
  const size_t first = lines.size() > kRows ? lines.size() - kRows : 0;
  machine::Picture p;
  p.width = kColumns * kCellW;
  p.height = kRows * kCellH;
  p.rgb.assign(size_t(p.width) * p.height * 3, 0);
  for (size_t r = first; r < lines.size(); ++r)
    for (size_t col = 0; col < lines[r].size(); ++col) {
      const uint8_t ch = uint8_t(lines[r][col]);
      const uint8_t* glyph = font + ch * kCellH;
      for (int y = 0; y < kCellH; ++y)
        for (int x = 0; x < kCellW; ++x) {
          // The ninth column repeats the eighth for the line-drawing characters.
          const int bit = x < 8 ? x : (ch >= 0xC0 && ch <= 0xDF ? 7 : -1);
          if (bit < 0 || !((glyph[y] >> (7 - bit)) & 1)) continue;
          uint8_t* px = &p.rgb[((size_t(r - first) * kCellH + y) * p.width + col * kCellW + x) * 3];
          px[0] = px[1] = px[2] = 170;  // colour 7 of the VGA's text palette
        }
    }
  return p;
}

namespace {
constexpr uint32_t kPumpMs = 5;       // host events while the program works
constexpr uint32_t kLiveMs = 100;     // the screens redrawn while the program works
constexpr uint32_t kIdleGapMs = 50;   // longer without an idle poll: the program works again
}  // namespace

#ifdef TORVIS_HAVE_SDL2

struct ScreenWindow::Monitor {
  SDL_Window* window = nullptr;
  machine::DisplayDevice* device = nullptr;
  int width = 0, height = 0;  // the screen shown, in its own pixels
  int expectW = 0, expectH = 0;  // the size we last gave the window
  bool userSized = false;        // resized or full screen by the user: keep its size
  uint32_t lastDraw = 0;
  std::string title;
};

struct ScreenWindow::Host {
  Monitor pc, targa;
  machine::VgaCard* card = nullptr;
  machine::TargaBoard* board = nullptr;
  std::function<void()> oldPoll, oldTick;
  std::function<void(uint32_t)> oldIdle;
  std::function<void(uint16_t, const std::string&)> oldView;
  std::function<void(uint16_t, const std::string&, bool)> oldWait;
  std::function<void(std::string_view)> oldSink;
  std::unique_ptr<XErrorGuard> xErrors;  // X11 only: our windows destroyed by another client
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

ScreenWindow::ScreenWindow(machine::Machine& m, bool square)
    : m_(m), host_(std::make_unique<Host>()), square_(square) {}

namespace {

// The window's size and place for a screen: the largest fit on the desktop
// (the board's monitor on its right half), centred.
SDL_Rect Placement(int display, int width, int height, bool square, bool rightHalf) {
  SDL_Rect usable{0, 0, 1024, 768};
  SDL_GetDisplayUsableBounds(std::max(0, display), &usable);
  if (rightHalf) {
    usable.w /= 2;
    usable.x += usable.w;
  }
  Box size = WindowSizeFor(width, height, square, usable.w, usable.h);
  return {usable.x + (usable.w - size.w) / 2, usable.y + (usable.h - size.h) / 2, size.w, size.h};
}

// Made at its final size and place: a window system may undo a place asked
// for while it maps the window.
SDL_Window* NewWindow(const char* title, machine::DisplayDevice* device, bool square, bool rightHalf) {
  machine::Picture p = device->ScanOut();
  SDL_Rect at = Placement(0, std::max(p.width, 1), std::max(p.height, 1), square, rightHalf);
  return SDL_CreateWindow(title, at.x, at.y, at.w, at.h, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
}


// Whole-pixel sample of what a window shows at a screen pixel's centre.
machine::Picture SampleBack(SDL_Window* window, int width, int height, bool square) {
  machine::Picture out;
  if (!window || width <= 0 || height <= 0) return out;
  SDL_Surface* s = SDL_GetWindowSurface(window);
  if (!s) return out;
  Box b = PictureBox(width, height, square, s->w, s->h);
  out.width = width;
  out.height = height;
  out.rgb.resize(size_t(width) * height * 3);
  SDL_LockSurface(s);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int sx = b.x + int((int64_t(2 * x + 1) * b.w) / (2 * width));
      int sy = b.y + int((int64_t(2 * y + 1) * b.h) / (2 * height));
      if (sx < 0 || sy < 0 || sx >= s->w || sy >= s->h) continue;
      const uint8_t* at = static_cast<const uint8_t*>(s->pixels) + sy * s->pitch + sx * s->format->BytesPerPixel;
      uint32_t pixel = 0;
      for (int i = 0; i < s->format->BytesPerPixel; ++i) pixel |= uint32_t(at[i]) << (8 * i);
      uint8_t* px = &out.rgb[(size_t(y) * width + x) * 3];
      SDL_GetRGB(pixel, s->format, &px[0], &px[1], &px[2]);
    }
  SDL_UnlockSurface(s);
  return out;
}

// The X window behind an SDL window, 0 on other window systems.
unsigned long XWindowOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return info.info.x11.window;
}

}  // namespace

std::unique_ptr<ScreenWindow> ScreenWindow::Open(machine::Machine& m, bool square, std::string& error) {
  if (!m.video) {
    error = "TORVIS_SCREEN: no video card to show";
    return nullptr;
  }
  // Ctrl+C and SIGTERM are the front end's own (the machine's break flag).
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  auto xErrors = std::make_unique<XErrorGuard>();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = std::string("TORVIS_SCREEN: no window: ") + SDL_GetError();
    return nullptr;
  }
  // On X11 the window system's own surface, not one drawn through OpenGL:
  // that one puts a second window behind ours and stalls for a second once
  // another client has destroyed it. (Other systems may have no other.)
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::string(driver) == "x11") SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  std::unique_ptr<ScreenWindow> w(new ScreenWindow(m, square));
  Host& h = *w->host_;
  h.xErrors = std::move(xErrors);
  h.card = m.FindDevice<machine::VgaCard>();
  h.board = m.targa ? m.FindDevice<machine::TargaBoard>() : nullptr;
  h.pc.device = m.video;
  h.pc.window = NewWindow("TORVIS", m.video, square, false);
  if (!h.pc.window) {
    error = std::string("TORVIS_SCREEN: no window: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  if (unsigned long xw = XWindowOf(h.pc.window)) {
    // Told when another client destroys it, as a window manager's close is told.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    h.xErrors->Watch(0, xw);
  }
  ScreenWindow* self = w.get();
  // Chain whatever was hooked before (the PNG capture, say).
  h.oldPoll = m.onPoll;
  h.oldTick = m.onTick;
  h.oldIdle = m.onIdle;
  h.oldView = m.onViewBegins;
  h.oldWait = m.onWaitBegins;
  m.onPoll = [self] {
    self->PumpEvents();
    if (self->host_->oldPoll) self->host_->oldPoll();
  };
  m.onTick = [self] {
    uint32_t now = SDL_GetTicks();
    if (self->idle_ && now - self->lastIdle_ > kIdleGapMs) self->idle_ = false;
    self->PumpEvents();
    if (!self->idle_) self->Refresh(false);
    if (self->host_->oldTick) self->host_->oldTick();
  };
  m.onIdle = [self](uint32_t ms) { self->Idle(ms); };
  h.oldSink = m.consoleSink;
  m.consoleSink = [self](std::string_view text) {
    self->NoteConsole(text);
    if (self->host_->oldSink) self->host_->oldSink(text);
  };
  m.onViewBegins = [self](uint16_t number, const std::string& name) {
    self->fileName_ = name;
    self->idle_ = false;
    self->unshownText_.clear();
    self->textScreenMode_ = -1;
    if (self->host_->oldView) self->host_->oldView(number, name);
  };
  m.onWaitBegins = [self](uint16_t number, const std::string& name, bool targa) {
    if (self->host_->oldWait) self->host_->oldWait(number, name, targa);
    self->fileName_ = name;
    // An error the card could not write on its screen: the window shows it
    // on the PC's text screen for the wait.
    if (!self->unshownText_.empty() && self->host_->card) {
      self->textScreen_ = TextScreenFor(self->unshownText_, self->host_->card->rom() + machine::VgaCard::kFontOffset);
      self->textScreenMode_ = self->host_->card->mode().number;
    }
    if (targa) self->OpenTargaMonitor();
    self->Refresh(true);
  };
  // Shown first: a hidden window takes no size or position of ours.
  SDL_ShowWindow(h.pc.window);
  w->Refresh(true);
  return w;
}

ScreenWindow::~ScreenWindow() {
  m_.onPoll = host_->oldPoll;
  m_.onTick = host_->oldTick;
  m_.onIdle = host_->oldIdle;
  m_.onViewBegins = host_->oldView;
  m_.onWaitBegins = host_->oldWait;
  m_.consoleSink = host_->oldSink;
  Close();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  host_->xErrors.reset();  // only now: closing its connections takes in their last errors
}

void ScreenWindow::Close() {
  for (Monitor* mon : {&host_->pc, &host_->targa})
    if (mon->window) {
      SDL_DestroyWindow(mon->window);
      mon->window = nullptr;
    }
}

void ScreenWindow::OpenTargaMonitor() {
  Monitor& t = host_->targa;
  if (t.window || closed_ || !host_->board) return;
  t.device = m_.targa;
  t.window = NewWindow("TARGA", m_.targa, square_, true);
  if (!t.window) return;  // the PC's window goes on alone
  SDL_ShowWindow(t.window);
  Draw(t, true);
}

void ScreenWindow::HandleEvent(const void* event) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(event);
  Monitor* mon = nullptr;
  if (e.type == SDL_WINDOWEVENT || e.type == SDL_KEYDOWN) {
    uint32_t id = e.type == SDL_WINDOWEVENT ? e.window.windowID : e.key.windowID;
    for (Monitor* m : {&host_->pc, &host_->targa})
      if (m->window && SDL_GetWindowID(m->window) == id) mon = m;
  }
  bool destroyed = false;
  if (e.type == SDL_SYSWMEVENT && e.syswm.msg->subsystem == SDL_SYSWM_X11 &&
      e.syswm.msg->msg.x11.event.type == DestroyNotify) {
    const unsigned long gone = e.syswm.msg->msg.x11.event.xdestroywindow.window;
    for (Monitor* m : {&host_->pc, &host_->targa})
      if (m->window && XWindowOf(m->window) == gone) destroyed = true;
    if (destroyed && host_->xErrors) host_->xErrors->MarkGone();
  }
  if (destroyed || e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
    // Closing the monitor ends the run: the program winds down at once.
    closed_ = true;
    m_.RequestBreak();
    Close();
  } else if (e.type == SDL_KEYDOWN && !closed_) {
    const SDL_Keysym& k = e.key.keysym;
    bool alt = (k.mod & KMOD_ALT) != 0;
    if (k.sym == SDLK_F11 || (alt && (k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER))) {
      if (!mon) mon = &host_->pc;
      bool full = SDL_GetWindowFlags(mon->window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
      SDL_SetWindowFullscreen(mon->window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
      mon->userSized = true;
      Draw(*mon, true);
      return;
    }
    uint16_t key = BiosKeyFor(k.scancode, k.sym, (k.mod & KMOD_SHIFT) != 0);
    if (key) m_.bios().PushKey(key);
  } else if (e.type == SDL_WINDOWEVENT && mon) {
    if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
      if (e.window.data1 != mon->expectW || e.window.data2 != mon->expectH) mon->userSized = true;
      Draw(*mon, true);
    } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
      Draw(*mon, true);
    }
  }
}

void ScreenWindow::PumpEvents() {
  uint32_t now = SDL_GetTicks();
  if (lastPump_ != 0 && now - lastPump_ < kPumpMs) return;
  lastPump_ = now ? now : 1;
  SDL_Event e;
  while (SDL_PollEvent(&e)) HandleEvent(&e);
  NoticeDestroyed();
}

void ScreenWindow::NoteConsole(std::string_view text) {
  if (!host_->card) return;
  if (host_->card->TeletypeShowsText()) {
    unshownText_.clear();
    return;
  }
  // Only what a person would read; the bell alone leaves nothing to show.
  if (text.find_first_not_of("\a") != std::string_view::npos) unshownText_.append(text);
}

// A window another client destroyed ends the run as its close does.
void ScreenWindow::NoticeDestroyed() {
  if (closed_ || !host_->xErrors || !host_->xErrors->gone()) return;
  closed_ = true;
  m_.RequestBreak();
  Close();
}

// The program waits: show what it left on the screen once, then sleep until
// a host event or the end of the slice.
void ScreenWindow::Idle(uint32_t ms) {
  if (!idle_) {
    idle_ = true;
    Refresh(true);
  }
  SDL_Event e;
  if (!closed_ && SDL_WaitEventTimeout(&e, int(ms))) {
    HandleEvent(&e);
    while (SDL_PollEvent(&e)) HandleEvent(&e);
  }
  NoticeDestroyed();
  lastIdle_ = SDL_GetTicks();
}

void ScreenWindow::Refresh(bool force) {
  if (!host_->targa.window && host_->board && (host_->board->enabled() || host_->board->pageWrites() > 0))
    OpenTargaMonitor();
  Draw(host_->pc, force);
  Draw(host_->targa, force);
}

void ScreenWindow::Draw(Monitor& mon, bool force) {
  if (!mon.window || !mon.device) return;
  uint32_t now = SDL_GetTicks();
  if (!force && mon.lastDraw != 0 && now - mon.lastDraw < kLiveMs) return;
  mon.lastDraw = now ? now : 1;
  machine::Picture p = mon.device->ScanOut();
  if (p.width <= 0 || p.height <= 0) return;
  std::string title;
  if (&mon == &host_->pc) {
    const machine::VgaMode* mode = host_->card ? &host_->card->mode() : nullptr;
    title = TitleFor(fileName_, p.width, p.height, mode ? mode->bpp : 8, CardTitle(m_.config().card));
    if (textScreenMode_ >= 0 && mode && mode->number == textScreenMode_) p = textScreen_;
    else textScreenMode_ = -1;  // the card has left that mode: it shows for itself again
  } else {
    title = (fileName_.empty() ? std::string("TORVIS") : fileName_) + " - " + std::to_string(p.width) + " x " +
            std::to_string(p.height) + " - TARGA " + std::to_string(host_->board->depth());
  }
  if (title != mon.title) {
    mon.title = title;
    SDL_SetWindowTitle(mon.window, title.c_str());
  }
  if (p.width != mon.width || p.height != mon.height) {
    mon.width = p.width;
    mon.height = p.height;
    if (!mon.userSized) {
      SDL_Rect at = Placement(SDL_GetWindowDisplayIndex(mon.window), p.width, p.height, square_, &mon == &host_->targa);
      mon.expectW = at.w;
      mon.expectH = at.h;
      SDL_SetWindowPosition(mon.window, at.x, at.y);
      SDL_SetWindowSize(mon.window, at.w, at.h);
    }
  }
  SDL_Surface* target = SDL_GetWindowSurface(mon.window);
  // The surface may have put a new X window behind ours.
  if (host_->xErrors) host_->xErrors->Watch(&mon == &host_->pc ? 0 : 1, XWindowOf(mon.window));
  SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(p.rgb.data(), p.width, p.height, 24, p.width * 3,
                                                           SDL_PIXELFORMAT_RGB24);
  if (source && target) {
    Box b = PictureBox(p.width, p.height, square_, target->w, target->h);
    SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
    SDL_Rect to{b.x, b.y, b.w, b.h};
    SDL_BlitScaled(source, nullptr, target, &to);
    SDL_UpdateWindowSurface(mon.window);
  }
  SDL_FreeSurface(source);
}

bool ScreenWindow::fullScreen() const {
  return host_->pc.window && (SDL_GetWindowFlags(host_->pc.window) & SDL_WINDOW_FULLSCREEN_DESKTOP);
}

machine::Picture ScreenWindow::Shown() const {
  return SampleBack(host_->pc.window, host_->pc.width, host_->pc.height, square_);
}

machine::Picture ScreenWindow::ShownTarga() const {
  return SampleBack(host_->targa.window, host_->targa.width, host_->targa.height, square_);
}

Box ScreenWindow::windowSize() const {
  Box b;
  if (host_->pc.window) SDL_GetWindowSize(host_->pc.window, &b.w, &b.h);
  return b;
}

std::string ScreenWindow::title() const { return host_->pc.window ? SDL_GetWindowTitle(host_->pc.window) : ""; }
std::string ScreenWindow::targaTitle() const {
  return host_->targa.window ? SDL_GetWindowTitle(host_->targa.window) : "";
}

#else  // no SDL2 in this build

struct ScreenWindow::Host {};
struct ScreenWindow::Monitor {};
ScreenWindow::ScreenWindow(machine::Machine& m, bool square) : m_(m), square_(square) {}
ScreenWindow::~ScreenWindow() = default;
std::unique_ptr<ScreenWindow> ScreenWindow::Open(machine::Machine&, bool, std::string& error) {
  error = "TORVIS_SCREEN: this build has no window (SDL2)";
  return nullptr;
}
void ScreenWindow::Refresh(bool) {}
void ScreenWindow::PumpEvents() {}
void ScreenWindow::Draw(Monitor&, bool) {}
void ScreenWindow::Idle(uint32_t) {}
void ScreenWindow::HandleEvent(const void*) {}
void ScreenWindow::NoticeDestroyed() {}
void ScreenWindow::NoteConsole(std::string_view) {}
void ScreenWindow::OpenTargaMonitor() {}
void ScreenWindow::Close() {}
bool ScreenWindow::fullScreen() const { return false; }
machine::Picture ScreenWindow::Shown() const { return {}; }
machine::Picture ScreenWindow::ShownTarga() const { return {}; }
Box ScreenWindow::windowSize() const { return {}; }
std::string ScreenWindow::title() const { return {}; }
std::string ScreenWindow::targaTitle() const { return {}; }
uint16_t BiosKeyFor(int, int32_t, bool) { return 0; }

#endif

}  // namespace frontend
