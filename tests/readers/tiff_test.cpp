#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "identify/identify.h"
#include "image/image_buffer.h"
#include "jpeg/tiff_jpeg.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "readers/frame.h"
#include "readers/image_rgb.h"
#include "support/corpus.h"
#include "support/png.h"
#include "readers/tiff.h"
#include "readers/tiff_codec.h"
#include "readers/tiff_fixture.h"
#include "support/reader_fixture.h"
#include "support/test_machine.h"

namespace {

// A pattern of `n` bytes that differs from row to row.
std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 31 + seed * 17 + (i >> 5)) & 0xFF);
  return s;
}

class TiffRead : public ReaderFixture {
 protected:
  explicit TiffRead(const std::string& settings = "") : ReaderFixture(settings) {}
  // Each read starts from a released record, so a test may read several files.
  StatusCode Read(const std::string& bytes, uint16_t request = MEM_ANY) {
    FreeImageStorage(image);
    image = ImageBuffer{};
    return ReadFile(ReadTiff, "T.TIF", bytes, TARGET_BUFFER, request);
  }
  std::string Row(int16_t k, uint32_t n) { return Bytes(ReaderFixture::Row(k, n)); }
  // Every row of the image against the file's rows laid end to end.
  void ExpectRows(const std::string& rows, uint32_t rowLength) {
    for (int16_t k = 0; k < image.height; ++k)
      ASSERT_EQ(Row(k, rowLength), rows.substr(size_t(k) * rowLength, rowLength)) << "row " << k;
  }
};

TEST_F(TiffRead, ByteOrderTwinsWithShortStripArrays) {
  const uint32_t w = 50, h = 23, rps = 5;
  const std::string rows = Pattern(size_t(w) * 3 * h, 1);
  std::string images[2];
  for (int i = 0; i < 2; ++i) {
    TiffFixture f = TiffFixture::Image(w, h, {8, 8, 8}, 2).Short(278, rps);
    f.order = i ? 'M' : 'I';
    f.stripType = 3;
    for (uint32_t k = 0; k < h; k += rps) f.strips.push_back(rows.substr(k * w * 3, std::min(rps, h - k) * w * 3));
    ASSERT_EQ(Read(f.Build()), STATUS_OK);
    EXPECT_EQ(image.bitsPerPixel, 24);
    EXPECT_EQ(image.blueFirst, 0);
    EXPECT_EQ(image.format, FORMAT_TIFF);
    ExpectRows(rows, w * 3);
    for (int16_t k = 0; k < int16_t(h); ++k) images[i] += Row(k, w * 3);
  }
  EXPECT_EQ(images[0], images[1]);
}

TEST_F(TiffRead, GrayRampsAndPhotometric) {
  struct Case {
    uint32_t bits;
    int photometric;  // -1: no tag
    uint8_t first, second, last;
    int16_t count;
  } cases[] = {
      {1, 0, 255, 0, 0, 2},      {1, 1, 0, 255, 255, 2},    {1, -1, 255, 0, 0, 2},
      {4, 1, 8, 24, 248, 16},    {4, 0, 247, 231, 7, 16},   {8, 1, 0, 1, 255, 256},
      {8, 0, 255, 254, 0, 256},  {8, -1, 0, 1, 255, 256},
  };
  for (const Case& c : cases) {
    TiffFixture f = TiffFixture::Image(8, 2, {c.bits}, c.photometric);
    f.strips = {std::string(c.bits * 2, '\x5A')};
    ASSERT_EQ(Read(f.Build()), STATUS_OK) << c.bits << " " << c.photometric;
    const int last = c.count - 1;
    EXPECT_EQ(image.palette[0], c.first) << c.bits << " " << c.photometric;
    EXPECT_EQ(image.palette[3], c.second) << c.bits << " " << c.photometric;
    EXPECT_EQ(image.palette[3 * last + 2], c.last) << c.bits << " " << c.photometric;
    EXPECT_EQ(image.colorCount, c.count);
    EXPECT_TRUE(image.flags & IB_GRAY);
  }
}

