// Rows handed on one at a time (in the narrowest form, straight from the
// JPEG decoder) give every corpus file the colours and the outcome of the
// whole-picture read, and take pictures taller than the record's rows.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/picture.h"
#include "api/session.h"
#include "jpeg/stream_support.h"
#include "readers/gif.h"
#include "readers/gif_fixture.h"
#include "readers/tga_fixture.h"
#include "readers/tiff_codec.h"
#include "readers/tiff_fixture.h"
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

namespace {

// A grey TIFF two pixels wide and kTall rows, whose samples change along
// both directions, in strips of `rowsPerStrip` rows (0: one strip and no
// RowsPerStrip tag) under `compression` (1, 5 LZW, 8 Deflate, 32773 PackBits).
uint8_t TallGrey(int x, int y) { return uint8_t(y * 7 + y / 256 + x * 91); }

// With `tileLength` the picture is in tiles 16 pixels wide, the columns past
// its two blank.
std::string TallTiff(uint16_t compression, uint32_t rowsPerStrip, uint16_t orientation = 1, uint32_t tileLength = 0) {
  TiffFixture f = TiffFixture::Image(2, kTall, {8}, 1);
  f.Short(259, compression);
  if (rowsPerStrip) f.Tag(278, 4, {rowsPerStrip});
  if (orientation != 1) f.Short(274, orientation);
  if (tileLength) f.Tag(322, 4, {16}).Tag(323, 4, {tileLength}), f.offsetsTag = 324, f.countsTag = 325;
  const uint32_t per = tileLength ? tileLength : rowsPerStrip ? rowsPerStrip : kTall;
  for (uint32_t y0 = 0; y0 < uint32_t(kTall); y0 += per) {
    std::vector<uint8_t> raw;
    for (uint32_t y = y0; y < (tileLength ? y0 + per : std::min<uint32_t>(y0 + per, kTall)); ++y)
      for (int x = 0; x < (tileLength ? 16 : 2); ++x) raw.push_back(x < 2 && y < uint32_t(kTall) ? TallGrey(x, int(y)) : 0);
    std::vector<uint8_t> coded;
    if (compression == 1) {
      coded = raw;
    } else if (compression == 5) {
      coded = EncodeTiffLzw(raw);
    } else if (compression == 8) {
      uLongf size = compressBound(uLong(raw.size()));
      coded.resize(size);
      compress(coded.data(), &size, raw.data(), uLong(raw.size()));
      coded.resize(size);
    } else {
      // PackBits: each two-byte row as one literal run.
      for (size_t i = 0; i < raw.size(); i += 2) coded.insert(coded.end(), {1, raw[i], raw[i + 1]});
    }
    f.strips.emplace_back(coded.begin(), coded.end());
  }
  return f.Build();
}

struct RowsRead {
  api::ReadOutcome out;
  api::PictureShape shape;
  std::vector<uint8_t> rgb;
};

RowsRead ReadRows(const char* name) {
  RowsRead r;
  r.out = api::ReadPictureRows(
      name,
      [&](const api::PictureShape& s) {
        r.shape = s;
        return true;
      },
      [&](const uint8_t* row) {
        Widen(r.shape, row, r.rgb);
        return true;
      });
  return r;
}

// The first row whose pixels are not TallGrey's, right to left when
// `mirrored` (-1 when all are).
int FirstWrongTallRow(const std::vector<uint8_t>& rgb, int rows, bool mirrored = false) {
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 2; ++x)
      for (int c = 0; c < 3; ++c)
        if (rgb[size_t(6 * y + 3 * x + c)] != TallGrey(mirrored ? 1 - x : x, y)) return y;
  return -1;
}

}  // namespace

