#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/image_buffer.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "readers/bmp.h"
#include "readers/frame.h"
#include "readers/pcx.h"
#include "support/bytes.h"
#include "support/reader_fixture.h"
#include "support/test_machine.h"

namespace {

// A BMP file: file header, information header of `headerSize` bytes (12 is
// the short form), palette entries (blue, green, red), then the pixel rows
// as given. The pixel offset field points at the rows unless set.
struct BmpFile {
  uint32_t headerSize = 40;
  int32_t width = 1, height = 1;
  uint16_t bpp = 8;
  uint32_t compression = 0, coloursUsed = 0;
  std::vector<uint32_t> palette;  // 0xRRGGBB
  std::string extra;              // between palette and pixels
  std::string pixels;
  int64_t pixelOffset = -1;

  std::string Bytes() const {
    std::string info;
    if (headerSize == 12) {
      info = Le(12, 4) + Le(uint16_t(width), 2) + Le(uint16_t(height), 2) + Le(1, 2) + Le(bpp, 2);
    } else {
      info = Le(headerSize, 4) + Le(uint32_t(width), 4) + Le(uint32_t(height), 4) + Le(1, 2) + Le(bpp, 2) +
             Le(compression, 4) + Le(0, 4) + Le(2835, 4) + Le(2835, 4) + Le(coloursUsed, 4) + Le(0, 4);
      info.resize(headerSize, '\0');
    }
    std::string pal;
    for (uint32_t c : palette) {
      pal += char(c & 0xFF);
      pal += char((c >> 8) & 0xFF);
      pal += char(c >> 16);
      if (headerSize != 12) pal += '\0';
    }
    const uint32_t offset = pixelOffset >= 0 ? uint32_t(pixelOffset) : uint32_t(14 + info.size() + pal.size() + extra.size());
    std::string body = info + pal + extra + pixels;
    return "BM" + Le(uint32_t(14 + body.size()), 4) + Le(0, 4) + Le(offset, 4) + body;
  }
};

class BmpRead : public ReaderFixture {
 protected:
  StatusCode Read(const std::string& bytes, uint16_t request = MEM_ANY) {
    return ReadFile(ReadBmp, "T.BMP", bytes, TARGET_BUFFER, request);
  }
};

TEST_F(BmpRead, ShortHeaderOneBitRowsTurnedTopFirst) {
  BmpFile f;
  f.headerSize = 12;
  f.bpp = 1;
  f.height = 2;
  f.palette = {0x000000, 0xFF8040};
  f.pixels = Bytes({0x80, 0, 0, 0, 0x00, 0, 0, 0});  // bottom row first
  ASSERT_EQ(Read(f.Bytes()), STATUS_OK);
  EXPECT_EQ(image.bytesPerRow, 4);
  EXPECT_EQ(image.rowOrder, 2);
  EXPECT_EQ(image.blueFirst, 1);
  EXPECT_EQ(image.format, 6);
  EXPECT_EQ(image.colorCount, 2);
  EXPECT_EQ(std::vector<uint8_t>(image.palette, image.palette + 6), std::vector<uint8_t>({0, 0, 0, 255, 128, 64}));
  EXPECT_EQ(Row(0), std::vector<uint8_t>({0, 0, 0, 0}));
  EXPECT_EQ(Row(1), std::vector<uint8_t>({0x80, 0, 0, 0}));
}

TEST_F(BmpRead, TwentyFourBitRowsOfThreePixels) {
  BmpFile f;
  f.bpp = 24;
  f.width = 3;
  f.pixels = Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0});
  ASSERT_EQ(Read(f.Bytes()), STATUS_OK);
  EXPECT_EQ(image.bytesPerRow, 12);
  EXPECT_EQ(image.colorCount, 0);
  EXPECT_EQ(Row(0), std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));
}

TEST_F(BmpRead, LongHeadersPaletteCountAndPixelOffset) {
  // A 108-byte header, 16 colours used of 256, a gap before the pixels.
  BmpFile f;
  f.headerSize = 108;
  f.coloursUsed = 16;
  for (uint32_t i = 0; i < 16; ++i) f.palette.push_back(i * 0x010101);
  f.extra = "gap!";
  f.pixels = Bytes({15, 0, 0, 0});
  ASSERT_EQ(Read(f.Bytes()), STATUS_OK);
  EXPECT_EQ(image.colorCount, 16);
  EXPECT_EQ(image.palette[3 * 15], 15);
  EXPECT_EQ(Row(0), std::vector<uint8_t>({15, 0, 0, 0}));
  // Without a usable offset the pixels follow the palette.
  f.extra.clear();
  f.pixelOffset = 0;
  ASSERT_EQ(Read(f.Bytes()), STATUS_OK);
  EXPECT_EQ(Row(0), std::vector<uint8_t>({15, 0, 0, 0}));
}

