#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "display/vga/display_state.h"
#include "display/vga/screen_output.h"
#include "display/vga/video_modes.h"
#include "display/vga/screen_fixture.h"
#include "image/image_buffer.h"
#include "platform/memory.h"
#include "support/test_machine.h"

namespace {

int Marks(const uint8_t* table) { return std::accumulate(table, table + 256, 0); }

TEST(BuildStepTable, SpreadsTheMarksEvenly) {
  uint8_t t[256];
  // Half of the positions (the rounding of the
  // 65280 / n step moves the second half's marks to odd positions).
  BuildStepTable(128, t);
  EXPECT_EQ(Marks(t), 128);
  for (int k = 0; k <= 128; k += 2) EXPECT_EQ(t[k], 1) << k;
  BuildStepTable(1, t);
  EXPECT_EQ(t[0], 1);
  EXPECT_EQ(Marks(t), 1);
  BuildStepTable(0, t);
  EXPECT_EQ(Marks(t), 0);
  BuildStepTable(160, t);
  EXPECT_EQ(Marks(t), 160);
  BuildStepTable(256, t);  // one more than the fraction can be: stays in the table
  EXPECT_GE(Marks(t), 250);
}

TEST(PrepareScaleTables, WholeStepsAndFractions) {
  ScaleTables s;
  ASSERT_EQ(PrepareScaleTables(s, 1024, 300, 640, 640), STATUS_OK);
  EXPECT_EQ(s.columnStep, 0);
  EXPECT_EQ(Marks(s.columnTable), 160);
  // 300 to 640: 639 produced, each doubled and 33 of 256 tripled (84 is not above 150).
  EXPECT_EQ(s.rowStep, 2);
  EXPECT_EQ(Marks(s.rowTable), 33);
}

// An image in storage, pixel(x, y) in display order (top row first).
class ScreenTest : public ::testing::Test {
 protected:
  void Use(const char* settings) {
    tm.reset();  // the old machine stops being the current one first
    tm = std::make_unique<TestMachine>(settings);
    blocks = platform::FarLiveBlocks();
  }
  void Make(int16_t w, int16_t h, int16_t bpp, std::function<void(uint8_t* row, int y)> fill) {
    InitImageBuffer(image, w, h, bpp);
    image.format = 4;
    std::vector<uint8_t> pal = IndexPalette();
    std::memcpy(image.palette, pal.data(), 768);
    ASSERT_EQ(AllocImageStorage(image, MEM_ANY), STATUS_OK);
    std::vector<uint8_t> row(size_t(image.bytesPerRow));
    for (int y = 0; y < h; ++y) {
      std::fill(row.begin(), row.end(), 0);
      fill(row.data(), y);
      ASSERT_EQ(PutImageRow(image, row.data(), int16_t(y), uint16_t(row.size())), image.bytesPerRow);
    }
  }
  machine::Picture Screen() { return tm->m().video->ScanOut(); }
  void TearDown() override {
    FreeImageStorage(image);
    EXPECT_EQ(platform::FarLiveBlocks(), blocks);
  }

