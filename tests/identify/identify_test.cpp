#include "identify/identify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "identify/fixtures.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "support/corpus.h"
#include "support/test_machine.h"

using fixtures::Bytes;
using fixtures::Put16;
using fixtures::Put32;

namespace {

struct Outcome {
  StatusCode result = 0;
  FormatReport report;
  IdentifyState state;
};

// Identifies a file and checks that it was closed and the heap is as before.
Outcome Identify(const std::string& path) {
  const size_t files = platform::OpenFileCount(), blocks = platform::FarLiveBlocks();
  Outcome o;
  o.result = IdentifyFile(path, o.report, o.state);
  EXPECT_EQ(platform::OpenFileCount(), files) << path;
  EXPECT_EQ(platform::FarLiveBlocks(), blocks) << path;
  return o;
}

Outcome IdentifyBytes(TestMachine& tm, const std::string& bytes) {
  tm.WriteFile("F.DAT", bytes);
  return Identify("F.DAT");
}

// ---- small files of each format --------------------------------------------

std::string Tga(uint8_t mapType, uint8_t type, uint16_t w, uint16_t h, uint8_t depth, uint16_t x = 0, uint16_t y = 0) {
  std::string f(18, '\0');
  f[1] = char(mapType);
  f[2] = char(type);
  Put16(f, 8, x);
  Put16(f, 10, y);
  Put16(f, 12, w);
  Put16(f, 14, h);
  f[16] = char(depth);
  return f + std::string(64, '\x55');
}

std::string Bmp(uint32_t headerSize, int32_t w, int32_t h, uint16_t bits) {
  std::string f = "BM";
  f.resize(14 + headerSize, '\0');
  Put32(f, 14, headerSize);
  if (headerSize == 12) {
    Put16(f, 18, uint16_t(w));
    Put16(f, 20, uint16_t(h));
    Put16(f, 22, 1);
    Put16(f, 24, bits);
  } else {
    Put32(f, 18, uint32_t(w));
    Put32(f, 22, uint32_t(h));
    Put16(f, 26, 1);
    Put16(f, 28, bits);
  }
  return f + std::string(100, '\0');
}

std::string Pcx(uint8_t version, uint16_t xmin, uint16_t ymin, uint16_t xmax, uint16_t ymax, uint8_t bits,
                uint8_t planes) {
  std::string f(128, '\0');
  f[0] = 0x0A;
  f[1] = char(version);
  f[2] = 1;
  f[3] = char(bits);
  Put16(f, 4, xmin);
  Put16(f, 6, ymin);
  Put16(f, 8, xmax);
  Put16(f, 10, ymax);
  f[65] = char(planes);
  return f;
}

// A GIF with `screenFlags`, then the given blocks before the image descriptor.
std::string Gif(uint8_t screenFlags, const std::string& blocks, uint16_t w, uint16_t h) {
  std::string f = "GIF89a";
  Put16(f, 6, 500);
  Put16(f, 8, 400);
  f += Bytes({screenFlags, 0, 0});
  if (screenFlags & 0x80) f += std::string(3u << ((screenFlags & 7) + 1), '\x21');
  f += blocks;
  f += '\x2C';
  std::string d(9, '\0');
  Put16(d, 4, w);
  Put16(d, 6, h);
  return f + d + Bytes({2, 2, 0x4C, 0x01, 0, 0x3B});
}

std::string Vorn(uint8_t flags, uint16_t w, uint16_t h) {
  std::string f = "VORN";
  f.resize(24, '\0');
  f[6] = char(flags);
  Put16(f, 16, w);
  Put16(f, 18, h);
  return f + std::string(50, '\x11');
}

std::string Segment(uint16_t marker, size_t bodyBytes, char fill = '\x01') {
  std::string s;
  Put16(s, 0, marker, true);
  Put16(s, 2, uint16_t(bodyBytes + 2), true);
  return s + std::string(bodyBytes, fill);
}

std::string Sof(uint16_t marker, uint8_t precision, uint16_t w, uint16_t h, uint8_t components) {
  std::string body = Bytes({precision});
  Put16(body, 1, h, true);
  Put16(body, 3, w, true);
  body += char(components);
  for (int i = 0; i < components; ++i) body += Bytes({i + 1, 0x11, 0});
  std::string s;
  Put16(s, 0, marker, true);
  Put16(s, 2, uint16_t(body.size() + 2), true);
  return s + body;
}

std::string Sof0(uint16_t w, uint16_t h, uint8_t components) { return Sof(0xFFC0, 8, w, h, components); }

const std::string kSoi = Bytes({0xFF, 0xD8});
const std::string kApp0 = Bytes({0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
const std::string kScan = Bytes({0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 0x12, 0x34, 0xFF, 0xD9});

std::string Jpeg(const std::string& beforeFrame, uint16_t w = 64, uint16_t h = 48, uint8_t components = 3) {
  return kSoi + beforeFrame + Sof0(w, h, components) + kScan;
}

std::string Tiff(uint16_t compression, const std::string& tail = std::string(64, '\0')) {
  return fixtures::BuildTiff('I', {{256, 3, {90}}, {257, 3, {60}}, {258, 3, {8, 8, 8}}, {259, 3, {compression}},
                                   {273, 4, {400}}, {277, 3, {3}}, {279, 4, {16200}}},
                             tail);
}

struct Case {
  const char* what;
  std::string bytes;
  StatusCode result;
  FormatCode format;
  int16_t width, height, bits;
};

}  // namespace

TEST(IdentifyFile, SmallFilesOfEveryFormat) {
  const Case cases[] = {
      {"TGA type 2", Tga(0, 2, 320, 200, 24), 1, FORMAT_TGA, 320, 200, 24},
      {"TGA type 9", Tga(1, 9, 4000, 4000, 8, 2000, 2000), 1, FORMAT_TGA, 4000, 4000, 8},
      {"TGA width 4001", Tga(0, 2, 4001, 10, 24), -9, 0, 0, 0, 0},
      {"TGA x origin 2001", Tga(0, 2, 10, 10, 24, 2001), -9, 0, 0, 0, 0},
      {"TGA depth 33", Tga(0, 2, 10, 10, 33), -9, 0, 0, 0, 0},
      {"TGA type 1 without map", Tga(0, 1, 10, 10, 8), -9, 0, 0, 0, 0},
      {"TGA type 1, 16-bit", Tga(1, 1, 10, 10, 16), -9, 0, 0, 0, 0},
      {"TGA type 4", Tga(0, 4, 10, 10, 8), -9, 0, 0, 0, 0},
      {"TGA map type 2", Tga(2, 2, 10, 10, 24), -9, 0, 0, 0, 0},
      {"Windows BMP 24", Bmp(40, 640, 480, 24), 1, FORMAT_BMP, 640, 480, 24},
      {"BMP v5 header", Bmp(124, 127, -64, 8), 1, FORMAT_BMP, 127, -64, 8},
      {"BMP 66-byte header", Bmp(66, 127, 64, 1), 1, FORMAT_BMP, 127, 64, 1},
      {"BMP width beyond 16 bits", Bmp(40, 70000, 10, 8), 1, FORMAT_BMP, 4464, 10, 8},
      {"OS/2 BMP", Bmp(12, 100, 50, 4), 1, FORMAT_BMP, 100, 50, 4},
      // The failed BMP test has written its fields; nothing later recognises the file.
      {"OS/2 BMP of 0 bits", Bmp(12, 100, 50, 0), -9, FORMAT_BMP, 100, 50, 0},
      {"OS/2 BMP of 33 bits", Bmp(12, 100, 50, 33), -9, FORMAT_BMP, 100, 50, 33},
      {"PCX v5", Pcx(5, 10, 20, 329, 219, 8, 3), 1, FORMAT_PCX, 320, 200, 24},
      {"PCX v3", Pcx(3, 0, 0, 15, 7, 1, 4), 1, FORMAT_PCX, 16, 8, 4},
      {"PCX v0", Pcx(0, 0, 0, 15, 7, 8, 1), -9, 0, 0, 0, 0},
      {"PCX v2", Pcx(2, 0, 0, 15, 7, 8, 1), -9, 0, 0, 0, 0},
      {"PCX v4", Pcx(4, 0, 0, 15, 7, 8, 1), -9, 0, 0, 0, 0},
      {"TIFF uncompressed", Tiff(1), 1, FORMAT_TIFF, 90, 60, 24},
      {"TIFF MH", Tiff(2), 1, FORMAT_TIFF, 90, 60, 24},
      {"TIFF LZW", Tiff(5), 1, FORMAT_TIFF, 90, 60, 24},
      {"TIFF PackBits", Tiff(32773), 1, FORMAT_TIFF, 90, 60, 24},
      {"JTIF", Tiff(6), 1, FORMAT_JTIF, 90, 60, 24},
      // Beyond the period's four: CCITT T.4 and T.6, JPEG (7) and Deflate are TIFF.
      {"TIFF Group 3", Tiff(3), 1, FORMAT_TIFF, 90, 60, 24},
      {"TIFF Group 4", Tiff(4), 1, FORMAT_TIFF, 90, 60, 24},
      {"TIFF JPEG", Tiff(7), 1, FORMAT_TIFF, 90, 60, 24},
      {"TIFF deflate", Tiff(8), 1, FORMAT_TIFF, 90, 60, 24},
      {"TIFF deflate, old code", Tiff(32946), 1, FORMAT_TIFF, 90, 60, 24},
      {"TIFF LZMA", Tiff(34925), -9, 0, 0, 0, 0},
      {"GIF plain", Gif(0x00, "", 33, 22), 1, FORMAT_GIF, 33, 22, 1},
      {"GIF with global table", Gif(0xF7, "", 33, 22), 1, FORMAT_GIF, 33, 22, 8},
      // Depth from the size field even without a table; size from the image, not the screen.
      {"GIF comment and control", Gif(0x03, Bytes({0x21, 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0, 0x21, 0xF9, 4, 0, 0, 0, 0, 0}), 33, 22),
       1, FORMAT_GIF, 33, 22, 4},
      {"GIF, other block first", Gif(0x00, Bytes({0x3B}), 33, 22), -9, 0, 0, 0, 0},
      {"GIF cut in the extension", std::string("GIF89a\x10\0\x10\0\0\0\0\x21\xFE\x05" "ab", 18), -9, 0, 0, 0, 0},
      {"GIF cut in the descriptor", std::string("GIF89a\x10\0\x10\0\0\0\0\x2C\0\0\0\0\x10", 18), -9, 0, 0, 0, 0},
      {"VORN", Vorn(0x00, 227, 149), 1, FORMAT_VORN, 227, 149, 24},
      {"VORN grey doubled", Vorn(0xC0, 640, 240), 1, FORMAT_VORN, 640, 480, 8},
      {"VORN doubled", Vorn(0x80, 100, 30), 1, FORMAT_VORN, 100, 60, 24},
      {"JFIF", Jpeg(kApp0 + Segment(0xFFDB, 67) + Segment(0xFFC4, 30)), 1, FORMAT_JFIF, 64, 48, 24},
      {"JPEG after other bytes", std::string(997, 'x') + Jpeg(kApp0), 1, FORMAT_JFIF, 64, 48, 24},
      {"JPEG beyond offset 997", std::string(998, 'x') + Jpeg(kApp0), -9, 0, 0, 0, 0},
      {"JPEG without APP0", Jpeg(Segment(0xFFDB, 67)), 1, FORMAT_JFIF, 64, 48, 24},
      {"JPEG, Exif first", Jpeg(Segment(0xFFE1, 5000) + Segment(0xFFDB, 67)), 1, FORMAT_JFIF, 64, 48, 24},
      {"JPEG, long APP0", Jpeg(Segment(0xFFE0, 3000)), 1, FORMAT_JFIF, 64, 48, 24},
      {"JPEG, long comment", Jpeg(kApp0 + Segment(0xFFFE, 65000)), 1, FORMAT_JFIF, 64, 48, 24},
      {"JPEG, APP segment of 1000", Jpeg(kApp0 + Segment(0xFFE2, 1000)), 1, FORMAT_JFIF, 64, 48, 24},
      {"JPEG, table over 1000", Jpeg(kApp0 + Segment(0xFFC4, 1001)), -9, 0, 0, 0, 0},
      {"JPEG, length 1", Jpeg(kApp0 + Bytes({0xFF, 0xE1, 0, 1})), -9, 0, 0, 0, 0},
      // Extended (C1) and progressive (C2) frames of 8-bit samples give the size.
      {"progressive", kSoi + kApp0 + Sof(0xFFC2, 8, 300, 200, 3) + Bytes({0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0}) +
                          Bytes({0x45, 0x17, 0x0F, 0xA0}) + std::string(5000, '\x33'),
       1, FORMAT_JFIF, 300, 200, 24},
      {"extended sequential", Jpeg(kApp0).replace(kSoi.size() + kApp0.size() + 1, 1, "\xC1"), 1, FORMAT_JFIF, 64, 48,
       24},
      // Frames of every process give their dimensions, the refused ones too
      // (the decoder then names the process).
      {"progressive, 12-bit", kSoi + kApp0 + Sof(0xFFC2, 12, 300, 200, 3) + Bytes({0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0}) +
                                  Bytes({0x45, 0x17, 0x0F, 0xA0}) + std::string(5000, '\x33'),
       1, FORMAT_JFIF, 300, 200, 24},
      {"extended, 12-bit, before SOF0", kSoi + kApp0 + Sof(0xFFC1, 12, 300, 200, 3) + Sof0(64, 48, 3) + kScan, 1,
       FORMAT_JFIF, 300, 200, 24},
      {"arithmetic", kSoi + kApp0 + Sof(0xFFC9, 8, 120, 80, 3) + kScan, 1, FORMAT_JFIF, 120, 80, 24},
      {"lossless", kSoi + Sof(0xFFC3, 16, 33, 22, 1) + kScan, 1, FORMAT_JFIF, 33, 22, 24},
      {"baseline frame of 12-bit samples", kSoi + kApp0 + Sof(0xFFC0, 12, 70, 50, 3) + kScan, 1, FORMAT_JFIF, 70, 50,
       24},
      {"progressive, short scan", kSoi + kApp0 + Segment(0xFFC2, 15) + Segment(0xFFDA, 8), 1, FORMAT_JFIF, 257, 257, 24},
      {"JPEG, SOI only", kSoi + Bytes({0xFF}), 1, FORMAT_JFIF, 0, 0, 24},
      {"JPEG, FF D8 FF D8 FF", std::string("a") + kSoi + kSoi + Bytes({0xFF}), 1, FORMAT_JFIF, 0, 0, 24},
      {"JPEG, frame header cut short", kSoi + kApp0 + Bytes({0xFF, 0xC0, 0, 6, 8, 0, 48}), 1, FORMAT_JFIF, 0, 48, 24},
      {"JPEG, frame over 1000", kSoi + kApp0 + Bytes({0xFF, 0xC0, 0x03, 0xEB}) + std::string(1001, '\0'), -9, 0, 0, 0,
       0},
      {"not an image", std::string("plain text, nothing more"), -9, 0, 0, 0, 0},
      {"one zero byte", std::string(1, '\0'), -9, 0, 0, 0, 0},
  };
  TestMachine tm;
  for (const Case& c : cases) {
    Outcome o = IdentifyBytes(tm, c.bytes);
    EXPECT_EQ(o.result, c.result) << c.what;
    EXPECT_EQ(o.report.format, c.format) << c.what;
    EXPECT_EQ(o.report.width, c.width) << c.what;
    EXPECT_EQ(o.report.height, c.height) << c.what;
    EXPECT_EQ(o.report.bitsPerPixel, c.bits) << c.what;
    EXPECT_EQ(o.report.fileSize, c.bytes.size()) << c.what;
  }
}

TEST(IdentifyFile, SegmentLimitEndsTheWalkWithoutSize) {
  TestMachine tm;
  std::string segments;
  for (int i = 0; i < 99; ++i) segments += Segment(0xFFDB, 3);
  // SOI, APP0 (not counted), 99 segments, then the frame as the 100th marker.
  Outcome o = IdentifyBytes(tm, Jpeg(kApp0 + segments));
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.report.width, 64);
  // One more segment and the walk stops before the frame.
  o = IdentifyBytes(tm, Jpeg(kApp0 + segments + Segment(0xFFDB, 3)));
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.report.format, FORMAT_JFIF);
  EXPECT_EQ(o.report.width, 0);
  EXPECT_EQ(o.report.height, 0);
}

