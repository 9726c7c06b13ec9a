#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frontend/window.h"
#include "support/test_machine.h"
#include "viewer/program.h"

#if __has_include(<SDL.h>)
#include <SDL.h>
#define HAVE_SDL_EVENTS 1
#endif

namespace {

namespace fs = std::filesystem;

// An 8-bit colour-mapped TGA big enough to need a swap file when the
// machine has neither EMS nor XMS.
std::string BigMappedTga() {
  const int w = 1000, h = 800;
  std::string t(18, '\0');
  t[1] = 1, t[2] = 1, t[5] = 0, t[6] = 1, t[7] = 24;  // 256 entries of 24 bits
  t[12] = char(w & 255), t[13] = char(w >> 8), t[14] = char(h & 255), t[15] = char(h >> 8), t[16] = 8;
  for (int i = 0; i < 256; ++i) t += std::string{char(i), char(255 - i), char(i / 2)};
  t.reserve(t.size() + size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) t += char((x + y) & 255);
  return t;
}

struct ViewerRun {
  int status = 0;
  uint16_t files = 0;
};

ViewerRun RunViewer(std::vector<std::string> args) {
  args.insert(args.begin(), "TORVIS");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  Program p;
  ViewerRun r;
  r.status = ViewerMain(p, int(argv.size()), argv.data());
  r.files = p.fileNumber;
  return r;
}

// Abandoned while a view holds a swap file: the view unwinds through its
// release path (the file is deleted), no further file is opened and nothing
// more is printed; without the break, every file is viewed.
TEST(AbandonedRun, EndsTheViewAndOpensNoFurtherFile) {
  for (bool abandon : {false, true}) {
    TestMachine tm("ems=0,xms=0");
    fs::create_directories(tm.dir() / "SWAP");
    tm.m().environment["TMP"] = "\\SWAP";
    for (const char* name : {"A.TGA", "B.TGA", "C.TGA"}) tm.WriteFile(name, BigMappedTga());
    bool sawSwapFile = false;
    tm.m().onTick = [&] {
      if (tm.m().dos().TempFileCount() == 0) return;
      sawSwapFile = true;
      if (abandon) tm.m().RequestBreak();
    };
    ViewerRun r = RunViewer({"*.TGA", "/T5"});
    EXPECT_TRUE(sawSwapFile);
    EXPECT_EQ(r.files, abandon ? 1 : 3);
    EXPECT_EQ(tm.m().dos().TempFileCount(), 0u);
    EXPECT_TRUE(fs::is_empty(tm.dir() / "SWAP"));
    EXPECT_EQ(tm.m().dos().OpenHandleCount(), 0u);
    if (abandon) {
      const std::string& t = tm.transcript();
      EXPECT_EQ(t.substr(t.size() - 38), "Viewing image file A.TGA to VGA screen") << t;
    }
  }
}

#ifdef HAVE_SDL_EVENTS
// Closing the window mid-view is the same break: the run ends at once.
TEST(AbandonedRun, ClosingTheWindowEndsIt) {
  TestMachine tm("ems=0,xms=0");
  fs::create_directories(tm.dir() / "SWAP");
  tm.m().environment["TMP"] = "\\SWAP";
  for (const char* name : {"A.TGA", "B.TGA", "C.TGA", "D.TGA"}) tm.WriteFile(name, BigMappedTga());
  bool closed = false;
  tm.m().onTick = [&] {
    if (closed || tm.m().dos().TempFileCount() == 0) return;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    closed = true;
  };
  if (!std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "dummy", 1);
  std::string error;
  auto w = frontend::ScreenWindow::Open(tm.m(), false, error);
  ASSERT_TRUE(w) << error;
  ViewerRun r = RunViewer({"*.TGA", "/T99"});
  EXPECT_TRUE(w->closed());
  EXPECT_TRUE(tm.m().BreakRequested());
  EXPECT_EQ(r.files, 1);
  EXPECT_TRUE(fs::is_empty(tm.dir() / "SWAP"));
}
#endif

}  // namespace