TEST_F(TiffRead, ColourMapsKeepTheHighBytes) {
  for (uint32_t entries : {256u, 300u}) {
    std::vector<uint32_t> map;
    for (uint32_t c = 0; c < 3; ++c)
      for (uint32_t i = 0; i < entries; ++i) map.push_back(((i + 40 * c) & 0xFF) << 8 | 0x77);
    TiffFixture f = TiffFixture::Image(4, 1, {8}, 3).Tag(320, 3, map);
    f.order = entries == 300 ? 'M' : 'I';
    f.strips = {"\x01\x02\x03\x04"};
    ASSERT_EQ(Read(f.Build()), STATUS_OK);
    EXPECT_EQ(image.colorCount, 256);
    EXPECT_FALSE(image.flags & IB_GRAY);
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(image.palette[3 * i], uint8_t(i)) << entries;
      ASSERT_EQ(image.palette[3 * i + 1], uint8_t(i + 40)) << entries;
      ASSERT_EQ(image.palette[3 * i + 2], uint8_t(i + 80)) << entries;
    }
  }
}

TEST_F(TiffRead, ColourMapPastTheEndOfTheFile) {
  std::vector<uint32_t> map(768, 0x8000);
  TiffFixture f = TiffFixture::Image(4, 1, {8}, 3).Tag(320, 3, map);
  f.strips = {"\x01\x02\x03\x04"};
  std::string file = f.Build();
  // The ColorMap entry's offset moved far past the end.
  const uint32_t dir = uint8_t(file[4]) | uint8_t(file[5]) << 8 | uint8_t(file[6]) << 16;
  for (size_t e = dir + 2; e + 12 <= file.size(); e += 12)
    if (uint8_t(file[e]) == 0x40 && uint8_t(file[e + 1]) == 0x01)
      file.replace(e + 8, 4, std::string("\x00\x00\xF0\x00", 4));
  EXPECT_EQ(Read(file), STATUS_SHORT_READ);
  EXPECT_FALSE(image.flags & IB_ALLOCATED);
}

