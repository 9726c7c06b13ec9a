#include <gtest/gtest.h>

#include <cstdlib>

#include "display/vga/banks.h"
#include "display/vga/video_modes.h"
#include "frontend/window.h"
#include "platform/ports.h"
#include "platform/regs.h"
#include "support/test_machine.h"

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
  auto w = frontend::ScreenWindow::Open(m, error);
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

TEST(ScreenWindow, ShowsTheBoardWhileATargaViewWaits) {
  TestMachine tm("card=vga,targa=16");
  auto w = OpenTestWindow(tm.m());
  if (!w) return;
  tm.m().onWaitBegins(1, "A.TGA", true);
  machine::Picture board = tm.m().targa->ScanOut();
  EXPECT_EQ(w->Shown().width, board.width);
  EXPECT_EQ(w->Shown().height, board.height);
  tm.m().onWaitBegins(2, "B.GIF", false);
  EXPECT_EQ(w->Shown().width, 720);
}

#ifdef HAVE_SDL_EVENTS
TEST(ScreenWindow, PassesKeysAndLetsTheRunFinishWhenClosed) {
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
  platform::Int86(0x16, r);  // waits for a key: the closed window answers
  EXPECT_TRUE(w->closed());
  EXPECT_EQ(r.ax, 0x011B);
  w.reset();
  EXPECT_FALSE(tm.m().onPoll);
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
