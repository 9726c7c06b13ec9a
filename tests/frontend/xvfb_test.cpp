// The window on a real X server: its own Xvfb, found and closed the way a
// window manager closes it (WM_DELETE_WINDOW). Skips when no Xvfb or Xlib.
#include <gtest/gtest.h>

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frontend/window.h"
#include "support/corpus.h"
#include "support/test_machine.h"
#include "viewer/program.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The few Xlib calls the test needs, looked up at run time so the suite
// links without X.
struct Xlib {
  void* lib = nullptr;
  Display* (*OpenDisplay)(const char*);
  int (*CloseDisplay)(Display*);
  Window (*Root)(Display*);
  Status (*QueryTree)(Display*, Window, Window*, Window*, Window**, unsigned*);
  Status (*FetchName)(Display*, Window, char**);
  int (*Free)(void*);
  Atom (*InternAtom)(Display*, const char*, Bool);
  Status (*SendEvent)(Display*, Window, Bool, long, XEvent*);
  int (*DestroyWindow)(Display*, Window);
  int (*Flush)(Display*);
  Status (*GetWindowAttributes)(Display*, Window, XWindowAttributes*);
  XImage* (*GetImage)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int);
  using ErrorHandler = int (*)(Display*, XErrorEvent*);
  ErrorHandler (*SetErrorHandler)(ErrorHandler);
  bool Load() {
    lib = dlopen("libX11.so.6", RTLD_NOW);
    if (!lib) return false;
    auto get = [&](auto& f, const char* name) { f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(lib, name)); return f != nullptr; };
    return get(OpenDisplay, "XOpenDisplay") && get(CloseDisplay, "XCloseDisplay") &&
           get(Root, "XDefaultRootWindow") && get(QueryTree, "XQueryTree") &&
           get(FetchName, "XFetchName") && get(Free, "XFree") && get(InternAtom, "XInternAtom") &&
           get(SendEvent, "XSendEvent") && get(DestroyWindow, "XDestroyWindow") && get(Flush, "XFlush") && get(GetWindowAttributes, "XGetWindowAttributes") && get(GetImage, "XGetImage") &&
           get(SetErrorHandler, "XSetErrorHandler") && IgnoreErrors();
  }
  // A window may go away while the test looks at it (the run ended); Xlib's
  // own handler would end the test process for that.
  bool IgnoreErrors() {
    SetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    return true;
  }
};

// A window whose name contains `part`, with its name.
Window FindWindow(Xlib& x, Display* d, Window w, const std::string& part, std::string& name) {
  char* n = nullptr;
  if (x.FetchName(d, w, &n) && n) {
    std::string s = n;
    x.Free(n);
    if (s.find(part) != std::string::npos) {
      name = s;
      return w;
    }
  }
  Window root, parent, *kids = nullptr;
  unsigned count = 0;
  if (!x.QueryTree(d, w, &root, &parent, &kids, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = FindWindow(x, d, kids[i], part, name);
  if (kids) x.Free(kids);
  return found;
}

class XServer {
 public:
  // Starts Xvfb on a display it picks itself; -1 when none can be started.
  int Start() {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 3);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string got;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') got += c;
    close(fds[0]);
    return got.empty() ? -1 : std::stoi(got);
  }
  ~XServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

std::string SolidTga(int w, int h, char b, char g, char r) {
  std::string t(18, '\0');
  t[2] = 2;
  t[12] = char(w), t[13] = char(w >> 8), t[14] = char(h), t[15] = char(h >> 8), t[16] = 24;
  for (int i = 0; i < w * h; ++i) t += std::string{b, g, r};
  return t;
}

// The X and D-Bus client libraries keep a few allocations to the end of the
// process; under the leak checker the child would fail for them. The
// viewer's own leaks are checked where it runs without a display.
void IgnoreLibraryLeaks() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string options = asan ? std::string(asan) + ":detect_leaks=0" : "detect_leaks=0";
  setenv("ASAN_OPTIONS", options.c_str(), 1);
}

bool WaitFor(const std::function<bool()>& ready, int ms) {
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A private X server with a connection to it; the tests skip when none can
// be had.
class XWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.Load()) GTEST_SKIP() << "no libX11";
    const int display = server.Start();
    if (display < 0) GTEST_SKIP() << "no Xvfb could be started";
    name = ":" + std::to_string(display);
    WaitFor([&] { return (d = x.OpenDisplay(name.c_str())) != nullptr; }, 30000);
    ASSERT_TRUE(d);
  }

  Xlib x;
  XServer server;
  std::string name;
  Display* d = nullptr;
};