// What stays refused is refused before anything is allocated, and the reason
// names the feature.
TEST_F(TiffRead, Refusals) {
  struct Case {
    const char* name;
    TiffFixture f;
    StatusCode code;
    const char* reason;  // "" when the code alone says it (a damaged file)
  } cases[] = {
      {"LZMA", TiffFixture::Image(8, 1, {8}, 1).Short(259, 34925), STATUS_TIFF_COMPRESSION,
       "TIFF compression 34925 (LZMA) is not read"},
      {"unknown compression", TiffFixture::Image(8, 1, {8}, 1).Short(259, 9), STATUS_TIFF_COMPRESSION,
       "TIFF compression 9 is not read"},
      {"old JPEG outside JTIF", TiffFixture::Image(8, 1, {8}, 1).Short(259, 6), STATUS_TIFF_COMPRESSION,
       "TIFF: old-style JPEG (compression 6) outside the JTIF layout is not read"},
      {"JPEG without a decoder", TiffFixture::Image(8, 1, {8}, 1).Short(259, 7), STATUS_TIFF_COMPRESSION,
       "TIFF: JPEG compression is not read here"},
      {"12-bit gray", TiffFixture::Image(8, 1, {12}, 1), STATUS_BAD_FORMAT, "TIFF: 12-bit samples are not read"},
      {"16-bit palette", TiffFixture::Image(8, 1, {16}, 3), STATUS_BAD_FORMAT,
       "TIFF: palette images of 1 samples of 16 bits are not read"},
      {"two inks", TiffFixture::Image(8, 1, {8, 8}, 5), STATUS_BAD_FORMAT, "TIFF: CMYK with 2 inks is not read"},
      {"ink set 2", TiffFixture::Image(8, 1, {8, 8, 8, 8}, 5).Short(332, 2), STATUS_BAD_FORMAT,
       "TIFF: separated inks of ink set 2 are not read"},
      {"mixed sample widths", TiffFixture::Image(8, 1, {8, 8, 8, 16}, 2), STATUS_BAD_FORMAT,
       "TIFF: samples of different sizes are not read"},
      {"signed samples", TiffFixture::Image(8, 1, {8}, 1).Short(339, 2), STATUS_BAD_FORMAT,
       "TIFF: signed integer samples are not read"},
      {"16-bit float", TiffFixture::Image(8, 1, {16}, 1).Short(339, 3), STATUS_BAD_FORMAT,
       "TIFF: 16-bit floating-point samples are not read"},
      {"CIE L*a*b*", TiffFixture::Image(8, 1, {8, 8, 8}, 8), STATUS_BAD_FORMAT,
       "TIFF: photometric interpretation 8 (CIE L*a*b*) is not read"},
      {"YCbCr 3 x 1", TiffFixture::Image(8, 1, {8, 8, 8}, 6).Tag(530, 3, {3, 1}), STATUS_BAD_FORMAT,
       "TIFF: YCbCr subsampling 3 x 1 is not read"},
      {"MH at 8 bits", TiffFixture::Image(8, 1, {8}, 1).Short(259, 2), STATUS_BAD_FORMAT,
       "TIFF: CCITT compression of 8-bit samples is not read"},
      {"predictor on 4 bits", TiffFixture::Image(8, 1, {4}, 1).Short(259, 5).Short(317, 2), STATUS_BAD_FORMAT,
       "TIFF: the predictor on 4-bit samples is not read"},
      {"Group 3 uncompressed mode", TiffFixture::Image(8, 1, {1}, 0).Short(259, 3).Tag(292, 4, {2}),
       STATUS_BAD_FORMAT, "TIFF: CCITT Group 3 uncompressed mode is not read"},
      {"too few tiles", TiffFixture::Image(100, 10, {8}, 1).Short(322, 64).Short(323, 16).Tag(324, 4, {8}).Tag(325, 4, {8}),
       STATUS_BAD_FORMAT, "damaged TIFF: 1 tiles listed where 2 are needed"},
      {"zero width", TiffFixture::Image(0, 1, {8}, 1), STATUS_BAD_FORMAT, ""},
  };
  for (Case& c : cases) {
    c.f.strips = {std::string(64, '\0')};
    const std::string bytes = c.f.Build();
    EXPECT_EQ(Read(bytes), c.code) << c.name;
    EXPECT_FALSE(image.flags & IB_ALLOCATED) << c.name;
    char reason[160];
    EXPECT_EQ(DescribeTiffRefusal("T.TIF", false, reason, sizeof reason), *c.reason != 0) << c.name;
    if (*c.reason) EXPECT_STREQ(reason, c.reason) << c.name;
  }
  EXPECT_EQ(Read("II*\0\x08\0\0\0"), STATUS_BAD_FORMAT);
  EXPECT_EQ(Read("MM\0\x2b\0\0\0\x08\0\0"), STATUS_BAD_FORMAT);
  EXPECT_EQ(ReadTiff(context, ReaderVariant::Buffer, nullptr, image, TARGET_BUFFER, MEM_ANY, 0, 0),
            STATUS_NO_FILE_NAME);
  EXPECT_EQ(ReadTiff(context, ReaderVariant::Buffer, "NONE.TIF", image, TARGET_BUFFER, MEM_ANY, 0, 0),
            STATUS_CANNOT_OPEN);
}

