#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/screens.h"
#include "support/png.h"
#include "support/corpus.h"
#include "support/test_machine.h"
#include "support/viewer_run.h"
#include "viewer/program.h"

namespace {

// An uncompressed 24-bit TGA, bottom row first, every pixel `bgr`.
std::string SolidTga(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  std::string t(18, '\0');
  t[2] = 2;
  t[12] = char(w), t[13] = char(w >> 8), t[14] = char(h), t[15] = char(h >> 8), t[16] = 24;
  for (int i = 0; i < w * h; ++i) t += std::string{char(b), char(g), char(r)};
  return t;
}

TEST(ScreenSettings, ParsesEveryForm) {
  frontend::ScreenSettings s;
  std::string err;
  ASSERT_TRUE(frontend::ParseScreenSettings(nullptr, false, s, err));
  EXPECT_FALSE(s.window);
  EXPECT_EQ(s.pngDir, "screens");
  ASSERT_TRUE(frontend::ParseScreenSettings(nullptr, true, s, err));
  EXPECT_TRUE(s.window);
  EXPECT_EQ(s.pngDir, "");
  ASSERT_TRUE(frontend::ParseScreenSettings("window,png:out", true, s, err));
  EXPECT_TRUE(s.window);
  EXPECT_EQ(s.pngDir, "out");
  // A window asked for where no display is: refused, not run headless.
  EXPECT_FALSE(frontend::ParseScreenSettings("window,png:out", false, s, err));
  EXPECT_NE(err.find("DISPLAY"), std::string::npos) << err;
  ASSERT_TRUE(frontend::ParseScreenSettings("none", true, s, err));
  EXPECT_FALSE(s.window);
  EXPECT_FALSE(frontend::ParseScreenSettings("png:", false, s, err));
  EXPECT_FALSE(frontend::ParseScreenSettings("screen", false, s, err));
}

// Every shown screen is saved when its wait begins, named by the run's file
// counter and the picture's name; a board view saves the board's frame.
TEST(PngCapture, SavesEachShownScreenAndBoardFrame) {
  TestMachine tm;
  tm.WriteFile("A.TGA", SolidTga(16, 8, 0, 0, 255));
  tm.WriteFile("B.TXT", "no picture");
  tm.WriteFile("C.TGA", SolidTga(4, 4, 255, 0, 0));
  frontend::ScreenSettings settings;
  settings.pngDir = (tm.dir() / "shots").string();
  auto capture = frontend::AttachScreens(tm.m(), settings);
  EXPECT_EQ(RunViewer({"*.*", "/T0"}), 18);
  int w = 0, h = 0;
  EXPECT_TRUE(PngSize(settings.pngDir + "/001-A.TGA.png", w, h));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_FALSE(std::filesystem::exists(settings.pngDir + "/002-B.TXT.png"));
  EXPECT_TRUE(PngSize(settings.pngDir + "/003-C.TGA.png", w, h));
  EXPECT_NE(tm.transcript().find("Viewing image file A.TGA to VGA screenTORVIS Image Viewer\n"), std::string::npos);

  EXPECT_EQ(RunViewer({"C.TGA", "/T0", "/TA"}), 18);
  EXPECT_TRUE(PngSize(settings.pngDir + "/001-C.TGA-targa.png", w, h));
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 480);
  capture.reset();
}

// The two-second wait after an error shows the text screen with the error
// line: headless runs keep it as the file's capture.
TEST(PngCapture, SavesTheTextScreenOfAnErrorsWait) {
  TestMachine tm;
  tm.WriteFile("BROKEN.PCX", CorpusBytes("pcx/pil-01r_00.pcx"));  // refused once the palette is sought
  frontend::ScreenSettings settings;
  settings.pngDir = (tm.dir() / "shots").string();
  auto capture = frontend::AttachScreens(tm.m(), settings);
  EXPECT_EQ(RunViewer({"BROKEN.PCX", "/T0"}), 18);
  ASSERT_NE(tm.transcript().find("ERROR -7 VIEWING IMAGE FILE BROKEN.PCX"), std::string::npos);
  int w = 0, h = 0;
  EXPECT_TRUE(PngSize(settings.pngDir + "/001-BROKEN.PCX.png", w, h));
  EXPECT_EQ(w, 720);
  EXPECT_EQ(h, 400);
  capture.reset();
}

}  // namespace