TEST(IdentifyFile, JfifComponentCount) {
  TestMachine tm;
  EXPECT_EQ(IdentifyBytes(tm, Jpeg(kApp0, 16, 16, 1)).state.jfifComponentCount, 1);
  EXPECT_EQ(IdentifyBytes(tm, Jpeg(kApp0, 16, 16, 3)).state.jfifComponentCount, 3);

  // The count is this file's: a JPEG without a frame or another format leaves 0.
  IdentifyState state;
  FormatReport report;
  tm.WriteFile("GREY.JPG", Jpeg(kApp0, 16, 16, 1));
  tm.WriteFile("NOFRAME.JPG", kSoi + kApp0);
  ASSERT_EQ(IdentifyFile("GREY.JPG", report, state), 1);
  EXPECT_EQ(state.jfifComponentCount, 1);
  ASSERT_EQ(IdentifyFile("NOFRAME.JPG", report, state), 1);
  EXPECT_EQ(state.jfifComponentCount, 0);
}

TEST(IdentifyFile, FilesThatCannotBeRead) {
  TestMachine tm;
  tm.WriteFile("EMPTY.DAT", "");
  std::filesystem::create_directories(tm.dir() / "SUB");
  FormatReport report;
  report.format = 77;
  EXPECT_EQ(Identify("EMPTY.DAT").result, -7);
  EXPECT_EQ(Identify("MISSING.DAT").result, -10);
  EXPECT_EQ(Identify("NODIR\\MISSING.DAT").result, -10);
  EXPECT_EQ(Identify("SUB").result, -10);
  EXPECT_EQ(IdentifyFile("MISSING.DAT", report), -10);
  EXPECT_EQ(report.format, 77) << "nothing is written when the file cannot be opened";
}

