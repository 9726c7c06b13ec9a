// JPEG-compressed TIFF tiles decoded side by side, with the tables the
// shared JPEGTables define and those a tile defines for itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "jpeg/driver.h"
#include "jpeg/stream_support.h"
#include "jpeg/tiff_jpeg.h"
#include "readers/tiff.h"
#include "readers/tiff_fixture.h"
#include "support/reader_fixture.h"

namespace {

using jpegtest::Dqt;
using jpegtest::HuffmanTable;
using jpegtest::Segment;
using jpegtest::Sof;
using jpegtest::Soi;
using jpegtest::Sos;

// A 16 x 16 grey tile whose four blocks all have DC 1 (then 0 differences)
// and no AC: every sample is 128 + q / 8 for the DC quantiser q in force.
std::string Tile(int ownQuant, uint8_t quantTable) {
  std::string s = Soi();
  if (ownQuant) s += Dqt(0, uint8_t(ownQuant));
  s += Sof(16, 16, {0x11}, {quantTable}) + Sos({0x00});
  // DC '10' + bit 1 (+1), EOB '0'; three blocks of DC '0', EOB '0'; ones.
  return s + "\xA0\x3F" + "\xFF\xD9";
}

// The tables: quantisers 8 (table 0) and 80 (table 1); DC codes '0' (0)
// and '10' (1), AC '0' (EOB).
std::string Tables() {
  return Soi() + Dqt(0, 8) + Dqt(1, 80) + Segment(0xC4, HuffmanTable(0x00, {1, 1}) + HuffmanTable(0x10, {1})) +
         "\xFF\xD9";
}

// Six tiles of 16 x 16 (three across), each with quantiser 8 but the one
// that defines 80 for itself and the one whose frame takes table 1.
std::string TiledFile(int ownQuantTile, int tableOneTile = -1) {
  const uint32_t w = 48, h = 32;
  TiffFixture f = TiffFixture::Image(w, h, {8}, 1).Short(259, 7).Short(322, 16).Short(323, 16);
  const std::string tables = Tables();
  f.Tag(347, 7, std::vector<uint32_t>(tables.begin(), tables.end()));
  for (int t = 0; t < 6; ++t) f.strips.push_back(Tile(t == ownQuantTile ? 80 : 0, t == tableOneTile ? 1 : 0));
  f.offsetsTag = 324;
  f.countsTag = 325;
  return f.Build();
}

class TiffJpegTiles : public ReaderFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  TiffJpegTiles() : ReaderFixture(GetParam()) {
    context.tiffJpeg = jpeg::DecodeTiffJpegUnit;
    context.tiffJpegState = compressed.get();
  }
  std::unique_ptr<jpeg::CompressedState> compressed = std::make_unique<jpeg::CompressedState>();
};

// A tile's own table, or its frame's choice of another JPEGTables table,
// holds for that tile only, wherever it lies among the tiles decoded
// together or one by one; the others keep JPEGTables' first.
TEST_P(TiffJpegTiles, OtherTablesHoldForTheirTileOnly) {
  struct Case {
    int own, tableOne;
  };
  for (const Case c : {Case{-1, -1}, Case{0, -1}, Case{1, -1}, Case{2, -1}, Case{4, -1}, Case{-1, 0}, Case{-1, 1},
                       Case{-1, 5}}) {
    ASSERT_EQ(ReadFile(ReadTiff, "J.TIF", TiledFile(c.own, c.tableOne)), STATUS_OK) << c.own << " " << c.tableOne;
    ASSERT_EQ(image.bitsPerPixel, 8);
    for (int16_t y = 0; y < 32; ++y) {
      const std::vector<uint8_t> row = Row(y, 48);
      for (int x = 0; x < 48; ++x) {
        const int tile = (y / 16) * 3 + x / 16;
        ASSERT_EQ(row[size_t(x)], tile == c.own || tile == c.tableOne ? 138 : 129)
            << c.own << " " << c.tableOne << " at " << x << "," << y;
      }
    }
    FreeImageStorage(image);
    image = ImageBuffer{};
  }
}