// Extra samples are dropped and 16-bit samples keep their high byte, in the
// file's byte order; every compression and the predictor see the file's rows.
TEST_F(TiffRead, ExtraAndSixteenBitSamples) {
  using namespace std::string_literals;  // rows hold zero bytes
  struct Case {
    const char* name;
    std::vector<uint32_t> bits;
    int photometric;
    char order;
    std::string row;       // two pixels as the file holds them
    std::string expected;  // as stored
  } cases[] = {
      {"RGBA", {8, 8, 8, 8}, 2, 'I', "\x10\x20\x30\xFF\x40\x50\x60\x00"s, "\x10\x20\x30\x40\x50\x60"s},
      {"RGB and two extras", {8, 8, 8, 8, 8}, 2, 'I', "\x10\x20\x30\xFF\xEE\x40\x50\x60\x00\x11"s,
       "\x10\x20\x30\x40\x50\x60"s},
      {"grey and alpha", {8, 8}, 1, 'M', "\x7F\xFF\x80\x00"s, "\x7F\x80"s},
      {"16-bit grey, II", {16}, 1, 'I', "\xAB\x12\xCD\x34"s, "\x12\x34"s},
      {"16-bit grey, MM", {16}, 1, 'M', "\x12\xAB\x34\xCD"s, "\x12\x34"s},
      {"16-bit RGB, MM", {16, 16, 16}, 2, 'M', "\x01\xF1\x02\xF2\x03\xF3\x04\xF4\x05\xF5\x06\xF6"s,
       "\x01\x02\x03\x04\x05\x06"s},
      {"16-bit RGBA, II", {16, 16, 16, 16}, 2, 'I',
       "\xF1\x01\xF2\x02\xF3\x03\xFF\xFF\xF4\x04\xF5\x05\xF6\x06\x00\x00"s, "\x01\x02\x03\x04\x05\x06"s},
  };
  auto lzw = [](const std::string& bytes) { return Bytes(EncodeTiffLzw(std::vector<uint8_t>(bytes.begin(), bytes.end()))); };
  // PackBits: each row one literal run.
  auto packBits = [](const std::string& bytes, size_t rowBytes) {
    std::string out;
    for (size_t at = 0; at < bytes.size(); at += rowBytes) out += char(rowBytes - 1) + bytes.substr(at, rowBytes);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t compression : {1u, 32773u, 5u}) {
      SCOPED_TRACE(compression);
      TiffFixture f = TiffFixture::Image(2, 3, c.bits, c.photometric).Short(259, compression).Short(278, 2);
      f.order = c.order;
      const std::string rows = c.row + c.row + c.row;
      const size_t rowBytes = c.row.size();
      for (size_t k = 0; k < 3; k += 2) {
        const std::string strip = rows.substr(k * rowBytes, std::min<size_t>(2, 3 - k) * rowBytes);
        f.strips.push_back(compression == 1 ? strip : compression == 5 ? lzw(strip) : packBits(strip, rowBytes));
      }
      ASSERT_EQ(Read(f.Build()), STATUS_OK) << compression;
      EXPECT_EQ(image.bitsPerPixel, int16_t(8 * c.expected.size() / 2));
      ExpectRows(c.expected + c.expected + c.expected, uint32_t(c.expected.size()));
    }
  }
  // The predictor sums 16-bit samples with their carries: 0x00FF + 0x0001.
  TiffFixture f = TiffFixture::Image(2, 1, {16}, 1).Short(259, 5).Short(317, 2);
  f.order = 'M';
  f.strips = {lzw("\x00\xFF\x00\x01"s)};
  ASSERT_EQ(Read(f.Build()), STATUS_OK);
  ExpectRows("\x00\x01"s, 2);
}

TEST_F(TiffRead, StripListsThatDoNotAddUp) {
  const uint32_t w = 16, h = 12;
  const std::string rows = Pattern(w * h, 3);
  auto make = [&](uint32_t rps) {
    TiffFixture f = TiffFixture::Image(w, h, {8}, 1).Short(278, rps);
    for (uint32_t k = 0; k < h; k += 4) f.strips.push_back(rows.substr(k * w, 4 * w));
    return f;
  };
  // RowsPerStrip 0 is read as one strip (the strips lie back to back).
  ASSERT_EQ(Read(make(0).Build()), STATUS_OK);
  ExpectRows(rows, w);
  // Offsets and byte counts that point past the end of the file: blank rows.
  TiffFixture far = make(4);
  far.offsets = std::vector<uint32_t>{8, 0x7FFFFF00u, 8 + 8 * w};
  far.byteCounts = std::vector<uint32_t>{4 * w, 4 * w, 0xFFFFFFFFu};
  ASSERT_EQ(Read(far.Build()), STATUS_OK);
  EXPECT_EQ(Row(0, w), rows.substr(0, w));
  EXPECT_EQ(Row(4, w), std::string(w, '\0'));
  EXPECT_EQ(Row(8, w), rows.substr(8 * w, w));
  // Fewer byte counts than offsets: only strips with both are read.
  TiffFixture fewer = make(4);
  fewer.byteCounts = std::vector<uint32_t>{4 * w, 4 * w};
  ASSERT_EQ(Read(fewer.Build()), STATUS_OK);
  EXPECT_EQ(Row(7, w), rows.substr(7 * w, w));
  EXPECT_EQ(Row(8, w), std::string(w, '\0'));
}

TEST_F(TiffRead, TruncatedStripData) {
  // The directory first, then strips that stop early.
  const uint32_t w = 10, h = 6;
  const std::string rows = Pattern(w * h, 4);
  TiffFixture f = TiffFixture::Image(w, h, {8}, 1);
  f.offsets = std::vector<uint32_t>{400};
  f.byteCounts = std::vector<uint32_t>{w * h};
  std::string file = f.Build();
  file.resize(400, '\0');
  file += rows.substr(0, 2 * w + 3);
  ASSERT_EQ(Read(file), STATUS_OK);
  EXPECT_EQ(Row(1, w), rows.substr(w, w));
  EXPECT_EQ(Row(2, w), rows.substr(2 * w, 3) + std::string(w - 3, '\0'));
  EXPECT_EQ(Row(5, w), std::string(w, '\0'));
}