TEST(IdentifyFile, TiffWhoseDirectoryLiesOutsideTheFile) {
  TestMachine tm;
  std::string f = Tiff(1);
  Put32(f, 4, 0x7FFFFFF0u);
  EXPECT_EQ(IdentifyBytes(tm, f).result, -9);
  f = Tiff(1);
  Put16(f, 8, 0xFFFF);
  EXPECT_EQ(IdentifyBytes(tm, f).result, -9);
  // A TIFF that fails its test can still hold a JPEG stream in its first bytes.
  Outcome o = IdentifyBytes(tm, Tiff(34925, Jpeg(kApp0, 90, 60)));
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.report.format, FORMAT_JFIF);
  EXPECT_EQ(o.report.width, 90);
}

TEST(IdentifyFile, TiffWithoutMemoryForItsStripsIsNotRecognised) {
  TestMachine tm("conventional=64");
  std::vector<uint32_t> offsets(20000, 8);
  EXPECT_EQ(IdentifyBytes(tm, fixtures::BuildTiff('I', {{259, 3, {1}}, {273, 4, offsets}})).result, -9);
}

TEST(IdentifyFile, GarbageNeverBreaksIt) {
  // Random bytes behind each format's signature and random mutations of real
  // headers: any result from the table, never a crash, an open file or a block.
  TestMachine tm;
  std::mt19937 rng(20261222);
  const std::string seeds[] = {Tga(0, 10, 20, 20, 24), Bmp(40, 10, 10, 8), Pcx(5, 0, 0, 9, 9, 8, 1), Tiff(1),
                               fixtures::BuildTiff('M', {{273, 3, {10, 20, 30}}, {279, 3, {5, 5, 5}}}),
                               Gif(0x81, Bytes({0x21, 0xFF, 2, 1, 1, 0}), 5, 5), Vorn(0x40, 8, 8),
                               Jpeg(kApp0 + Segment(0xFFDB, 67))};
  for (int round = 0; round < 600; ++round) {
    std::string f = seeds[size_t(round) % std::size(seeds)];
    const int mutations = 1 + int(rng() % 12);
    for (int k = 0; k < mutations; ++k) {
      const size_t at = rng() % f.size();
      switch (rng() % 4) {
        case 0: f[at] = char(rng()); break;
        case 1: f[at] = char(0xFF); break;
        case 2: f.resize(at + 1); break;
        default: f.insert(at, std::string(rng() % 40, char(rng()))); break;
      }
    }
    if (round % 5 == 0) f = f.substr(0, 4) + std::string(rng() % 3000, char(rng() % 256));
    Outcome o = IdentifyBytes(tm, f);
    EXPECT_TRUE(o.result == 1 || o.result == -9) << "round " << round << ": " << o.result;
  }
}

