#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/image_buffer.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "readers/frame.h"
#include "readers/pcx.h"
#include "support/bytes.h"
#include "support/reader_fixture.h"
#include "support/test_machine.h"

namespace {

// A 128-byte PCX header.
struct PcxHeader {
  uint8_t manufacturer = 10, bitsPerPlane = 8, planes = 1;
  uint16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0, bytesPerLine = 1;
  uint8_t palette[48] = {};
  std::string Bytes() const {
    std::string s(128, '\0');
    auto word = [&](size_t at, uint16_t v) {
      s[at] = char(v & 0xFF);
      s[at + 1] = char(v >> 8);
    };
    s[0] = char(manufacturer);
    s[1] = 5;
    s[2] = 1;
    s[3] = char(bitsPerPlane);
    word(4, xMin);
    word(6, yMin);
    word(8, xMax);
    word(10, yMax);
    std::memcpy(&s[16], palette, 48);
    s[65] = char(planes);
    word(66, bytesPerLine);
    return s;
  }
};

std::string Trailer(uint8_t marker = 12) {
  std::string s(1, char(marker));
  for (int i = 0; i < 256; ++i) s += Bytes({i, 255 - i, i / 2});
  return s;
}

class RunRows : public ::testing::Test {
 protected:
  ~RunRows() override {
    CloseRunDecoder(decoder);
    if (file >= 0) platform::FileClose(file);
  }
  void Open(const std::string& data) {
    tm.WriteFile("R.BIN", data);
    file = platform::FileOpenRead("R.BIN");
    ASSERT_GE(file, 0);
    ASSERT_EQ(OpenRunDecoder(decoder), 1);
  }
  std::vector<uint8_t> Row(uint16_t n, uint16_t expectProduced) {
    std::vector<uint8_t> row(n, 0xAA);
    EXPECT_EQ(DecodeRunRow(decoder, row.data(), file, n), expectProduced);
    return row;
  }
  TestMachine tm{"ems=0,xms=0"};
  RunDecoder decoder;
  int16_t file = -1;
};

TEST_F(RunRows, RunsCrossRowEndsAndCountZeroWritesNothing) {
  // 0xC5 0x07 on 3-byte rows: 3 sevens, 2 owed to the next row; a 0xC0 run
  // consumes its value; a literal; a run of one 0xC1 0xC3 (a byte >= 0xC0).
  Open(Bytes({0xC5, 0x07, 0xC0, 0x99, 0x05, 0xC1, 0xC3, 0x01, 0x02}));
  EXPECT_EQ(Row(3, 3), std::vector<uint8_t>({7, 7, 7}));
  EXPECT_EQ(Row(3, 3), std::vector<uint8_t>({7, 7, 5}));
  EXPECT_EQ(Row(3, 3), std::vector<uint8_t>({0xC3, 1, 2}));
  // The file has ended: nothing produced, the row cleared.
  EXPECT_EQ(Row(3, 0), std::vector<uint8_t>({0, 0, 0}));
}

TEST_F(RunRows, DataEndingInsideARunLeavesZeros) {
  Open(Bytes({0x04, 0xC9}));
  EXPECT_EQ(Row(4, 1), std::vector<uint8_t>({4, 0, 0, 0}));
}

TEST_F(RunRows, LongRowsAcrossBufferRefills) {
  // More than the 16 KiB input buffer: literal and run bytes cross its end.
  std::string data;
  for (int i = 0; i < 12000; ++i) data += Bytes({i % 0xC0, 0xC3, i % 256});
  Open(data);
  std::vector<uint8_t> row(48000);
  ASSERT_EQ(DecodeRunRow(decoder, row.data(), file, 48000), 48000);
  for (int i = 0; i < 12000; ++i) {
    ASSERT_EQ(row[4 * i], i % 0xC0) << i;
    ASSERT_EQ(row[4 * i + 3], i % 256) << i;
  }
}

TEST(PcxLayouts, PlanesAndDepths) {
  struct Case {
    uint8_t b, q;
    int16_t bits;
    uint16_t colours;
  };
  const Case cases[] = {
      {1, 1, 1, 2},  {2, 1, 2, 4},   {4, 1, 4, 16}, {8, 1, 8, 256}, {1, 4, 4, 16}, {1, 2, 2, 4},
      {1, 3, 4, 8},  {8, 3, 24, 0},  {4, 2, 0, 256}, {2, 4, 0, 256}, {1, 8, 0, 256}, {8, 4, 0, 0},
      {2, 2, 0, 16}, {3, 1, 0, 8},   {8, 2, 0, 0},
  };
  for (const Case& c : cases) {
    PcxLayout l = PcxPixelLayout(c.b, c.q);
    EXPECT_EQ(l.bitsPerPixel, c.bits) << int(c.b) << "x" << int(c.q);
    EXPECT_EQ(l.colours, c.colours) << int(c.b) << "x" << int(c.q);
  }
}

TEST(PcxPlanes, BitsOfEachPlaneMakeThePixel) {
  // Pixel x takes bit 7 - x of each plane byte, plane p worth 2^p.
  const uint8_t planes[4] = {0xF0, 0xCC, 0xAA, 0x01};
  uint8_t out[8];
  CombineBitPlanes(planes, 4, 1, out, 8);
  // Pixels: 7 3 5 1 6 2 4 8.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>({0x73, 0x51, 0x62, 0x48}));
  EXPECT_EQ(std::vector<uint8_t>(out + 4, out + 8), std::vector<uint8_t>(4, 0));
  CombineBitPlanes(planes, 3, 1, out, 2);  // cut at the output's end
  EXPECT_EQ(std::vector<uint8_t>(out, out + 2), std::vector<uint8_t>({0x73, 0x51}));
  CombineBitPlanes(planes, 2, 1, out, 2);  // 2-bit pixels: 3 3 1 1 2 2 0 0
  EXPECT_EQ(std::vector<uint8_t>(out, out + 2), std::vector<uint8_t>({0xF5, 0xA0}));
}

class PcxRead : public ReaderFixture {
 protected:
  StatusCode Read(const std::string& bytes, uint16_t request = MEM_ANY) {
    return ReadFile(ReadPcx, "T.PCX", bytes, TARGET_BUFFER, request);
  }
};

TEST_F(PcxRead, EightBitRowsWithTheTrailerPalette) {
  PcxHeader h;
  h.xMin = 10;
  h.xMax = 12;
  h.yMin = 20;
  h.yMax = 21;
  h.bytesPerLine = 4;  // one byte of padding a row
  ASSERT_EQ(Read(h.Bytes() + Bytes({1, 2, 3, 9, 0xC4, 0xFF}) + Trailer()), STATUS_OK);
  EXPECT_EQ(image.width, 3);
  EXPECT_EQ(image.height, 2);
  EXPECT_EQ(image.bitsPerPixel, 8);
  EXPECT_EQ(image.colorCount, 256);
  EXPECT_EQ(image.rowOrder, 2);
  EXPECT_EQ(image.format, 1);
  EXPECT_EQ(image.palette[3 * 5 + 1], 250);
  EXPECT_EQ(Row(0), std::vector<uint8_t>({1, 2, 3, 9}));
  EXPECT_EQ(Row(1), std::vector<uint8_t>({0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(PcxRead, TwoColourRule) {
  struct Case {
    std::vector<uint8_t> header;  // entries 0 and 1
    std::vector<uint8_t> palette;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 255, 255, 255}},
      {{10, 20, 30, 10, 20, 30}, {10, 20, 30, 245, 235, 225}},
      {{255, 255, 255, 0, 0, 0}, {255, 255, 255, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    PcxHeader h;
    h.bitsPerPlane = 1;
    h.xMax = 7;
    std::memcpy(h.palette, c.header.data(), 6);
    ASSERT_EQ(Read(h.Bytes() + Bytes({0xA5})), STATUS_OK);
    EXPECT_EQ(image.colorCount, 2);
    EXPECT_EQ(std::vector<uint8_t>(image.palette, image.palette + 6), c.palette);
    EXPECT_EQ(Row(0), std::vector<uint8_t>({0xA5, 0, 0, 0}));
  }
}

TEST_F(PcxRead, FourPlanesOfWidth640) {
  PcxHeader h;
  h.bitsPerPlane = 1;
  h.planes = 4;
  h.xMax = 639;
  h.bytesPerLine = 80;
  for (int i = 0; i < 48; ++i) h.palette[i] = uint8_t(i);
  // Plane p is all ones for p = 0 and 3: pixels 9.
  std::string data = Bytes({0xC0 | 63, 0xFF, 0xC0 | 17, 0xFF}) + Bytes({0xC0 | 63, 0, 0xC0 | 17, 0}) +
                     Bytes({0xC0 | 63, 0, 0xC0 | 17, 0}) + Bytes({0xC0 | 63, 0xFF, 0xC0 | 17, 0xFF});
  ASSERT_EQ(Read(h.Bytes() + data), STATUS_OK);
  EXPECT_EQ(image.bitsPerPixel, 4);
  EXPECT_EQ(image.bytesPerRow, 320);
  EXPECT_EQ(image.colorCount, 16);
  EXPECT_EQ(image.palette[47], 47);
  EXPECT_EQ(Row(0), std::vector<uint8_t>(320, 0x99));
}

TEST_F(PcxRead, FewerOneBitPlanesAndThreeColourPlanes) {
  PcxHeader h;
  h.bitsPerPlane = 1;
  h.planes = 3;
  h.xMax = 7;
  // Bytes of 0xC0 and above travel as runs of one.
  ASSERT_EQ(Read(h.Bytes() + Bytes({0xC1, 0xF0, 0xC1, 0xCC, 0xAA})), STATUS_OK);
  EXPECT_EQ(image.bitsPerPixel, 4);
  EXPECT_EQ(image.colorCount, 8);
  EXPECT_EQ(Row(0), std::vector<uint8_t>({0x73, 0x51, 0x62, 0x40}));

  h.planes = 2;
  ASSERT_EQ(Read(h.Bytes() + Bytes({0xC1, 0xF0, 0xC1, 0xCC})), STATUS_OK);
  EXPECT_EQ(image.bitsPerPixel, 2);
  EXPECT_EQ(Row(0), std::vector<uint8_t>({0xF5, 0xA0, 0, 0}));

  h.bitsPerPlane = 8;
  h.planes = 3;
  h.xMax = 1;
  h.bytesPerLine = 2;
  ASSERT_EQ(Read(h.Bytes() + Bytes({1, 2, 3, 4, 5, 6})), STATUS_OK);
  EXPECT_EQ(image.bitsPerPixel, 24);
  EXPECT_EQ(image.blueFirst, 0);
  EXPECT_EQ(image.colorCount, 0);
  EXPECT_EQ(Row(0), std::vector<uint8_t>({1, 3, 5, 2, 4, 6, 0, 0}));
}

TEST_F(PcxRead, PlaneRowsLongerOrShorterThanTheStoredRow) {
  // 2 pixels, 10 bytes a line: the stored row keeps 4, the next row starts
  // after all 10.
  PcxHeader h;
  h.xMax = 1;
  h.yMax = 1;
  h.bytesPerLine = 10;
  ASSERT_EQ(Read(h.Bytes() + Bytes({0xCA, 3, 0xC2, 4, 0xC8, 5}) + Trailer()), STATUS_OK);
  EXPECT_EQ(Row(0), std::vector<uint8_t>({3, 3, 3, 3}));
  EXPECT_EQ(Row(1), std::vector<uint8_t>({4, 4, 5, 5}));
  // 8 pixels, 2 bytes a line: the rest of the row is 0.
  h.xMax = 7;
  h.yMax = 0;
  h.bytesPerLine = 2;
  ASSERT_EQ(Read(h.Bytes() + Bytes({7, 8}) + Trailer()), STATUS_OK);
  EXPECT_EQ(Row(0), std::vector<uint8_t>({7, 8, 0, 0, 0, 0, 0, 0}));
}

TEST_F(PcxRead, TruncatedDataLeavesZeroRows) {
  PcxHeader h;
  h.bitsPerPlane = 1;
  h.planes = 4;
  h.xMax = 7;
  h.yMax = 2;
  // Row 0 whole, row 1 only its first plane.
  ASSERT_EQ(Read(h.Bytes() + Bytes({0xC4, 0xFF, 0xC1, 0x01})), STATUS_OK);
  EXPECT_EQ(Row(0), std::vector<uint8_t>({0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Row(1), std::vector<uint8_t>({0, 0, 0, 0x01}));
  EXPECT_EQ(Row(2), std::vector<uint8_t>(4, 0));
}

TEST_F(PcxRead, UnusableFilesAreRefused) {
  auto header = [](auto change) {
    PcxHeader h;
    h.xMax = 3;
    h.bytesPerLine = 4;
    change(h);
    return h.Bytes();
  };
  const std::string pixels = Bytes({1, 2, 3, 4});
  struct Case {
    const char* name;
    std::string bytes;
    StatusCode code;
  };
  const Case cases[] = {
      {"manufacturer", header([](PcxHeader& h) { h.manufacturer = 11; }) + pixels + Trailer(), STATUS_BAD_FORMAT},
      {"short header", header([](PcxHeader&) {}).substr(0, 100), STATUS_BAD_FORMAT},
      {"four 2-bit planes", header([](PcxHeader& h) { h.bitsPerPlane = 2, h.planes = 4; }) + pixels + Trailer(),
       STATUS_BAD_FORMAT},
      {"two 4-bit planes", header([](PcxHeader& h) { h.bitsPerPlane = 4, h.planes = 2; }) + pixels + Trailer(),
       STATUS_BAD_FORMAT},
      {"four 8-bit planes", header([](PcxHeader& h) { h.planes = 4; }) + pixels, STATUS_BAD_FORMAT},
      {"Xmax before Xmin", header([](PcxHeader& h) { h.xMin = 5, h.xMax = 4; }) + pixels + Trailer(),
       STATUS_BAD_FORMAT},
      {"width 40000", header([](PcxHeader& h) { h.xMax = 39999; }) + pixels + Trailer(), STATUS_BAD_FORMAT},
      {"no bytes a line", header([](PcxHeader& h) { h.bytesPerLine = 0; }) + pixels + Trailer(), STATUS_BAD_FORMAT},
      {"marker not 12", header([](PcxHeader&) {}) + pixels + Trailer(13), STATUS_SHORT_READ},
      {"shorter than a palette", header([](PcxHeader&) {}) + pixels, STATUS_SEEK_FAILED},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.bytes), c.code) << c.name;
}

TEST_F(PcxRead, FileBackedRowsDecodeFromTheFile) {
  PcxHeader h;
  h.xMax = 3;
  h.yMax = 3;
  h.bytesPerLine = 4;
  // Runs cross the row ends.
  const std::string file = h.Bytes() + Bytes({0xC6, 1, 0xC6, 2, 0xC4, 3}) + Trailer();
  ASSERT_EQ(Read(file), STATUS_OK);
  std::vector<std::vector<uint8_t>> loaded;
  for (int16_t r = 0; r < 4; ++r) loaded.push_back(Row(r));
  FreeImageStorage(image);
  image = ImageBuffer{};
  ASSERT_EQ(Read(file, MEM_FILE_BACKED), STATUS_OK);
  EXPECT_TRUE(image.flags & IB_FILE_BACKED);
  EXPECT_EQ(platform::OpenFileCount(), files_ + 1);
  for (int16_t r : {0, 1, 2, 3, 1, 0, 3}) EXPECT_EQ(Row(r), loaded[size_t(r)]) << r;
}

TEST_F(PcxRead, PlanesCannotStayInTheFile) {
  PcxHeader h;
  h.bitsPerPlane = 1;
  h.planes = 4;
  h.xMax = 7;
  EXPECT_EQ(Read(h.Bytes() + Bytes({1, 2, 3, 4}), MEM_FILE_BACKED), STATUS_NOT_IN_SOURCE);
}

}  // namespace