TEST_F(TiffRead, PackBitsStripsWithGapsAndFillOrder) {
  const uint32_t w = 20, h = 9, rps = 4;
  std::string rows, packed[3];
  for (uint32_t k = 0; k < h; ++k) {
    std::string r = std::string(7, char('a' + k)) + Pattern(13, k);
    rows += r;
    // A run of 7, then a literal of 13.
    packed[k / rps] += std::string(1, char(-6)) + char('a' + k) + char(12) + r.substr(7);
  }
  for (int fill = 1; fill <= 2; ++fill) {
    TiffFixture f = TiffFixture::Image(w, h, {8}, 1).Short(259, 32773).Short(278, rps);
    if (fill == 2) f.Short(266, 2);
    for (std::string p : packed) {
      if (fill == 2) ReverseTiffBits(reinterpret_cast<uint8_t*>(p.data()), uint32_t(p.size()));
      f.strips.push_back(p);
    }
    f.gap = "\x7F\x01\x02";  // bytes no row uses
    ASSERT_EQ(Read(f.Build()), STATUS_OK) << fill;
    ExpectRows(rows, w);
  }
}

TEST_F(TiffRead, LzwStripsWithPredictor) {
  struct Case {
    std::vector<uint32_t> bits;
    uint32_t predictor;
    uint32_t rps;  // 0: no RowsPerStrip tag
  } cases[] = {{{8}, 2, 7}, {{8, 8, 8}, 2, 5}, {{8, 8, 8}, 1, 0}, {{4}, 1, 3}};
  const uint32_t w = 33, h = 17;
  for (const Case& c : cases) {
    const uint32_t bpp = c.bits.size() == 3 ? 24 : c.bits[0];
    const uint32_t rowLength = bpp == 4 ? (w + 1) / 2 : w * bpp / 8;
    const uint32_t step = bpp == 24 ? 3 : 1;
    const std::string rows = Pattern(rowLength * h, bpp);
    TiffFixture f = TiffFixture::Image(w, h, c.bits, bpp == 24 ? 2 : 1).Short(259, 5).Short(317, c.predictor);
    if (c.rps) f.Short(278, c.rps);
    const uint32_t rps = c.rps ? c.rps : h;
    for (uint32_t k = 0; k < h; k += rps) {
      std::vector<uint8_t> data;
      for (uint32_t r = k; r < std::min(h, k + rps); ++r) {
        const std::string row = rows.substr(r * rowLength, rowLength);
        for (uint32_t i = 0; i < rowLength; ++i) {
          uint8_t v = uint8_t(row[i]);
          if (c.predictor == 2 && i >= step) v = uint8_t(v - uint8_t(row[i - step]));
          data.push_back(v);
        }
      }
      f.strips.push_back(Bytes(EncodeTiffLzw(data)));
    }
    ASSERT_EQ(Read(f.Build()), STATUS_OK) << bpp;
    ExpectRows(rows, rowLength);
  }
}