TEST_F(BmpRead, NegativeHeightIsTopRowFirst) {
  BmpFile f;
  f.height = -2;
  f.palette = std::vector<uint32_t>(256, 0);
  f.pixels = Bytes({1, 0, 0, 0, 2, 0, 0, 0});
  ASSERT_EQ(Read(f.Bytes()), STATUS_OK);
  EXPECT_EQ(image.height, 2);
  EXPECT_EQ(Row(0), std::vector<uint8_t>({1, 0, 0, 0}));
  EXPECT_EQ(Row(1), std::vector<uint8_t>({2, 0, 0, 0}));
}

TEST_F(BmpRead, ShortPixelDataLeavesZeros) {
  BmpFile f;
  f.width = 4;
  f.height = 2;
  f.palette = std::vector<uint32_t>(256, 0);
  f.pixels = Bytes({1, 2, 3, 4, 5});
  ASSERT_EQ(Read(f.Bytes()), STATUS_OK);
  EXPECT_EQ(Row(1), std::vector<uint8_t>({1, 2, 3, 4}));
  EXPECT_EQ(Row(0), std::vector<uint8_t>({5, 0, 0, 0}));
}

TEST_F(BmpRead, DeepPixelsBecomeTwentyFourBits) {
  struct Case {
    const char* name;
    uint16_t bpp;
    uint32_t compression;
    std::string masks;
    std::string pixel;
    std::vector<uint8_t> bgr;
  };
  const Case cases[] = {
      {"5-5-5", 16, 0, "", Le(0x7C00 | 0x0010, 2), {16 * 255 / 31, 0, 0xFF}},
      {"5-6-5", 16, 3, Le(0xF800, 4) + Le(0x07E0, 4) + Le(0x001F, 4), Le(0x07E0, 2), {0, 0xFF, 0}},
      {"32", 32, 0, "", Bytes({1, 2, 3, 4}), {1, 2, 3}},
      {"32 bit fields", 32, 3, Le(0xFF, 4) + Le(0xFF00, 4) + Le(0xFF0000, 4), Bytes({1, 2, 3, 4}), {3, 2, 1}},
  };
  for (const Case& c : cases) {
    BmpFile f;
    f.bpp = c.bpp;
    f.compression = c.compression;
    f.extra = c.masks;
    f.pixels = c.pixel;
    f.pixels.resize(4, '\0');
    ASSERT_EQ(Read(f.Bytes()), STATUS_OK) << c.name;
    EXPECT_EQ(image.bitsPerPixel, 24) << c.name;
    std::vector<uint8_t> row = Row(0);
    EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 3), c.bgr) << c.name;
  }
}