// TIFF strips and tiles of more than the record's rows, in each strip
// compression the strip reader and the unit reader take, stream whole and read whole, and
// are identified at their full size; the viewer still refuses them as a
// damaged header.
TEST(PictureRows, FortyThousandRowTiffStrips) {
  struct Case {
    const char* name;
    uint16_t compression;
    uint32_t rowsPerStrip;
    uint16_t orientation = 1;
    uint32_t tileLength = 0;
  };
  const Case cases[] = {
      {"NONE1.TIF", 1, 0},     {"NONE.TIF", 1, 1000},     {"PACK.TIF", 32773, 7},   {"PACK1.TIF", 32773, 0},
      {"LZW.TIF", 5, 4096},    {"LZW1.TIF", 5, 0},        {"ZIP.TIF", 8, 333},      {"ZIP1.TIF", 8, 0},
      {"BIG.TIF", 1, 65535},   {"MIRROR.TIF", 1, 500, 2}, {"TILES.TIF", 1, 0, 1, 16},
      {"ZTILES.TIF", 8, 0, 2, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine tm;
    tm.WriteFile(c.name, TallTiff(c.compression, c.rowsPerStrip, c.orientation, c.tileLength));
    const RowsRead r = ReadRows(c.name);
    ASSERT_EQ(r.out.code, 1) << r.out.reason;
    EXPECT_EQ(r.out.shortfall, "");
    ASSERT_EQ(r.shape.width, 2u);
    ASSERT_EQ(r.shape.height, uint32_t(kTall));
    ASSERT_EQ(r.rgb.size(), size_t(6) * kTall);
    EXPECT_EQ(FirstWrongTallRow(r.rgb, kTall, c.orientation == 2), -1);
    machine::Picture whole;
    EXPECT_EQ(api::ReadPicture(c.name, whole).code, 1);
    EXPECT_TRUE(whole.rgb == r.rgb);
    FormatReport report;
    api::PictureSize size;
    EXPECT_EQ(api::IdentifyPicture(c.name, report, size), 1);
    EXPECT_EQ(size.width, 2u);
    EXPECT_EQ(size.height, uint32_t(kTall));
    EXPECT_EQ(RunViewer({c.name, "/T0"}), 18);
    EXPECT_NE(tm.transcript().find(std::string("ERROR -9 VIEWING IMAGE FILE ") + c.name), std::string::npos)
        << tm.transcript();
  }
}

// A tall TIFF cut short gives the rows that came, then black, and how far it
// came; tall planes, which would have to be put together first, are refused
// in words.
TEST(PictureRows, TallTiffCutShortAndTallPlanesRefused) {
  // The strip after the directory, so that the cut leaves the directory.
  std::vector<uint8_t> raw;
  for (int y = 0; y < kTall; ++y) raw.push_back(TallGrey(0, y)), raw.push_back(TallGrey(1, y));
  const std::vector<uint8_t> strip = EncodeTiffLzw(raw);
  TiffFixture f = TiffFixture::Image(2, kTall, {8}, 1);
  f.Short(259, 5);
  f.byteCounts = std::vector<uint32_t>{uint32_t(strip.size())};
  f.offsets = std::vector<uint32_t>{0};
  f.offsets = std::vector<uint32_t>{uint32_t(f.Build().size())};
  const std::string whole = f.Build() + std::string(strip.begin(), strip.end());
  TestMachine tm;
  tm.WriteFile("CUT.TIF", whole.substr(0, whole.size() - strip.size() / 2));
  const RowsRead r = ReadRows("CUT.TIF");
  ASSERT_EQ(r.out.code, 1) << r.out.reason;
  ASSERT_EQ(r.rgb.size(), size_t(6) * kTall);
  const int wrong = FirstWrongTallRow(r.rgb, kTall);
  EXPECT_GT(wrong, 1000);
  EXPECT_TRUE(std::all_of(r.rgb.end() - 6, r.rgb.end(), [](uint8_t v) { return v == 0; }));
  EXPECT_NE(r.out.shortfall.find(" of 40000 rows"), std::string::npos) << r.out.shortfall;

  TiffFixture planes = TiffFixture::Image(2, kTall, {8, 8, 8}, 2).Short(284, 2);
  for (int p = 0; p < 3; ++p) planes.strips.emplace_back(2 * kTall, '\x40');
  tm.WriteFile("PLANES.TIF", planes.Build());
  const RowsRead refused = ReadRows("PLANES.TIF");
  EXPECT_EQ(refused.out.code, -9);
  EXPECT_NE(refused.out.reason.find("separate planes on pictures of more than 32767 rows"), std::string::npos)
      << refused.out.reason;
}

// JPEG strips of a tall TIFF go through a band a strip high: each 16-row
// strip's frame brings its own DC quantiser, so each strip has its grey.
TEST(PictureRows, TallTiffJpegStrips) {
  using jpegtest::Dqt;
  // Four blocks of DC 1 and no AC: every sample is 128 + q / 8.
  auto strip = [](int q) {
    return jpegtest::Soi() + Dqt(0, uint8_t(q)) + jpegtest::Sof(16, 16, {0x11}, {0}) + jpegtest::Sos({0x00}) +
           "\xA0\x3F" + "\xFF\xD9";
  };
  const std::string tables =
      jpegtest::Soi() +
      jpegtest::Segment(0xC4, jpegtest::HuffmanTable(0x00, {1, 1}) + jpegtest::HuffmanTable(0x10, {1})) + "\xFF\xD9";
  TiffFixture f = TiffFixture::Image(16, kTall, {8}, 1).Short(259, 7).Short(278, 16);
  f.Tag(347, 7, std::vector<uint32_t>(tables.begin(), tables.end()));
  for (int t = 0; t < kTall / 16; ++t) f.strips.push_back(strip(8 * (1 + t % 15)));
  TestMachine tm;
  tm.WriteFile("JPEG.TIF", f.Build());
  const RowsRead r = ReadRows("JPEG.TIF");
  ASSERT_EQ(r.out.code, 1) << r.out.reason;
  ASSERT_EQ(r.rgb.size(), size_t(3) * 16 * kTall);
  int wrong = -1;
  for (int y = 0; y < kTall && wrong < 0; ++y)
    for (int i = 0; i < 48; ++i)
      if (r.rgb[size_t(48 * y + i)] != 129 + (y / 16) % 15) wrong = y;
  EXPECT_EQ(wrong, -1);
}

// A JPEG wider than the period band budget holds (one flat colour, 2x2
// sampling; tests/jpeg/fixtures/flat-9195x16-420.jpg with its width set):
// the viewer without high colour refuses it for memory (DriverTest), the
// library reads it through whole planes, as rows and whole alike.
TEST(PictureRows, JpegWiderThanTheBandBudgetReads) {
  std::string file = ReadHostFile(std::string(TORVIS_SOURCE_DIR) + "/tests/jpeg/fixtures/flat-9195x16-420.jpg");
  const size_t sof = file.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  for (const uint16_t width : {9195, 9196, 9200}) {
    SCOPED_TRACE(width);
    file[sof + 7] = char(width >> 8), file[sof + 8] = char(width);
    TestMachine tm;
    tm.WriteFile("WIDE.JPG", file);
    const RowsRead r = ReadRows("WIDE.JPG");
    const std::vector<uint8_t>& rgb = r.rgb;
    ASSERT_EQ(r.out.code, 1) << r.out.reason;
    ASSERT_EQ(r.shape.width, width);
    ASSERT_EQ(rgb.size(), size_t(3) * width * 16);
    int wrong = -1;
    for (size_t i = 0; i < rgb.size() && wrong < 0; i += 3)
      if (std::abs(rgb[i] - 90) > 3 || std::abs(rgb[i + 1] - 140) > 3 || std::abs(rgb[i + 2] - 200) > 3) wrong = int(i / 3);
    EXPECT_EQ(wrong, -1);
    machine::Picture whole;
    EXPECT_EQ(api::ReadPicture("WIDE.JPG", whole).code, 1);
    EXPECT_TRUE(whole.rgb == rgb);
  }
}

// Rows wider than the record's 16-bit fields are refused with the reason in
// words, never as a damaged file or one of no known format.
TEST(PictureRows, RowsWiderThanAreReadSayWhy) {
  auto bmp = [](uint32_t width, uint16_t bits) {
    const uint32_t row = (width * bits / 8 + 3) & ~3u, palette = bits <= 8 ? 1024 : 0;
    std::string s = "BM";
    Long(s, 14 + 40 + palette + row), Long(s, 0), Long(s, 14 + 40 + palette);
    Long(s, 40), Long(s, width), Long(s, 1), Word(s, 1), Word(s, bits);
    for (int i = 0; i < 6; ++i) Long(s, 0);
    return s + std::string(palette + row, '\0');
  };
  TiffFixture tiff = TiffFixture::Image(40000, 1, {8}, 1);
  tiff.strips.push_back(std::string(40000, '\0'));
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"WIDE8.BMP", bmp(40000, 8), "BMP: rows of 40000 pixels are wider than are read"},
      {"WIDE24.BMP", bmp(25000, 24), "BMP: rows of 25000 pixels are wider than are read"},
      {"WIDE.TIF", tiff.Build(), "TIFF: rows of 40000 pixels are wider than are read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine tm;
    tm.WriteFile(c.name, c.bytes);
    machine::Picture whole;
    const api::ReadOutcome out = api::ReadPicture(c.name, whole);
    EXPECT_EQ(out.code, STATUS_BAD_FORMAT);
    EXPECT_EQ(out.reason.rfind(c.reason, 0), 0u) << out.reason;
  }
}