  std::unique_ptr<TestMachine> tm = std::make_unique<TestMachine>("card=et4000,hicolor=no");
  size_t blocks = platform::FarLiveBlocks();
  DisplayState display;
  ImageBuffer image{};
};

TEST_F(ScreenTest, SmallImageSitsInTheBottomLeftCorner) {
  Make(320, 200, 8, [](uint8_t* row, int y) {
    for (int x = 0; x < 320; ++x) row[x] = uint8_t(1 + (x + y) % 255);
  });
  for (int16_t posY : {0, 20}) {
    image.posY = posY;
    ASSERT_EQ(ShowImageBuffer(display, image, 0, 0), STATUS_OK);
    machine::Picture pic = Screen();
    ASSERT_EQ(pic.width, 640);
    ASSERT_EQ(pic.height, 480);
    const int top = 280 - posY;
    EXPECT_EQ(ScreenIndex(pic, 0, top), 1) << posY;
    EXPECT_EQ(ScreenIndex(pic, 319, top + 199), 1 + (319 + 199) % 255) << posY;
    EXPECT_EQ(ScreenIndex(pic, 100, top + 50), 1 + 150) << posY;
    EXPECT_EQ(ScreenIndex(pic, 320, top), 0) << posY;
    EXPECT_EQ(ScreenIndex(pic, 0, top - 1), 0) << posY;
  }
}

// The rows follow the mode the screen shows, also where that mode's class
// differs from the one asked for (Video Seven tops out at 800 x 600, the
// Everex 640 x 350 request gets 640 x 400).
TEST_F(ScreenTest, RowsFollowTheModeOnTheScreen) {
  struct Case {
    const char* card;
    VideoMode mode;
    int width, height;
  } cases[] = {{"card=video7,hicolor=no", VIDEO_1024x768, 800, 600},
               {"card=everex,hicolor=no", VIDEO_640x350, 640, 400},
               {"card=ati,hicolor=no", VIDEO_640x350, 640, 400},
               {"card=paradise,hicolor=no", VIDEO_1024x768, 800, 600},
               {"card=et4000,hicolor=no", VIDEO_800x600, 800, 600}};
  for (const Case& c : cases) {
    FreeImageStorage(image);
    Use(c.card);
    display = DisplayState{};
    display.currentVideoMode = c.mode;
    Make(100, 50, 8, [](uint8_t* row, int y) {
      for (int x = 0; x < 100; ++x) row[x] = uint8_t(1 + (x + y) % 200);
    });
    ASSERT_EQ(ShowImageBuffer(display, image, 0, 0), STATUS_OK) << c.card;
    machine::Picture pic = Screen();
    ASSERT_EQ(pic.width, c.width) << c.card;
    ASSERT_EQ(pic.height, c.height) << c.card;
    int wrong = 0;
    for (int y = 0; y < 50; y += 2)
      for (int x = 0; x < 100; x += 3)
        if (ScreenIndex(pic, x, c.height - 50 + y) != 1 + (x + y) % 200) ++wrong;
    EXPECT_EQ(wrong, 0) << c.card;
  }
}

TEST_F(ScreenTest, FullHeightImageLiftedKeepsItsBottomRows) {
  Make(640, 480, 8, [](uint8_t* row, int y) { std::memset(row, 1 + y % 200, 640); });
  image.posY = 20;
  ASSERT_EQ(ShowImageBuffer(display, image, 0, 0), STATUS_OK);
  machine::Picture pic = Screen();
  EXPECT_EQ(ScreenIndex(pic, 5, 459), 1 + 479 % 200);
  EXPECT_EQ(ScreenIndex(pic, 5, 0), 1 + 20);
  EXPECT_EQ(ScreenIndex(pic, 5, 460), 0);
}

TEST_F(ScreenTest, OneBitRowsExpandWholeBytes) {
  Make(100, 1, 1, [](uint8_t* row, int) { std::memset(row, 0xFF, 13); });
  ASSERT_EQ(ShowImageBuffer(display, image, 0, 0), STATUS_OK);
  machine::Picture pic = Screen();
  EXPECT_EQ(ScreenIndex(pic, 0, 479), 1);
  EXPECT_EQ(ScreenIndex(pic, 103, 479), 1);
  EXPECT_EQ(ScreenIndex(pic, 104, 479), 0);
}

TEST_F(ScreenTest, RowsLeftOfTheScreenStartInsideTheImage) {
  Make(10, 1, 8, [](uint8_t* row, int) {
    for (int x = 0; x < 10; ++x) row[x] = uint8_t(10 + x);
  });
  image.posX = -4;
  ASSERT_EQ(ShowImageBuffer(display, image, 0, 0), STATUS_OK);
  machine::Picture pic = Screen();
  EXPECT_EQ(ScreenIndex(pic, 0, 479), 14);
  EXPECT_EQ(ScreenIndex(pic, 5, 479), 19);
  EXPECT_EQ(ScreenIndex(pic, 6, 479), 0);
}

TEST_F(ScreenTest, DeepImageNeedsAHighColourMode) {
  Make(2, 1, 24, [](uint8_t* row, int) { row[0] = 0xFF; });
  EXPECT_EQ(ShowImageBuffer(display, image, 0, 0), STATUS_NO_DEEP_MODE);
}

TEST_F(ScreenTest, TrueColourOnTheHighColourScreen) {
  Use("card=et4000,hicolor=yes");
  Make(2, 1, 24, [](uint8_t* row, int) {
    row[0] = 0xFF;  // FF 00 00, then 00 FF 00
    row[4] = 0xFF;
  });
  for (uint8_t blueFirst : {1, 0}) {
    image.blueFirst = blueFirst;
    ASSERT_EQ(ShowImageBuffer(display, image, 0, 0), STATUS_OK);
    EXPECT_EQ(display.screenBitsPerPixel, 16);
    machine::Picture pic = Screen();
    ASSERT_EQ(pic.width, 640);
    EXPECT_EQ(ScreenChannels(pic, 0, 479), blueFirst ? 1 : 4);
    EXPECT_EQ(ScreenChannels(pic, 1, 479), 2);
    EXPECT_EQ(ScreenChannels(pic, 2, 479), 0);
  }
}

TEST_F(ScreenTest, PaletteImageOnTheHighColourScreen) {
  Use("card=et4000,hicolor=yes");
  Make(3, 1, 8, [](uint8_t* row, int) {
    row[0] = 1;
    row[1] = 2;
    row[2] = 3;
  });
  std::memset(image.palette, 0, 768);
  image.palette[3] = 255;      // 1: red
  image.palette[3 * 2 + 1] = 255;  // 2: green
  image.palette[3 * 3 + 2] = 255;  // 3: blue
  ASSERT_EQ(ShowImageBuffer(display, image, 0, 0), STATUS_OK);
  machine::Picture pic = Screen();
  EXPECT_EQ(ScreenChannels(pic, 0, 479), 4);
  EXPECT_EQ(ScreenChannels(pic, 1, 479), 2);
  EXPECT_EQ(ScreenChannels(pic, 2, 479), 1);
}

// Source line of each output line when `from` is scaled to `produced`:
// whole copies each, plus one where the step table marks; the lines below
// `produced` up to `to` repeat the last source line that is used.
std::vector<int> SourceOf(int from, int produced, int to, int whole, int fraction) {
  uint8_t t[256];
  BuildStepTable(uint16_t(fraction), t);
  std::vector<int> map;
  int last = 0;
  for (int l = 0; l < from; ++l) {
    if (whole + t[l % 256] > 0) last = l;
    for (int c = 0; c < whole + t[l % 256] && int(map.size()) < produced; ++c) map.push_back(l);
  }
  while (int(map.size()) < to) map.push_back(last);
  return map;
}

TEST_F(ScreenTest, LargeImageIsSqueezedToTheMode) {
  // 800 x 600 into 640 x 480: 637 columns and 478 rows are produced (the
  // 1/256 steps fall a little short), nothing whole, 204 of every 256 kept.
  Make(800, 600, 8, [](uint8_t* row, int y) {
    for (int x = 0; x < 800; ++x) row[x] = uint8_t((x * 7 + y * 13) % 256);
  });
  ASSERT_EQ(ShowImageBuffer(display, image, 640, 480), STATUS_OK);
  machine::Picture pic = Screen();
  std::vector<int> columns = SourceOf(800, 637, 637, 0, 204), rows = SourceOf(600, 478, 480, 0, 204);
  ASSERT_EQ(columns.size(), 637u);
  int wrong = 0;
  for (int Y = 0; Y < 480; Y += 7)
    for (int X = 0; X < 640; X += 3) {
      int expected = X < 637 ? (columns[X] * 7 + rows[Y] * 13) % 256 : 0;
      if (ScreenIndex(pic, X, Y) != expected) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

// A photo's height into 480 lines: the 1/256 row step writes 468 lines for
// 3000 or 6000 rows, and the last row it takes (near the picture's bottom)
// fills the 12 lines below, as the period program showed such pictures.
TEST_F(ScreenTest, APhotosHeightRepeatsOneRowOverTheLastScreenLines) {
  for (const auto& [height, produced] : {std::pair{3000, 468}, std::pair{6000, 468}, std::pair{3024, 472}}) {
    SCOPED_TRACE(height);
    FreeImageStorage(image);
    Make(640, int16_t(height), 8, [](uint8_t* row, int y) {
      for (int x = 0; x < 640; ++x) row[x] = uint8_t((y * 37 + x) % 256);
    });
    ASSERT_EQ(ShowImageBuffer(display, image, 640, 480), STATUS_OK);
    machine::Picture pic = Screen();
    auto line = [&](int Y) {
      std::vector<int> v;
      for (int X = 0; X < 640; X += 5) v.push_back(ScreenIndex(pic, X, Y));
      return v;
    };
    for (int Y = 1; Y < produced; ++Y) ASSERT_NE(line(Y), line(Y - 1)) << Y;
    ASSERT_NE(line(produced), line(produced - 1));
    for (int Y = produced + 1; Y < 480; ++Y) ASSERT_EQ(line(Y), line(produced)) << Y;
  }
}

TEST_F(ScreenTest, SmallImageStretchedByWholeSteps) {
  // 300 x 100 to 640 x 480: 639 columns, each doubled and 33 of 256 tripled;
  // 479 rows, 4 each and 202 of 256 a fifth time; the last row fills line 479.
  Make(300, 100, 8, [](uint8_t* row, int y) {
    for (int x = 0; x < 300; ++x) row[x] = uint8_t((x + 3 * y) % 256);
  });
  ASSERT_EQ(ShowImageBuffer(display, image, 640, 480), STATUS_OK);
  machine::Picture pic = Screen();
  std::vector<int> columns = SourceOf(300, 639, 639, 2, 33), rows = SourceOf(100, 479, 480, 4, 202);
  ASSERT_EQ(columns.size(), 639u);
  int wrong = 0;
  for (int Y = 0; Y < 480; Y += 5)
    for (int X = 0; X < 640; X += 3) {
      int expected = X < 639 ? (columns[X] + 3 * rows[Y]) % 256 : 0;
      if (ScreenIndex(pic, X, Y) != expected) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(ScreenIndex(pic, 0, 479), (3 * 99) % 256);
}

// Palette images of 4 bits on both kinds of screen, and squeezed.
TEST_F(ScreenTest, FourBitRows) {
  for (const char* card : {"card=et4000,hicolor=no", "card=et4000,hicolor=yes"}) {
    FreeImageStorage(image);
    Use(card);
    display = DisplayState{};
    // 1280 pixels of colours 1..7 in runs of 2, halved to 640.
    Make(1280, 2, 4, [](uint8_t* row, int) {
      for (int x = 0; x < 1280; x += 2) row[x / 2] = uint8_t(((1 + (x / 2) % 7) << 4) | (1 + (x / 2) % 7));
    });
    std::memset(image.palette, 0, 768);
    for (int i = 0; i < 8; ++i) {
      image.palette[3 * i] = (i & 4) ? 255 : 0;
      image.palette[3 * i + 1] = (i & 2) ? 255 : 0;
      image.palette[3 * i + 2] = (i & 1) ? 255 : 0;
    }
    ASSERT_EQ(ShowImageBuffer(display, image, 640, 2), STATUS_OK) << card;
    machine::Picture pic = Screen();
    std::vector<int> columns = SourceOf(1280, 640, 640, 0, 128);
    int wrong = 0;
    for (int X = 0; X < 640; ++X)
      if (ScreenChannels(pic, X, 479) != 1 + (columns[X] / 2) % 7) ++wrong;
    EXPECT_EQ(wrong, 0) << card;
  }
}

TEST_F(ScreenTest, ThirtyTwoBitRowsSqueezedOnTheHighColourScreen) {
  Use("card=et4000,hicolor=yes");
  Make(1280, 4, 32, [](uint8_t* row, int) {
    for (int x = 0; x < 1280; ++x) {
      int c = 1 + (x / 2) % 7;  // blue, green, red, alpha
      row[4 * x] = (c & 1) ? 255 : 0;
      row[4 * x + 1] = (c & 2) ? 255 : 0;
      row[4 * x + 2] = (c & 4) ? 255 : 0;
      row[4 * x + 3] = 0x80;
    }
  });
  image.blueFirst = 1;
  ASSERT_EQ(ShowImageBuffer(display, image, 640, 4), STATUS_OK);
  machine::Picture pic = Screen();
  std::vector<int> columns = SourceOf(1280, 640, 640, 0, 128);
  int wrong = 0;
  for (int X = 0; X < 640; ++X)
    if (ScreenChannels(pic, X, 479) != 1 + (columns[X] / 2) % 7) ++wrong;
  EXPECT_EQ(wrong, 0);
}

}  // namespace
