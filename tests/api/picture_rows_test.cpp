// Rows handed on one at a time (in the narrowest form, straight from the
// JPEG decoder) give every corpus file the colours and the outcome of the
// whole-picture read, and take pictures taller than the record's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/picture.h"
#include "readers/gif.h"
#include "readers/gif_fixture.h"
#include "readers/tga_fixture.h"
#include "support/corpus.h"
#include "support/test_machine.h"
#include "support/viewer_run.h"

namespace {

// The shape's rows as 8-bit RGB.
void Widen(const api::PictureShape& shape, const uint8_t* row, std::vector<uint8_t>& rgb) {
  const unsigned top = (1u << shape.bitDepth) - 1;
  for (uint32_t x = 0; x < shape.width; ++x) {
    switch (shape.kind) {
      case api::PngKind::Rgb: rgb.insert(rgb.end(), row + 3 * x, row + 3 * x + 3); break;
      case api::PngKind::Grey: rgb.insert(rgb.end(), 3, uint8_t(row[x] * 255 / top)); break;
      case api::PngKind::Palette: rgb.insert(rgb.end(), shape.palette + 3 * row[x], shape.palette + 3 * row[x] + 3);
    }
  }
}

}  // namespace

TEST(PictureRows, EveryCorpusFileReadsAsTheWholePicture) {
  int compared = 0, narrow = 0;
  for (const ManifestRow& m : AllManifestRows()) {
    SCOPED_TRACE(m.file);
    TestMachine tm;
    tm.MapCorpus();
    const std::string path = CorpusDosPath(m.file);
    machine::Picture whole;
    const api::ReadOutcome a = api::ReadPicture(path, whole);
    api::PictureShape shape;
    std::vector<uint8_t> rgb;
    uint32_t rows = 0;
    const api::ReadOutcome b = api::ReadPictureRows(
        path,
        [&](const api::PictureShape& s) {
          shape = s;
          return true;
        },
        [&](const uint8_t* row) {
          ++rows;
          Widen(shape, row, rgb);
          return true;
        });
    ASSERT_EQ(a.code, b.code) << b.reason;
    if (a.code != 1) continue;
    EXPECT_EQ(shape.width, uint32_t(whole.width));
    EXPECT_EQ(rows, uint32_t(whole.height));
    EXPECT_TRUE(rgb == whole.rgb);
    narrow += shape.kind != api::PngKind::Rgb;
    ++compared;
  }
  EXPECT_GT(compared, 200);
  EXPECT_GT(narrow, 50);
}

namespace {

constexpr int kTall = 40000;

// Row y's palette index: it changes along the picture and stays below the
// PCX run marker.
uint8_t TallIndex(int y) { return uint8_t((y * 7 + y / 256) & 0x3F); }

std::vector<uint8_t> TallPalette() {
  std::vector<uint8_t> p(768);
  for (int i = 0; i < 256; ++i) p[3 * i] = uint8_t(i), p[3 * i + 1] = uint8_t(255 - i), p[3 * i + 2] = uint8_t(i / 2);
  return p;
}

void Word(std::string& s, uint32_t v) { s += char(v & 0xFF), s += char((v >> 8) & 0xFF); }
void Long(std::string& s, uint32_t v) { Word(s, v & 0xFFFF), Word(s, v >> 16); }

// One pixel wide, kTall rows of TallIndex, in each family's own row order.
std::string TallGif(bool interlaced) {
  GifParts g;
  g.height = kTall;
  g.global = TallPalette();
  g.interlaced = interlaced;
  std::vector<uint8_t> pixels;
  uint8_t pass = 0;
  for (int32_t y = 0; y < kTall; y = NextGifRow(y, pass, kTall, interlaced)) pixels.push_back(TallIndex(y));
  g.data = CompressedLzw(8, pixels);
  return g.Bytes();
}

std::string TallBmp() {
  std::string s = "BM";
  Long(s, 14 + 40 + 1024 + 4 * kTall), Long(s, 0), Long(s, 14 + 40 + 1024);
  Long(s, 40), Long(s, 1), Long(s, kTall), Word(s, 1), Word(s, 8);
  for (int i = 0; i < 6; ++i) Long(s, 0);
  const std::vector<uint8_t> p = TallPalette();
  for (int i = 0; i < 256; ++i) s += char(p[3 * i + 2]), s += char(p[3 * i + 1]), s += char(p[3 * i]), s += char(0);
  for (int y = kTall - 1; y >= 0; --y) s += char(TallIndex(y)), s += std::string(3, '\0');
  return s;
}

std::string TallTga() {
  TgaHeader h;
  h.type = 1, h.mapType = 1, h.mapLength = 256, h.entryBits = 24, h.depth = 8;
  h.height = kTall;  // bottom row first
  std::string s = h.Bytes();
  const std::vector<uint8_t> p = TallPalette();
  for (int i = 0; i < 256; ++i) s += char(p[3 * i + 2]), s += char(p[3 * i + 1]), s += char(p[3 * i]);
  for (int y = kTall - 1; y >= 0; --y) s += char(TallIndex(y));
  return s;
}

std::string TallPcx() {
  std::string s(128, '\0');
  s[0] = 10, s[1] = 5, s[2] = 1, s[3] = 8;
  s[10] = char((kTall - 1) & 0xFF), s[11] = char((kTall - 1) >> 8);
  s[65] = 1, s[66] = 2;  // one plane of two bytes a row
  for (int y = 0; y < kTall; ++y) s += char(TallIndex(y)), s += char(0);
  s += char(12);
  const std::vector<uint8_t> p = TallPalette();
  s.append(p.begin(), p.end());
  return s;
}

}  // namespace