// Closed by the window manager (WM_DELETE_WINDOW) or destroyed by another
// client (`xdotool windowclose`): either way the run ends at once with 130
// and its swap files gone.
TEST_F(XWindow, TitledFourThreeAndClosingEndsTheRun) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "closed");
    fs::path dir = fs::temp_directory_path() / ("torvis-x-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "tmp");
    for (const char* n : {"a.tga", "b.tga", "c.tga"})
      std::ofstream(dir / n, std::ios::binary) << SolidTga(320, 200, 0, char(200), 0);

    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(120);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(errors[1], 2);
      setenv("DISPLAY", name.c_str(), 1);
      setenv("TORVIS_SCREEN", "window", 1);
      setenv("TMP", (dir / "tmp").c_str(), 1);
      unsetenv("SDL_VIDEODRIVER");
      IgnoreLibraryLeaks();
      execl(TORVIS_VIEWER_BINARY, "torvis", "*.tga", "/T99", "/V320", nullptr);
      _exit(127);
    }
    close(errors[1]);
    std::string title;
    Window w = 0;
    EXPECT_TRUE(WaitFor([&] { return (w = FindWindow(x, d, x.Root(d), "a.tga - 320", title)) != 0; }, 60000));
    if (w) {
      EXPECT_EQ(title, "a.tga - 320 x 200, 256 colours - ET4000");
      XWindowAttributes at{};
      x.GetWindowAttributes(d, w, &at);
      EXPECT_EQ(at.width * 3, at.height * 4) << at.width << " x " << at.height;
      // Once the picture is up the program waits, ready to be told at once.
      EXPECT_TRUE(WaitFor([&] {
        XImage* image = x.GetImage(d, w, at.width / 2, at.height / 2, 1, 1, ~0UL, ZPixmap);
        if (!image) return false;
        uint32_t px;
        std::memcpy(&px, image->data, 4);
        image->f.destroy_image(image);
        return uint8_t(px >> 8) > 150 && uint8_t(px >> 16) < 50;
      }, 60000));
      if (destroy) {
        x.DestroyWindow(d, w);
      } else {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = x.InternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(x.InternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        x.SendEvent(d, w, False, NoEventMask, &e);
      }
      x.Flush(d);
    }
    // Unanswered, the run would sit through the 99-second waits of three
    // files: ending before the guard is the close's doing.
    int status = -1;
    bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, w ? 60000 : 0);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    std::string said;
    char buf[256];
    for (ssize_t n; (n = read(errors[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
    close(errors[0]);
    EXPECT_TRUE(ended) << said;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status << " " << said;
    EXPECT_EQ(said.find("X Error"), std::string::npos) << said;
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    fs::remove_all(dir);
  }
  x.CloseDisplay(d);
}

// During the wait after an error the window shows the DOS text screen, the
// banner and the error line in the card's font, as the card scans it out.
TEST_F(XWindow, AnErrorsWaitShowsTheTextScreen) {
  const std::string broken = CorpusBytes("pcx/pil-01r_00.pcx");  // refused: palette marker missing
  machine::Picture expected;
  {
    TestMachine tm;
    tm.WriteFile("BROKEN.PCX", broken);
    tm.m().onWaitBegins = [&](uint16_t, const std::string&, bool) { expected = tm.m().video->ScanOut(); };
    std::vector<std::string> args = {"TORVIS", "BROKEN.PCX", "/T0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    ViewerMain(int(argv.size()), argv.data());
    ASSERT_NE(tm.transcript().find("ERROR -7 VIEWING IMAGE FILE BROKEN.PCX"), std::string::npos);
  }
  ASSERT_EQ(expected.width, 720);

  fs::path dir = fs::temp_directory_path() / ("torvis-xerr-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "BROKEN.PCX", std::ios::binary) << broken;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    setenv("DISPLAY", name.c_str(), 1);
    setenv("TORVIS_SCREEN", "window", 1);
    unsetenv("SDL_VIDEODRIVER");
    IgnoreLibraryLeaks();
    execl(TORVIS_VIEWER_BINARY, "torvis", "BROKEN.PCX", nullptr);
    _exit(127);
  }
  std::string title;
  Window w = 0;
  EXPECT_TRUE(WaitFor([&] { return (w = FindWindow(x, d, x.Root(d), "BROKEN.PCX - ", title)) != 0; }, 60000));
  // The window is looked at until it shows the card's screen during the
  // two-second wait, so a slow start under load does not catch it early.
  size_t differ = SIZE_MAX;
  if (w) {
    XWindowAttributes at{};
    x.GetWindowAttributes(d, w, &at);
    EXPECT_EQ(at.width * 3, at.height * 4);
    const frontend::Box b = frontend::PictureBox(expected.width, expected.height, false, at.width, at.height);
    WaitFor([&] {
      XImage* image = x.GetImage(d, w, 0, 0, unsigned(at.width), unsigned(at.height), ~0UL, ZPixmap);
      if (!image) return true;  // the window is gone: the wait has ended
      differ = 0;
      if (image->bits_per_pixel != 32) differ = SIZE_MAX;
      for (int y = 0; y < expected.height && differ != SIZE_MAX; ++y)
        for (int xx = 0; xx < expected.width; ++xx) {
          int sx = b.x + int((int64_t(2 * xx + 1) * b.w) / (2 * expected.width));
          int sy = b.y + int((int64_t(2 * y + 1) * b.h) / (2 * expected.height));
          uint32_t px;
          std::memcpy(&px, image->data + size_t(sy) * image->bytes_per_line + size_t(sx) * 4, 4);
          const uint8_t* e = &expected.rgb[(size_t(y) * expected.width + xx) * 3];
          if (uint8_t(px >> 16) != e[0] || uint8_t(px >> 8) != e[1] || uint8_t(px) != e[2]) ++differ;
        }
      image->f.destroy_image(image);
      return differ == 0;
    }, 4000);
  }
  EXPECT_EQ(differ, 0u);
  int status = 0;
  if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60000)) {  // a hang guard
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 18) << status;
  x.CloseDisplay(d);
  fs::remove_all(dir);
}

}  // namespace
#endif
