#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/vga/banks.h"
#include "display/vga/video_modes.h"
#include "frontend/window.h"
#include "platform/console.h"
#include "platform/ports.h"
#include "platform/regs.h"
#include "support/test_machine.h"
#include "viewer/program.h"

#if __has_include(<SDL.h>)
#include <SDL.h>
#define HAVE_SDL_EVENTS 1
#endif

namespace {

// Without a display (as in CI) SDL's dummy driver still gives a window
// surface to draw into and read back.
std::unique_ptr<frontend::ScreenWindow> OpenTestWindow(machine::Machine& m) {
  if (!std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "dummy", 1);
  std::string error;
  auto w = frontend::ScreenWindow::Open(m, false, error);
  if (!w) ADD_FAILURE() << error;
  return w;
}

TEST(ScreenWindow, ShowsTheScreenAndFollowsModeChanges) {
  TestMachine tm("card=et4000");
  auto w = OpenTestWindow(tm.m());
  if (!w) return;
  EXPECT_EQ(w->Shown().width, 720);  // the text screen
  EXPECT_EQ(w->Shown().height, 400);

  DisplayState state;
  SelectVideoMode(state, VIDEO_640x480);
  int16_t kind = 0, width = 640, height = 480;
  ChooseModeForImage(state, kind, width, height);
  platform::OutPort(0x3C8, 1);
  for (uint8_t v : {63, 0, 0, 0, 63, 0, 0, 0, 63}) platform::OutPort(0x3C9, v);
  // Stripes of red, green and blue, one colour per 10 lines.
  std::vector<uint8_t> row(640);
  for (int y = 0; y < 480; ++y) {
    std::fill(row.begin(), row.end(), uint8_t(1 + (y / 10) % 3));
    WriteBankedRow(state, row.data(), y, 0, 640, 640, 480);
  }
  w->Refresh(true);
  machine::Picture shown = w->Shown();
  machine::Picture card = tm.m().video->ScanOut();
  ASSERT_EQ(shown.width, 640);
  ASSERT_EQ(shown.height, 480);
  EXPECT_TRUE(shown.rgb == card.rgb);
  EXPECT_EQ(shown.rgb[(105 * 640 + 7) * 3 + 0], 0);
  EXPECT_EQ(shown.rgb[(105 * 640 + 7) * 3 + 1], 255);  // line 105: green
}

TEST(ScreenWindow, ShapeTitleAndLetterbox) {
  TestMachine tm("card=et4000");
  auto w = OpenTestWindow(tm.m());
  if (!w) return;
  tm.m().onViewBegins(1, "LANDSCAPE.GIF");
  DisplayState state;
  SelectVideoMode(state, VIDEO_320x200);
  int16_t kind = 0, width = 320, height = 200;
  ChooseModeForImage(state, kind, width, height);
  w->Refresh(true);
  frontend::Box size = w->windowSize();
  ASSERT_GT(size.h, 0);
  EXPECT_EQ(size.w * 3, size.h * 4);  // the monitor's 4:3, not 16:10
  EXPECT_EQ(size.w % 320, 0);         // a whole factor across
  EXPECT_EQ(w->title(), "LANDSCAPE.GIF - 320 x 200, 256 colours - ET4000");
  machine::Picture card = tm.m().video->ScanOut();
  EXPECT_TRUE(w->Shown().rgb == card.rgb);
}

// The pure geometry: every mode on the same 4:3 tube, whole factors where
// they fit, a letterbox in a window of any other shape.
TEST(MonitorGeometry, ShapesSizesAndBoxes) {
  struct Case {
    int w, h;
    bool square;
    int deskW, deskH;
    int winW, winH;
  } cases[] = {
      {320, 200, false, 1920, 1080, 1280, 960},  {640, 400, false, 1920, 1080, 1280, 960},
      {640, 350, false, 1920, 1080, 1280, 960},  {720, 400, false, 1920, 1080, 1440, 1080},
      {640, 480, false, 1920, 1080, 1280, 960},  {800, 600, false, 1920, 1080, 800, 600},
      {1024, 768, false, 1920, 1080, 1024, 768}, {1024, 768, false, 800, 600, 800, 600},
      {512, 480, false, 1920, 1080, 1280, 960},  {320, 200, true, 1920, 1080, 1600, 1000},
  };
  for (const Case& c : cases) {
    frontend::Box b = frontend::WindowSizeFor(c.w, c.h, c.square, c.deskW, c.deskH);
    EXPECT_EQ(b.w, c.winW) << c.w << "x" << c.h;
    EXPECT_EQ(b.h, c.winH) << c.w << "x" << c.h;
    frontend::Box in = frontend::PictureBox(c.w, c.h, c.square, b.w, b.h);
    EXPECT_EQ(in.w, b.w);
    EXPECT_EQ(in.h, b.h);
  }
  frontend::Box wide = frontend::PictureBox(320, 200, false, 1000, 600);
  EXPECT_EQ(wide.x, 100);
  EXPECT_EQ(wide.y, 0);
  EXPECT_EQ(wide.w, 800);
  EXPECT_EQ(wide.h, 600);
  frontend::Box tall = frontend::PictureBox(640, 480, false, 640, 1000);
  EXPECT_EQ(tall.y, 260);
  EXPECT_EQ(tall.h, 480);
  EXPECT_EQ(frontend::TitleFor("", 640, 400, 0, "VGA"), "TORVIS - 80 x 25 text - VGA");
  EXPECT_EQ(frontend::TitleFor("A.TGA", 640, 480, 15, frontend::CardTitle("ahead-b")),
            "A.TGA - 640 x 480, 32768 colours - Ahead B");
}

// A TARGA view gets the board's own monitor, showing the frame, while the
// PC's window keeps the text screen.
TEST(ScreenWindow, TheBoardHasAMonitorOfItsOwn) {
  TestMachine tm("card=vga,targa=16");
  std::string tga(18, '\0');
  tga[2] = 2, tga[12] = 8, tga[14] = 8, tga[16] = 24;
  for (int i = 0; i < 64; ++i) tga += std::string{char(0), char(200), char(0)};
  tm.WriteFile("A.TGA", tga);
  auto w = OpenTestWindow(tm.m());
  if (!w) return;
  EXPECT_EQ(w->ShownTarga().width, 0);  // no board monitor before the board is used
  std::vector<std::string> args = {"TORVIS", "A.TGA", "/T0", "/TA"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  EXPECT_EQ(ViewerMain(int(argv.size()), argv.data()), 18);
  w->Refresh(true);
  machine::Picture board = tm.m().targa->ScanOut();
  machine::Picture shown = w->ShownTarga();
  ASSERT_EQ(shown.width, board.width);
  EXPECT_TRUE(shown.rgb == board.rgb);
  EXPECT_NE(std::count(board.rgb.begin(), board.rgb.end(), 0), std::ptrdiff_t(board.rgb.size()));
  EXPECT_NE(w->targaTitle().find("A.TGA"), std::string::npos);
  EXPECT_EQ(w->Shown().width, tm.m().video->ScanOut().width);  // the PC's screen
}

// In a high-colour mode the video BIOS writes no characters: the card keeps
// its black screen (and the capture with it), and the window shows the error
// on the PC's text screen for the wait, until the card leaves that mode.
TEST(ScreenWindow, AnErrorTheCardCannotWriteIsShownOnTheTextScreen) {
  std::string printed;
  machine::Picture shown, card;
  {
    TestMachine tm("card=et4000");
    tm.MapCorpus('D');
    auto w = OpenTestWindow(tm.m());
    if (!w) return;
    auto windowsWait = tm.m().onWaitBegins;
    tm.m().onWaitBegins = [&](uint16_t n, const std::string& name, bool targa) {
      windowsWait(n, name, targa);
      shown = w->Shown();
      card = tm.m().video->ScanOut();
    };
    std::vector<std::string> args = {"TORVIS", "D:\\jpeg\\prog-arithmetic-100-com.jpg", "/T0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    EXPECT_EQ(ViewerMain(int(argv.size()), argv.data()), 18);
    const size_t at = tm.transcript().find("to VGA screen");
    ASSERT_NE(at, std::string::npos);
    printed = tm.transcript().substr(at + 13);
    ASSERT_NE(printed.find("ERROR -63 VIEWING IMAGE FILE"), std::string::npos) << printed;
    EXPECT_EQ(card.width, 640);  // the high-colour screen, as the program left it
    EXPECT_EQ(std::count(card.rgb.begin(), card.rgb.end(), 0), std::ptrdiff_t(card.rgb.size()));
    // Back in text mode the window shows the card again.
    w->Refresh(true);
    EXPECT_TRUE(w->Shown().rgb == tm.m().video->ScanOut().rgb);
  }
  // The same lines printed on the card's own text screen.
  TestMachine reference("card=et4000");
  platform::ConsoleWrite(printed);
  machine::Picture expected = reference.m().video->ScanOut();
  ASSERT_EQ(shown.width, expected.width);
  ASSERT_EQ(shown.height, expected.height);
  const size_t lines = size_t(std::count(printed.begin(), printed.end(), '\n'));
  const size_t textRows = lines * 16 * size_t(expected.width) * 3;  // above the cursor's line
  ASSERT_GT(lines, 2u);
  EXPECT_TRUE(std::equal(shown.rgb.begin(), shown.rgb.begin() + long(textRows), expected.rgb.begin()));
  EXPECT_NE(std::count(shown.rgb.begin(), shown.rgb.begin() + long(textRows), 0), long(textRows));
}

#ifdef HAVE_SDL_EVENTS
TEST(ScreenWindow, PassesKeysAndClosingAbandonsTheRun) {
  TestMachine tm("card=vga");
  auto w = OpenTestWindow(tm.m());
  if (!w) return;
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = SDL_SCANCODE_A;
  e.key.keysym.sym = SDLK_a;
  SDL_PushEvent(&e);
  tm.m().onPoll();
  ASSERT_EQ(tm.m().bios().PendingKeys(), 1u);
  platform::Regs r;
  r.ax = 0;
  platform::Int86(0x16, r);
  EXPECT_EQ(r.ax, 0x1E61);

  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  r.ax = 0;
  platform::Int86(0x16, r);  // waits for a key: the close ends the wait
  EXPECT_TRUE(w->closed());
  EXPECT_TRUE(tm.m().BreakRequested());
  EXPECT_EQ(r.ax, 0);
  w.reset();
  EXPECT_FALSE(tm.m().onPoll);
}
#endif

#ifdef HAVE_SDL_EVENTS
// F11 and Alt+Enter are the window's own keys: full screen and back, the
// screen letterboxed in it; the program never sees them.
TEST(ScreenWindow, FullScreenKeysStayWithTheWindow) {
  TestMachine tm("card=vga");
  auto w = OpenTestWindow(tm.m());
  if (!w) return;
  auto press = [&](SDL_Scancode sc, SDL_Keycode sym, uint16_t mod) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
    SDL_Delay(10);  // past the pump's pace
    tm.m().onPoll();
  };
  press(SDL_SCANCODE_F11, SDLK_F11, 0);
  EXPECT_TRUE(w->fullScreen());
  press(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT);
  EXPECT_FALSE(w->fullScreen());
  EXPECT_EQ(tm.m().bios().PendingKeys(), 0u);
  EXPECT_TRUE(w->Shown().rgb == tm.m().video->ScanOut().rgb);
}
#endif

TEST(BiosKeyFor, GivesScanCodeAndAscii) {
#ifdef HAVE_SDL_EVENTS
  EXPECT_EQ(frontend::BiosKeyFor(SDL_SCANCODE_RETURN, SDLK_RETURN, false), 0x1C0D);
  EXPECT_EQ(frontend::BiosKeyFor(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, false), 0x011B);
  EXPECT_EQ(frontend::BiosKeyFor(SDL_SCANCODE_Q, SDLK_q, true), 0x1051);
  EXPECT_EQ(frontend::BiosKeyFor(SDL_SCANCODE_SPACE, SDLK_SPACE, false), 0x3920);
  EXPECT_EQ(frontend::BiosKeyFor(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, false), 0);
#endif
}

}  // namespace