TEST_F(BmpRead, RunLengthRows) {
  // RLE8, width 6, 3 rows: a run, an absolute run with its pad byte, end of
  // line; a delta of 2 right and 1 down into the last row; end of bitmap.
  BmpFile f;
  f.width = 6;
  f.height = 3;
  f.compression = 1;
  f.palette = std::vector<uint32_t>(256, 0);
  f.pixels = Bytes({3, 9, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 2, 1, 2, 7, 0, 1});
  ASSERT_EQ(Read(f.Bytes()), STATUS_OK);
  EXPECT_EQ(Row(2), std::vector<uint8_t>({9, 9, 9, 1, 2, 3, 0, 0}));
  EXPECT_EQ(Row(1), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(Row(0), std::vector<uint8_t>({0, 0, 7, 7, 0, 0, 0, 0}));

  // RLE4: runs alternate their two indices; runs past the row are cut.
  f.bpp = 4;
  f.compression = 2;
  f.height = 2;
  f.palette = std::vector<uint32_t>(16, 0);
  f.pixels = Bytes({5, 0x12, 0, 0, 40, 0x34, 0, 1});
  ASSERT_EQ(Read(f.Bytes()), STATUS_OK);
  EXPECT_EQ(Row(1), std::vector<uint8_t>({0x12, 0x12, 0x10, 0}));
  EXPECT_EQ(Row(0), std::vector<uint8_t>({0x34, 0x34, 0x34, 0}));
}

TEST_F(BmpRead, DamagedRunLengthDataEndsWithTheRowsItHolds) {
  BmpFile f;
  f.width = 5;
  f.height = 4;
  f.compression = 1;
  f.palette = std::vector<uint32_t>(256, 0);
  // An absolute run longer than the row and than the data that is left.
  f.pixels = Bytes({0, 200, 1, 2, 3, 4, 5, 6, 0, 2, 255, 255, 4});
  ASSERT_EQ(Read(f.Bytes()), STATUS_OK);
  EXPECT_EQ(Row(3), std::vector<uint8_t>({1, 2, 3, 4, 5, 0, 0, 0}));
  for (int16_t r = 0; r < 3; ++r) EXPECT_EQ(Row(r), std::vector<uint8_t>(8, 0)) << r;
  // A delta far below the image leaves the rest blank.
  f.pixels = Bytes({2, 6, 0, 2, 255, 255, 3, 3});
  ASSERT_EQ(Read(f.Bytes()), STATUS_OK);
  EXPECT_EQ(Row(3), std::vector<uint8_t>({6, 6, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Row(2), std::vector<uint8_t>(8, 0));
}

TEST_F(BmpRead, UnusableFilesAreRefused) {
  auto with = [](auto change) {
    BmpFile f;
    f.palette = std::vector<uint32_t>(256, 0);
    f.pixels = Bytes({1, 0, 0, 0});
    change(f);
    return f.Bytes();
  };
  struct Case {
    const char* name;
    std::string bytes;
    StatusCode code;
  };
  const Case cases[] = {
      {"signature", "BN" + with([](BmpFile&) {}).substr(2), STATUS_BAD_FORMAT},
      {"short", with([](BmpFile&) {}).substr(0, 20), STATUS_BAD_FORMAT},
      {"short Windows header", with([](BmpFile&) {}).substr(0, 40), STATUS_BAD_FORMAT},
      {"bit count 30000", with([](BmpFile& f) { f.bpp = 30000; }), STATUS_BAD_FORMAT},
      {"bit count 0", with([](BmpFile& f) { f.bpp = 0; }), STATUS_BAD_FORMAT},
      {"width 40000", with([](BmpFile& f) { f.width = 40000; }), STATUS_BAD_FORMAT},
      {"negative width", with([](BmpFile& f) { f.width = -127; }), STATUS_BAD_FORMAT},
      {"huge height", with([](BmpFile& f) { f.height = -31616 * 4; }), STATUS_BAD_FORMAT},
      {"JPEG pixels", with([](BmpFile& f) { f.compression = 4; }), STATUS_BAD_FORMAT},
      {"PNG pixels", with([](BmpFile& f) { f.compression = 5; }), STATUS_BAD_FORMAT},
      {"RLE8 at 4 bits", with([](BmpFile& f) { f.bpp = 4, f.compression = 1; }), STATUS_BAD_FORMAT},
      {"split mask", with([](BmpFile& f) {
         f.bpp = 16, f.compression = 3, f.palette.clear();
         f.extra = Le(0xF00F, 4) + Le(0x0F0, 4) + Le(0, 4);
       }),
       STATUS_BAD_FORMAT},
      {"palette cut", with([](BmpFile& f) { f.palette.resize(100), f.pixels.clear(); }), STATUS_SHORT_READ},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.bytes), c.code) << c.name;
}

TEST_F(BmpRead, FileBackedOnlyForRowsAsStored) {
  BmpFile f;
  f.bpp = 24;
  f.width = 2;
  f.height = 2;
  f.pixels = Bytes({1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0});
  ASSERT_EQ(Read(f.Bytes(), MEM_FILE_BACKED), STATUS_OK);
  EXPECT_TRUE(image.flags & IB_FILE_BACKED);
  EXPECT_EQ(image.sourceStride, 8);
  // Stored rows are the file's: bottom row first.
  EXPECT_EQ(image.rowOrder, 0);
  EXPECT_EQ(Row(0), std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 0, 0}));
  EXPECT_EQ(Row(1), std::vector<uint8_t>({7, 8, 9, 10, 11, 12, 0, 0}));
  FreeImageStorage(image);

  BmpFile low;
  low.palette = std::vector<uint32_t>(256, 0);
  low.pixels = Bytes({1, 0, 0, 0});
  EXPECT_EQ(Read(low.Bytes(), MEM_FILE_BACKED), STATUS_NOT_IN_SOURCE);
  EXPECT_EQ(platform::OpenFileCount(), files_);
}

}  // namespace