TEST_F(TiffRead, DamagedCompressedStripsKeepWhatDecoded) {
  const uint32_t w = 24, h = 8;
  const std::string rows = Pattern(w * h, 9);
  // LZW: the second strip cut in half, then no end code.
  TiffFixture lzw = TiffFixture::Image(w, h, {8}, 1).Short(259, 5).Short(278, 4);
  std::vector<uint8_t> a(rows.begin(), rows.begin() + 4 * w), b(rows.begin() + 4 * w, rows.end());
  std::vector<uint8_t> second = EncodeTiffLzw(b);
  second.resize(second.size() / 2);
  lzw.strips = {Bytes(EncodeTiffLzw(a)), Bytes(second)};
  ASSERT_EQ(Read(lzw.Build()), STATUS_OK);
  EXPECT_EQ(Row(3, w), rows.substr(3 * w, w));
  EXPECT_EQ(Row(7, w), std::string(w, '\0'));
  // Modified Huffman: rows before an invalid code stand, the rest is blank.
  std::vector<std::vector<uint8_t>> bits(4, std::vector<uint8_t>(w, 0));
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t x = r; x < w; x += 3) bits[r][x] = 1;
  std::vector<uint8_t> strip = EncodeFaxRows({bits[0], bits[1]});
  strip.push_back(0);
  strip.push_back(0);  // no code is all zeros
  TiffFixture mh = TiffFixture::Image(w, 4, {1}, 0).Short(259, 2);
  mh.strips = {Bytes(strip)};
  ASSERT_EQ(Read(mh.Build()), STATUS_OK);
  for (uint32_t r = 0; r < 4; ++r) {
    std::string row = Row(int16_t(r), 3);
    for (uint32_t x = 0; x < w; ++x)
      ASSERT_EQ((uint8_t(row[x / 8]) >> (7 - x % 8)) & 1, r < 2 ? bits[r][x] : 0) << r << " " << x;
  }
}

TEST_F(TiffRead, ModifiedHuffmanInEitherFillOrder) {
  const uint32_t w = 70, h = 5;
  std::vector<std::vector<uint8_t>> bits(h, std::vector<uint8_t>(w, 0));
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t x = 0; x < w; ++x) bits[r][x] = uint8_t(((x / (r + 2)) + r) % 2);
  std::string expect;
  for (const auto& r : bits) {
    std::string row((w + 7) / 8, '\0');
    for (uint32_t x = 0; x < w; ++x)
      if (r[x]) row[x / 8] = char(uint8_t(row[x / 8]) | (0x80 >> (x % 8)));
    expect += row;
  }
  for (int fill = 1; fill <= 2; ++fill) {
    std::vector<uint8_t> strip = EncodeFaxRows(bits);
    if (fill == 2) ReverseTiffBits(strip.data(), uint32_t(strip.size()));
    TiffFixture f = TiffFixture::Image(w, h, {1}, 0).Short(259, 2).Short(266, uint32_t(fill));
    f.strips = {Bytes(strip)};
    ASSERT_EQ(Read(f.Build()), STATUS_OK) << fill;
    ExpectRows(expect, (w + 7) / 8);
  }
}

TEST_F(TiffRead, FileBackedReadsRowsAcrossStrips) {
  const uint32_t w = 30, h = 10;
  const std::string rows = Pattern(w * 3 * h, 5);
  TiffFixture f = TiffFixture::Image(w, h, {8, 8, 8}, 2).Short(278, 3);
  for (uint32_t k = 0; k < h; k += 3) f.strips.push_back(rows.substr(k * w * 3, std::min(3u, h - k) * w * 3));
  f.gap = "GAP";
  ASSERT_EQ(Read(f.Build(), MEM_FILE_BACKED), STATUS_OK);
  ASSERT_TRUE(image.flags & IB_FILE_BACKED);
  EXPECT_EQ(int(image.sourceStride), int(w * 3));
  EXPECT_EQ(platform::OpenFileCount(), files_ + 1);  // kept open for the record
  std::string got(rows.size(), '\0');
  // A read that starts inside strip 0 and runs through the later strips.
  ASSERT_EQ(image.readProc(int16_t(image.storageHandle), 50, reinterpret_cast<uint8_t*>(got.data()),
                           uint32_t(rows.size()), image.procData),
            int32_t(rows.size() - 50));
  EXPECT_EQ(got.substr(0, rows.size() - 50), rows.substr(50));
  // Compressed strips have no fixed place: nothing is read in place.
  TiffFixture packed = TiffFixture::Image(4, 1, {8}, 1).Short(259, 32773);
  packed.strips = {"\xFD\x01"};
  ASSERT_EQ(Read(packed.Build(), MEM_FILE_BACKED), STATUS_OK);
  uint8_t buf[4];
  EXPECT_EQ(image.readProc(int16_t(image.storageHandle), 0, buf, 4, image.procData), 0);
}

class TiffReadSmallMemory : public TiffRead {
 protected:
  TiffReadSmallMemory() : TiffRead("conventional=64") {}
};