namespace {

// The GIF reader's side of the extension walk: bytes from memory.
class MemoryBytes final : public GifByteSource {
 public:
  explicit MemoryBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  int16_t NextByte() override { return at_ < bytes_.size() ? int16_t(uint8_t(bytes_[at_++])) : int16_t(-1); }
  bool SkipBytes(uint16_t count) override {
    if (count > bytes_.size() - at_) return false;
    at_ += count;
    return true;
  }
  size_t at() const { return at_; }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

}  // namespace

TEST(SkipGifExtensions, PassesEveryExtensionAndReturnsTheNextIntroducer) {
  // Introducer already read; a comment of two sub-blocks, an empty application
  // extension, then the image separator.
  MemoryBytes two(Bytes({0xFE, 2, 'h', 'i', 1, '!', 0, 0x21, 0xFF, 0, 0x2C, 0x99}));
  EXPECT_EQ(SkipGifExtensions(two, 0x21), 0x2C);
  EXPECT_EQ(two.at(), 11u);
  MemoryBytes none(Bytes({0x2C}));
  EXPECT_EQ(SkipGifExtensions(none, 0x3B), 0x3B) << "anything but 21h is returned at once";
  EXPECT_EQ(none.at(), 0u);
  for (const std::string& cut : {Bytes({}), Bytes({0xFE}), Bytes({0xFE, 5, 'a'}), Bytes({0xFE, 0})}) {
    MemoryBytes m(cut);
    EXPECT_EQ(SkipGifExtensions(m, 0x21), -1) << cut.size();
  }
}

// ---- the corpus --------------------------------------------------------------

namespace {

void CheckManifest(const std::string& name, size_t atLeast) {
  TestMachine tm;
  tm.MapCorpus('K');
  const std::vector<ManifestRow> rows = ReadManifest(name);
  ASSERT_GE(rows.size(), atLeast) << name;
  for (const ManifestRow& row : rows) {
    if (!CorpusHas(row.file)) continue;
    Outcome o = Identify(CorpusDosPath(row.file, 'K'));
    if (row.format < 0) {
      EXPECT_EQ(o.result, row.format) << row.file;
      continue;
    }
    EXPECT_EQ(o.result, 1) << row.file;
    EXPECT_EQ(o.report.format, row.format) << row.file;
    EXPECT_EQ(o.report.width, row.width) << row.file;
    EXPECT_EQ(o.report.height, row.height) << row.file;
    EXPECT_EQ(o.report.bitsPerPixel, row.bpp) << row.file;
    EXPECT_EQ(o.report.fileSize, std::filesystem::file_size(CorpusPath(row.file)))
        << row.file;
  }
}

}  // namespace

TEST(IdentifyCorpus, EveryRasterAndJpegRow) { CheckManifest("MANIFEST.tsv", 200); }

TEST(IdentifyCorpus, EveryVornAndJtifRow) { CheckManifest("MANIFEST.vorn_jtif.tsv", 40); }
