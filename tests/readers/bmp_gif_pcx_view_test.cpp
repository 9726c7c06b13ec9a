// PCX, BMP and GIF files through the screen views, read back from the card.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "display/vga/display_state.h"
#include "display/vga/screen_fixture.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "readers/gif.h"
#include "readers/gif_fixture.h"
#include "support/bytes.h"
#include "support/test_machine.h"
#include "viewer/view_raster.h"

namespace {

// Index i is red (4), green (2), blue (1) fully on or off; colours 1 to 7 in
// blocks of `block` pixels.
int BlockColour(int x, int y, int block) { return 1 + (x / block + y / block) % 7; }
uint8_t Channel(int colour, int bit) { return (colour & bit) ? 255 : 0; }

// One plane row, run-length coded: bytes of 0xC0 and above as runs of one.
std::string RunRow(const std::vector<uint8_t>& bytes) {
  std::string s;
  for (uint8_t b : bytes) {
    if (b >= 0xC0) s += char(0xC1);
    s += char(b);
  }
  return s;
}

std::string PcxHeader(uint16_t w, uint16_t h, uint8_t bits, uint8_t planes) {
  std::string s(128, '\0');
  s[0] = 10, s[1] = 5, s[2] = 1, s[3] = char(bits);
  s.replace(8, 2, Le(w - 1, 2));
  s.replace(10, 2, Le(h - 1, 2));
  s[65] = char(planes);
  s.replace(66, 2, Le(w, 2));
  return s;
}

std::string BlocksPcx8(uint16_t w, uint16_t h, int block) {
  std::string s = PcxHeader(w, h, 8, 1);
  for (int y = 0; y < h; ++y) {
    std::vector<uint8_t> row(w);
    for (int x = 0; x < w; ++x) row[size_t(x)] = uint8_t(BlockColour(x, y, block));
    s += RunRow(row);
  }
  s += char(12);
  for (int i = 0; i < 256; ++i) s += char(Channel(i, 4)), s += char(Channel(i, 2)), s += char(Channel(i, 1));
  return s;
}

std::string BlocksPcx24(uint16_t w, uint16_t h, int block) {
  std::string s = PcxHeader(w, h, 8, 3);
  for (int y = 0; y < h; ++y)
    for (int bit : {4, 2, 1}) {
      std::vector<uint8_t> plane(w);
      for (int x = 0; x < w; ++x) plane[size_t(x)] = Channel(BlockColour(x, y, block), bit);
      s += RunRow(plane);
    }
  return s;
}

std::string BlocksBmp8(uint16_t w, uint16_t h, int block) {
  std::string pal;
  for (int i = 0; i < 256; ++i) pal += char(Channel(i, 1)), pal += char(Channel(i, 2)), pal += char(Channel(i, 4)), pal += '\0';
  std::string rows;
  const int stride = (w + 3) / 4 * 4;
  for (int y = h - 1; y >= 0; --y) {
    std::string row(size_t(stride), '\0');
    for (int x = 0; x < w; ++x) row[size_t(x)] = char(BlockColour(x, y, block));
    rows += row;
  }
  std::string info = Le(40, 4) + Le(w, 4) + Le(h, 4) + Le(1, 2) + Le(8, 2) + std::string(24, '\0');
  return "BM" + Le(uint32_t(54 + pal.size() + rows.size()), 4) + Le(0, 4) + Le(uint32_t(54 + pal.size()), 4) + info +
         pal + rows;
}

std::string BlocksGif(uint16_t w, uint16_t h, int block, bool interlaced) {
  GifParts g;
  g.width = w;
  g.height = h;
  g.interlaced = interlaced;
  for (int i = 0; i < 256; ++i) g.global.insert(g.global.end(), {Channel(i, 4), Channel(i, 2), Channel(i, 1)});
  std::vector<uint8_t> pixels;
  std::vector<int> order;
  uint8_t pass = 0;
  for (int32_t y = 0; y < h; y = NextGifRow(y, pass, h, interlaced)) order.push_back(y);
  for (int y : order)
    for (int x = 0; x < w; ++x) pixels.push_back(uint8_t(BlockColour(x, y, block)));
  g.data = LiteralStream(8, pixels);
  return g.Bytes();
}

class RasterView : public ::testing::Test {
 protected:
  void Use(const std::string& settings) {
    tm.reset();  // the old machine stops being the current one first
    tm = std::make_unique<TestMachine>(settings);
    display = DisplayState{};
    blocks = platform::FarLiveBlocks();
    files = platform::OpenFileCount();
  }
  void TearDown() override {
    EXPECT_EQ(platform::FarLiveBlocks(), blocks);
    EXPECT_EQ(platform::OpenFileCount(), files);
  }
  machine::Picture Screen() { return tm->m().video->ScanOut(); }
  // Pixels of a w x h picture at the screen's bottom left that show another colour.
  int Wrong(int w, int h, int block) {
    machine::Picture pic = Screen();
    int wrong = 0;
    for (int y = 0; y < h; y += 3)
      for (int x = 0; x < w; x += 3)
        if (ScreenChannels(pic, x, pic.height - h + y) != BlockColour(x, y, block)) ++wrong;
    return wrong;
  }

  std::unique_ptr<TestMachine> tm;
  size_t blocks = 0, files = 0;
  DisplayState display;
  ReaderState readers;
  ViewContext context{display, readers};
};

TEST_F(RasterView, LargerEightBitPcxIsLoadedAndSqueezed) {
  Use("card=et4000,hicolor=no");
  tm->WriteFile("PIC.PCX", BlocksPcx8(800, 600, 100));
  ASSERT_EQ(ViewPcxScreen(context, "PIC.PCX", 0, 0, 0, 0), STATUS_OK);
  machine::Picture pic = Screen();
  ASSERT_EQ(pic.width, 640);
  ASSERT_EQ(pic.height, 480);
  for (int by = 0; by < 6; ++by)
    for (int bx = 0; bx < 8; ++bx)
      EXPECT_EQ(ScreenChannels(pic, 40 + 80 * bx, 40 + 80 * by), BlockColour(bx * 100, by * 100, 100)) << bx << by;
}

TEST_F(RasterView, TwentyFourBitPcxIsReducedEvenOnAHighColourCard) {
  Use("card=et4000,hicolor=yes");
  tm->WriteFile("PIC.PCX", BlocksPcx24(300, 200, 20));
  // Loaded and reduced: its colours come through a palette in any mode.
  ASSERT_EQ(ViewPcxScreen(context, "PIC.PCX", 0, 0, 0, 0), STATUS_OK);
  EXPECT_EQ(Wrong(300, 200, 20), 0);
}

TEST_F(RasterView, BmpShowsItsTopRowAtTheTop) {
  Use("card=et4000,hicolor=no");
  tm->WriteFile("PIC.BMP", BlocksBmp8(300, 200, 20));
  ASSERT_EQ(ViewBmpScreen(context, "PIC.BMP", 0, 0, 0, 0), STATUS_OK);
  EXPECT_EQ(Wrong(300, 200, 20), 0);
}

TEST_F(RasterView, GifRowsReachTheScreenInterlacedOrNot) {
  for (bool interlaced : {false, true}) {
    Use("card=et4000,hicolor=no");
    tm->WriteFile("PIC.GIF", BlocksGif(300, 203, 20, interlaced));
    ASSERT_EQ(ViewGifScreen(context, "PIC.GIF", 0, 0, 0, 0), STATUS_OK) << interlaced;
    EXPECT_EQ(Wrong(300, 203, 20), 0) << interlaced;
    TearDown();
  }
}

}  // namespace