TEST_F(TiffReadSmallMemory, LzwStripsLargerThanMemoryAreStreamed) {
  // One LZW strip of 200 x 150 x 3 bytes needs far more than 64 KiB whole.
  const uint32_t w = 200, h = 150;
  const std::string rows = Pattern(w * h * 3, 11);
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < rows.size(); ++i)
    data.push_back(uint8_t(uint8_t(rows[i]) - (i % (w * 3) >= 3 ? uint8_t(rows[i - 3]) : 0)));
  TiffFixture f = TiffFixture::Image(w, h, {8, 8, 8}, 2).Short(259, 5).Short(317, 2).Short(266, 2);
  std::vector<uint8_t> strip = EncodeTiffLzw(data);
  ReverseTiffBits(strip.data(), uint32_t(strip.size()));
  f.strips = {Bytes(strip)};
  ASSERT_EQ(Read(f.Build()), STATUS_OK);
  ExpectRows(rows, w * 3);
}

TEST_F(TiffReadSmallMemory, StreamedLzwStripCutShortKeepsItsRowsAndSaysWhere) {
  const uint32_t w = 200, h = 150;
  const std::string rows = Pattern(w * h, 5);
  std::vector<uint8_t> data(rows.begin(), rows.end());
  std::vector<uint8_t> strip = EncodeTiffLzw(data);
  strip.resize(strip.size() / 3);
  TiffFixture f = TiffFixture::Image(w, h, {8}, 1).Short(259, 5);
  f.strips = {Bytes(strip)};
  ASSERT_EQ(Read(f.Build()), STATUS_OK);
  const int32_t ended = state.wholeRows;
  ASSERT_GT(ended, 0);
  ASSERT_LT(ended, int32_t(h));
  for (int16_t k = 0; k < int16_t(ended); ++k) ASSERT_EQ(Row(k, w), rows.substr(size_t(k) * w, w)) << k;
  for (int16_t k = int16_t(ended + 1); k < int16_t(h); ++k) ASSERT_EQ(Row(k, w), std::string(w, '\0')) << k;
}

class TiffReadNoMemory : public TiffRead {
 protected:
  TiffReadNoMemory() : TiffRead("conventional=16") {}
};

TEST_F(TiffReadNoMemory, DecoderTablesThatCannotBeHadEndWithMinusOne) {
  const uint32_t w = 64, h = 64;
  std::vector<uint8_t> data(w * h, 3);
  for (uint16_t compression : {5, 2}) {
    TiffFixture f = TiffFixture::Image(w, h, {compression == 2 ? 1u : 8u}, 1).Short(259, compression);
    f.strips = {compression == 5 ? Bytes(EncodeTiffLzw(data)) : std::string(64, '\x35')};
    EXPECT_EQ(Read(f.Build()), STATUS_NO_MEMORY) << compression;
    EXPECT_FALSE(image.flags & IB_ALLOCATED);
  }
}

TEST_F(TiffReadSmallMemory, FaxPageInOneStripIsDecodedRowByRow) {
  // A fax page as one strip: its rows never need a strip-sized buffer.
  const uint32_t w = 1728, h = 2200;
  std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>(w, 0));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = (y * 7) % 300; x < w; x += 300 + y % 50) rows[y][x] = rows[y][x + 1] = 1;
  TiffFixture f = TiffFixture::Image(w, h, {1}, 0).Short(259, 2);
  f.strips = {Bytes(EncodeFaxRows(rows))};
  ASSERT_EQ(Read(f.Build()), STATUS_OK);
  for (uint32_t y = 0; y < h; y += 97) {
    std::string row = Row(int16_t(y), w / 8);
    for (uint32_t x = 0; x < w; ++x) ASSERT_EQ((uint8_t(row[x / 8]) >> (7 - x % 8)) & 1, rows[y][x]) << y << " " << x;
  }
}

