// TIFF files shown by the viewer's screen entry point, read back from the card.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "display/vga/display_state.h"
#include "display/vga/screen_fixture.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "readers/tiff_codec.h"
#include "readers/tiff_fixture.h"
#include "support/test_machine.h"
#include "viewer/view_raster.h"

namespace {

// Colours 1 to 7 (4 red, 2 green, 1 blue) in blocks of 20 pixels.
int Block(int x, int y) { return 1 + (x / 20 + y / 20) % 7; }

class TiffView : public ::testing::Test {
 protected:
  void Use(const std::string& settings) {
    tm.reset();  // one machine at a time: the old one lets go of the platform
    tm = std::make_unique<TestMachine>(settings);
    blocks = platform::FarLiveBlocks();
    files = platform::OpenFileCount();
  }
  void TearDown() override {
    EXPECT_EQ(platform::FarLiveBlocks(), blocks);
    EXPECT_EQ(platform::OpenFileCount(), files);
  }
  StatusCode View(const std::string& bytes) {
    tm->WriteFile("PIC.TIF", bytes);
    return ViewTiffScreen(context, "PIC.TIF", 0, 0, 0, 0);
  }
  machine::Picture Screen() { return tm->m().video->ScanOut(); }

  std::unique_ptr<TestMachine> tm;
  size_t blocks = 0, files = 0;
  DisplayState display;
  ReaderState readers;
  ViewContext context{display, readers};
};

// A 300 x 200 RGB picture of blocks, as LZW with the predictor or PackBits.
std::string RgbBlocks(uint16_t compression) {
  const uint32_t w = 300, h = 200, rps = 16;
  TiffFixture f = TiffFixture::Image(w, h, {8, 8, 8}, 2).Short(259, compression).Short(278, rps);
  if (compression == 5) f.Short(317, 2);
  for (uint32_t k = 0; k < h; k += rps) {
    std::vector<uint8_t> data;
    for (uint32_t y = k; y < std::min(h, k + rps); ++y) {
      std::vector<uint8_t> row;
      for (uint32_t x = 0; x < w; ++x) {
        const int c = Block(int(x), int(y));
        row.push_back(c & 4 ? 255 : 0);
        row.push_back(c & 2 ? 255 : 0);
        row.push_back(c & 1 ? 255 : 0);
      }
      if (compression == 5) {
        for (size_t i = row.size(); i-- > 3;) row[i] = uint8_t(row[i] - row[i - 3]);
        data.insert(data.end(), row.begin(), row.end());
      } else {
        // Literal packets of at most 128 bytes.
        for (size_t i = 0; i < row.size(); i += 128) {
          const size_t n = std::min<size_t>(128, row.size() - i);
          data.push_back(uint8_t(n - 1));
          data.insert(data.end(), row.begin() + long(i), row.begin() + long(i + n));
        }
      }
    }
    f.strips.push_back(compression == 5 ? Bytes(EncodeTiffLzw(data)) : Bytes(data));
  }
  return f.Build();
}

TEST_F(TiffView, TrueColourOnAHighColourCardIsShownInFifteenBits) {
  for (uint16_t compression : {5, 32773}) {
    Use("card=et4000,hicolor=yes");
    display = DisplayState{};
    ASSERT_EQ(View(RgbBlocks(compression)), STATUS_OK) << compression;
    EXPECT_EQ(display.screenBitsPerPixel, 16);
    machine::Picture pic = Screen();
    ASSERT_EQ(pic.width, 640);
    ASSERT_EQ(pic.height, 480);
    int wrong = 0;
    for (int y = 0; y < 200; y += 3)
      for (int x = 0; x < 300; x += 3)
        if (ScreenChannels(pic, x, 280 + y) != Block(x, y)) ++wrong;
    EXPECT_EQ(wrong, 0) << compression;
  }
}

TEST_F(TiffView, BilevelFaxOnA256ColourScreen) {
  Use("card=et4000,hicolor=no");
  const uint32_t w = 300, h = 200;
  std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>(w, 0));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) rows[y][x] = uint8_t((x / 25 + y / 10) % 2);
  TiffFixture f = TiffFixture::Image(w, h, {1}, 0).Short(259, 2).Short(278, 64);
  for (uint32_t k = 0; k < h; k += 64) {
    std::vector<std::vector<uint8_t>> strip(rows.begin() + k, rows.begin() + std::min(h, k + 64));
    f.strips.push_back(Bytes(EncodeFaxRows(strip)));
  }
  ASSERT_EQ(View(f.Build()), STATUS_OK);
  EXPECT_EQ(display.screenBitsPerPixel, 8);
  machine::Picture pic = Screen();
  ASSERT_EQ(pic.width, 640);
  int wrong = 0;
  for (int y = 0; y < 200; y += 3)
    for (int x = 0; x < 300; x += 3) {
      const uint8_t* c = pic.rgb.data() + (size_t(280 + y) * pic.width + x) * 3;
      // WhiteIsZero: a set bit is black.
      const int expect = rows[size_t(y)][size_t(x)] ? 0 : 7;
      if (ScreenChannels(pic, x, 280 + y) != expect || (c[0] != 0 && c[0] < 250)) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(TiffView, UnsupportedCompressionIsRefusedWithItsCode) {
  Use("card=et4000");
  TiffFixture f = TiffFixture::Image(16, 16, {1}, 0).Short(259, 34925);  // LZMA
  f.strips = {std::string(40, '\0')};
  EXPECT_EQ(View(f.Build()), STATUS_TIFF_COMPRESSION);
}

}  // namespace