// Pictures taller than the record's 16-bit rows stream whole in their own
// colours, top row first whatever order the file keeps, and read whole; the
// viewer still refuses them as a damaged header.
TEST(PictureRows, FortyThousandRowsOfEveryRasterFamily) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"TALL.GIF", TallGif(false)}, {"LACED.GIF", TallGif(true)}, {"TALL.BMP", TallBmp()},
      {"TALL.TGA", TallTga()},      {"TALL.PCX", TallPcx()},
  };
  const std::vector<uint8_t> palette = TallPalette();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine tm;
    tm.WriteFile(c.name, c.bytes);
    api::PictureShape shape;
    std::vector<uint8_t> rgb;
    const api::ReadOutcome out = api::ReadPictureRows(
        c.name,
        [&](const api::PictureShape& s) {
          shape = s;
          return true;
        },
        [&](const uint8_t* row) {
          Widen(shape, row, rgb);
          return true;
        });
    ASSERT_EQ(out.code, 1) << out.reason;
    EXPECT_EQ(out.shortfall, "");
    ASSERT_EQ(shape.height, uint32_t(kTall));
    ASSERT_EQ(rgb.size(), size_t(3) * kTall);
    int wrong = -1;
    for (int y = 0; y < kTall && wrong < 0; ++y)
      if (!std::equal(rgb.begin() + 3 * y, rgb.begin() + 3 * y + 3, palette.begin() + 3 * TallIndex(y))) wrong = y;
    EXPECT_EQ(wrong, -1);
    machine::Picture whole;
    EXPECT_EQ(api::ReadPicture(c.name, whole).code, 1);
    EXPECT_TRUE(whole.rgb == rgb);
    EXPECT_EQ(RunViewer({c.name, "/T0"}), 18);
    EXPECT_NE(tm.transcript().find(std::string("ERROR -9 VIEWING IMAGE FILE ") + c.name), std::string::npos)
        << tm.transcript();
  }
}

// A tall GIF cut short: the rows that came, then black, and how far it came;
// one whose data gives no row at all is black to the bottom.
TEST(PictureRows, TallGifCutShortEndsInBlackRows) {
  const std::string whole = TallGif(false);
  GifParts empty;
  empty.height = kTall;
  empty.global = TallPalette();
  empty.data = CompressedLzw(8, {});
  struct Case {
    std::string bytes;
    bool firstRow;  // the first row came
    const char* shortfall;
  };
  const Case cases[] = {
      {whole.substr(0, whole.size() * 3 / 4), true, " of 40000 rows"},
      {empty.Bytes(), false, "0 of 40000 rows"},
  };
  const std::vector<uint8_t> palette = TallPalette();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortfall);
    TestMachine tm;
    tm.WriteFile("CUT.GIF", c.bytes);
    api::PictureShape shape;
    std::vector<uint8_t> rgb;
    const api::ReadOutcome out = api::ReadPictureRows(
        "CUT.GIF",
        [&](const api::PictureShape& s) {
          shape = s;
          return true;
        },
        [&](const uint8_t* row) {
          Widen(shape, row, rgb);
          return true;
        });
    ASSERT_EQ(out.code, 1) << out.reason;
    EXPECT_EQ(shape.height, uint32_t(kTall));
    ASSERT_EQ(rgb.size(), size_t(3) * kTall);
    EXPECT_TRUE(std::equal(rgb.begin(), rgb.begin() + 3, palette.begin() + 3 * (c.firstRow ? TallIndex(0) : 0)));
    EXPECT_TRUE(std::equal(rgb.end() - 3, rgb.end(), palette.begin()));
    EXPECT_NE(out.shortfall.find(c.shortfall), std::string::npos) << out.shortfall;
  }
}