// A damaged tile among those decoded together ends the read with a code and
// leaves nothing behind (the fixture checks the heap and the files).
TEST_P(TiffJpegTiles, DamagedTileEndsWithACode) {
  std::string file = TiledFile(-1);
  const size_t sof = file.find("\xFF\xC0", file.find("\xFF\xC0") + 2);  // the second tile's frame
  ASSERT_NE(sof, std::string::npos);
  file[sof + 5] = 0x7F;  // its height, taller than any tile
  file[sof + 7] = 0x7F;  // and its width
  const StatusCode s = ReadFile(ReadTiff, "J.TIF", file);
  EXPECT_EQ(s, STATUS_BAD_FORMAT);
}

// The same six tiles coded in RGB (three full-size components, each as the
// grey tile's): a tile may define its own quantiser (80) or its own DC codes
// ('00' for 0, '010' for 1, its data coded with them), which hold for it
// alone while the tiles around it keep JPEGTables'.
std::string RgbTile(bool ownQuant, bool ownCodes) {
  std::string s = Soi();
  if (ownQuant) s += Dqt(0, 80);
  if (ownCodes) s += Segment(0xC4, HuffmanTable(0x00, {0, 1, 1}));
  s += Sof(16, 16, {0x11, 0x11, 0x11}, {0, 0, 0}) + Sos({0x00, 0x00, 0x00});
  return s + (ownCodes ? std::string("\x52\x94\x00\x00\x00\x3F", 6) : std::string("\xAA\xA0\x00\x03", 4)) +
         "\xFF\xD9";
}

std::string RgbTiledFile(int ownQuantTile, int ownCodesTile) {
  TiffFixture f = TiffFixture::Image(48, 32, {8, 8, 8}, 2).Short(259, 7).Short(322, 16).Short(323, 16);
  const std::string tables = Tables();
  f.Tag(347, 7, std::vector<uint32_t>(tables.begin(), tables.end()));
  for (int t = 0; t < 6; ++t) f.strips.push_back(RgbTile(t == ownQuantTile, t == ownCodesTile));
  f.offsetsTag = 324;
  f.countsTag = 325;
  return f.Build();
}

TEST_P(TiffJpegTiles, RgbCodedTilesKeepTheirOwnTables) {
  struct Case {
    int ownQuant, ownCodes;
  };
  for (const Case c : {Case{-1, -1}, Case{1, -1}, Case{-1, 1}, Case{0, 1}, Case{4, 3}, Case{-1, 5}}) {
    ASSERT_EQ(ReadFile(ReadTiff, "R.TIF", RgbTiledFile(c.ownQuant, c.ownCodes)), STATUS_OK)
        << c.ownQuant << " " << c.ownCodes;
    ASSERT_EQ(image.bitsPerPixel, 24);
    for (int16_t y = 0; y < 32; ++y) {
      const std::vector<uint8_t> row = Row(y, 48 * 3);
      for (int x = 0; x < 48 * 3; ++x) {
        const int tile = (y / 16) * 3 + x / 48;
        ASSERT_EQ(row[size_t(x)], tile == c.ownQuant ? 138 : 129)
            << c.ownQuant << " " << c.ownCodes << " at " << x << "," << y;
      }
    }
    FreeImageStorage(image);
    image = ImageBuffer{};
  }
}

// A damaged RGB-coded tile ends the read with its code, wherever it lies.
TEST_P(TiffJpegTiles, DamagedRgbCodedTileEndsWithACode) {
  for (int tile : {0, 1, 5}) {
    std::string file = RgbTiledFile(-1, -1);
    size_t sof = file.find("\xFF\xC0");
    for (int t = 0; t < tile; ++t) sof = file.find("\xFF\xC0", sof + 2);
    ASSERT_NE(sof, std::string::npos);
    file[sof + 9] = 0x22;  // the first component's sampling: the frame no longer fits the tile
    EXPECT_NE(ReadFile(ReadTiff, "R.TIF", file), STATUS_OK) << tile;
    FreeImageStorage(image);
    image = ImageBuffer{};
  }
}

// Heap enough for decoders side by side, and too little for more than one.
INSTANTIATE_TEST_SUITE_P(Memory, TiffJpegTiles, ::testing::Values("ems=0,xms=0", "ems=0,xms=0,conventional=200"));

}  // namespace