// The TIFF rows of the corpus: exact rows equal their references, JPEG rows
// reach the PSNR floor; every other file ends with a code of the status
// table, never a crash or a leak.
TEST(TiffCorpus, DecodesMatchTheReferences) {
  int compared = 0;
  for (const ManifestRow& row : ManifestRows("tiff/")) {
    TestMachine tm;
    tm.MapCorpus('D');
    size_t blocks = platform::FarLiveBlocks(), files = platform::OpenFileCount();
    ReaderState state;
    ReaderContext context{state};
    auto jpegState = std::make_unique<jpeg::CompressedState>();
    context.tiffJpeg = jpeg::DecodeTiffJpegUnit;
    context.tiffJpegState = jpegState.get();
    ImageBuffer image{};
    std::string path = "D:\\" + row.file;
    StatusCode s = ReadTiff(context, ReaderVariant::Buffer, path.c_str(), image, TARGET_BUFFER, MEM_ANY, 0, 0);
    if (row.compare == "exact" || row.compare == "psnr") {
      ASSERT_EQ(s, STATUS_OK) << row.file;
      // Extra samples are not stored; deep samples arrive as 8 bits.
      if (row.bpp <= 8) EXPECT_EQ(image.bitsPerPixel, row.bpp) << row.file;
      std::vector<uint8_t> rgb;
      ASSERT_TRUE(ImageToRgb(image, rgb)) << row.file;
      ReferencePicture ref;
      ASSERT_TRUE(ReadCorpusReference(row.reference, ref)) << row.file;
      ASSERT_EQ(ref.width, image.width) << row.file;
      ASSERT_EQ(ref.height, image.height) << row.file;
      if (row.compare == "exact") {
        EXPECT_TRUE(ref.rgb == rgb) << row.file;
      } else {
        double squares = 0;
        for (size_t i = 0; i < rgb.size(); ++i) squares += double(rgb[i] - ref.rgb[i]) * (rgb[i] - ref.rgb[i]);
        const double mse = squares / double(rgb.size());
        EXPECT_TRUE(mse == 0 || 10 * std::log10(255.0 * 255.0 / mse) >= 38.0) << row.file << " mse " << mse;
      }
      ++compared;
    } else {
      EXPECT_TRUE(IsTableStatus(s) || s == STATUS_OK) << row.file << " " << s;
      if (row.note.find("refused (-9)") != std::string::npos) EXPECT_EQ(s, STATUS_BAD_FORMAT) << row.file;
    }
    FreeImageStorage(image);
    EXPECT_EQ(platform::FarLiveBlocks(), blocks) << row.file;
    EXPECT_EQ(platform::OpenFileCount(), files) << row.file;
  }
  EXPECT_GE(compared, 70);
}

}  // namespace

// Corpus files with bytes changed at random: every read ends with a code of
// the reader's table, and leaves no block or file behind.
TEST(TiffDamage, MutatedFilesEndWithACode) {
  const char* files[] = {"tiff/gen-lzw-rgb24-pred2.tif", "tiff/gen-mh-wiz.tif", "tiff/pil-copyleft.tiff",
                         "tiff/gen-lzw-pal8.tif", "tiff/tif-palette-1c-4b.tiff", "tiff/gen-short-strips-mm.tif"};
  uint32_t seed = 2024;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (const char* name : files) {
    std::string original;
    ASSERT_TRUE(ReadCorpusFile(name, original));
    for (int round = 0; round < 80; ++round) {
      // Every other round with little memory, where LZW strips are streamed.
      TestMachine tm(round % 2 ? "conventional=64" : "");
      std::string bytes = original;
      const int changes = 1 + int(next() % 8);
      for (int c = 0; c < changes; ++c) {
        // Mostly in the header and directory, where one byte moves a lot.
        const size_t at = next() % 3 ? next() % std::min<size_t>(bytes.size(), 400) : next() % bytes.size();
        bytes[at] = char(next() >> 24);
      }
      if (next() % 5 == 0) bytes.resize(next() % bytes.size());
      tm.WriteFile("M.TIF", bytes);
      size_t blocks = platform::FarLiveBlocks(), open = platform::OpenFileCount();
      ReaderState state;
      ReaderContext context{state};
      ImageBuffer image{};
      StatusCode s = ReadTiff(context, ReaderVariant::Buffer, "M.TIF", image, TARGET_BUFFER, MEM_ANY, 0, 0);
      EXPECT_TRUE(s == STATUS_OK || s == STATUS_FAILED || s == STATUS_NO_MEMORY || s == STATUS_SEEK_FAILED ||
                  s == STATUS_SHORT_READ || s == STATUS_BAD_FORMAT || s == STATUS_TIFF_COMPRESSION)
          << name << " round " << round << ": " << s;
      FreeImageStorage(image);
      EXPECT_EQ(platform::FarLiveBlocks(), blocks) << name << " round " << round;
      EXPECT_EQ(platform::OpenFileCount(), open) << name << " round " << round;
    }
  }
}