// A JPEG taller than the record's rows streams every row to the caller (the
// rows are never stored): 8 x 40000, every block of DC 1 and no AC, so every
// sample is 128 + 8 / 8.
TEST(PictureRows, TallJpegStreamsEveryRow) {
  const std::string data = std::string("\xA0") + std::string(1249, '\0') + "\x3F";  // 5000 blocks
  const std::string file =
      jpegtest::Soi() + jpegtest::Dqt(0, 8) + jpegtest::Sof(8, kTall, {0x11}, {0}) +
      jpegtest::Segment(0xC4, jpegtest::HuffmanTable(0x00, {1, 1}) + jpegtest::HuffmanTable(0x10, {1})) +
      jpegtest::Sos({0x00}) + data + "\xFF\xD9";
  TestMachine tm;
  tm.WriteFile("TALL.JPG", file);
  const RowsRead r = ReadRows("TALL.JPG");
  ASSERT_EQ(r.out.code, 1) << r.out.reason;
  EXPECT_EQ(r.out.shortfall, "");
  ASSERT_EQ(r.shape.height, uint32_t(kTall));
  ASSERT_EQ(r.rgb.size(), size_t(3) * 8 * kTall);
  EXPECT_EQ(std::count(r.rgb.begin(), r.rgb.end(), uint8_t(129)), long(r.rgb.size()));
  // Cut at half its blocks: the rows that came, then black, and how far.
  tm.WriteFile("CUT.JPG", file.substr(0, file.size() - data.size() / 2 - 2));
  const RowsRead cut = ReadRows("CUT.JPG");
  EXPECT_EQ(cut.out.code, 1) << cut.out.reason;
  EXPECT_NE(cut.out.shortfall.find("of 40000 rows"), std::string::npos) << cut.out.shortfall;
}

// A frame only the plane decoder reads is put together whole: taller than the
// record's rows, it is refused with that reason, not as a want of memory.
TEST(PictureRows, TallFrameOfThePlaneDecoderSaysWhy) {
  const std::string file = jpegtest::Soi() + jpegtest::Dqt(0, 8) +
                           jpegtest::Sof(8, kTall, {0x11, 0x11, 0x11, 0x11}, {0, 0, 0, 0}) +
                           jpegtest::Segment(0xC4, jpegtest::HuffmanTable(0x00, {1, 1}) + jpegtest::HuffmanTable(0x10, {1})) +
                           jpegtest::Sos({0x00, 0x00, 0x00, 0x00}) + std::string(4000, '\0') + "\xFF\xD9";
  TestMachine tm;
  tm.WriteFile("CMYK.JPG", file);
  const RowsRead r = ReadRows("CMYK.JPG");
  EXPECT_EQ(r.out.code, STATUS_NO_MEMORY);
  EXPECT_EQ(r.out.reason, "JPEG: 40000 rows of this layout are more than are read (32767)");
}
