#include "jpeg/driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "image/image_buffer.h"
#include "jpeg/decode_support.h"
#include "jpeg/stream_support.h"
#include "viewer/view_compressed.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "readers/image_rgb.h"
#include "support/compressed_fixture.h"
#include "support/corpus.h"
#include "support/test_machine.h"

namespace {

using jpegtest::Picture;

// Every code a decode may end with: success and the codes of the decoder's,
// the image buffer's and the reduction's tables.
bool KnownCode(StatusCode rc) {
  static const std::set<int> known = {1,   -1,  -2,  -3,  -4,  -5,  -6,  -7,  -9,  -11, -31, -32,
                                      -34, -36, -38, -40, -41, -42, -44, -45, -46, -47, -48, -49,
                                      -50, -51, -53, -54, -55, -56, -57, -58, -59, -60, -62, -63};
  return known.count(rc) != 0;
}

// A decode on a fresh machine, with the checks that hold on every path out.
class DriverTest : public CompressedFixture {};

struct CorpusCase {
  ManifestRow row;
};

std::vector<ManifestRow> JpegFamilyRows() {
  std::vector<ManifestRow> rows;
  for (const char* manifest : {"MANIFEST.tsv", "MANIFEST.vorn_jtif.tsv"})
    for (auto& r : ReadManifest(manifest))
      if (r.format == 5 || r.format == 10 || r.format == 11 || r.file.rfind("jpeg/", 0) == 0) rows.push_back(r);
  return rows;
}

TEST_F(DriverTest, CorpusFilesReachThePsnrFloorOrEndWithTheirCode) {
  int decoded = 0;
  for (const auto& row : JpegFamilyRows()) {
    SCOPED_TRACE(row.file);
    Use("");
    Picture pic;
    StatusCode rc = Decode(CorpusDosPath(row.file), pic);
    EXPECT_TRUE(KnownCode(rc)) << rc;
    const size_t at = row.note.find("expected StatusCode ");
    if (at != std::string::npos) {
      EXPECT_EQ(rc, std::stoi(row.note.substr(at + 20))) << row.note;
    }
    if (row.compare == "psnr") {
      ASSERT_EQ(rc, STATUS_OK);
      Picture ref;
      ASSERT_TRUE(jpegtest::ReadPng(CorpusPath(row.reference), ref));
      ASSERT_EQ(pic.width, ref.width);
      ASSERT_EQ(pic.height, ref.height);
      EXPECT_GE(jpegtest::Psnr(pic, ref), 40.0);
      ++decoded;
    }
    ExpectNothingHeld();
  }
  EXPECT_GE(decoded, 50);
}

TEST_F(DriverTest, SmallMachineDecodesInManyBandsTheSamePicture) {
  for (const char* file : {"jpeg/gen-641x479.jpg", "vorn/v11_double_2x1.vrn", "jtif/j02_tiles_contiguous.tif"}) {
    SCOPED_TRACE(file);
    Use("");
    Picture large;
    ASSERT_EQ(Decode(CorpusDosPath(file), large), STATUS_OK);
    const uint32_t largeBudget = state->budget;
    ExpectNothingHeld();
    Use("conventional=200");
    Picture small;
    ASSERT_EQ(Decode(CorpusDosPath(file), small), STATUS_OK);
    EXPECT_LT(state->budget, 200u * 1024);
    EXPECT_LT(state->budget, largeBudget);
    EXPECT_EQ(small.rgb, large.rgb);
    ExpectNothingHeld();
  }
}

TEST_F(DriverTest, NoBudgetReturnsBeforeTheFileIsOpened) {
  Use("conventional=16");
  Picture pic;
  // The path does not exist: a decode that opened it would end with -42.
  EXPECT_EQ(jpeg::DecodeCompressedFile(*state, "D:\\NOFILE.JPG", *std::make_unique<ImageBuffer>()),
            STATUS_NO_MEMORY);
}

TEST_F(DriverTest, BandNarrowerThanTheImageEndsWithNoMemoryAndFreesTheBuffer) {
  // About 64 KB of heap: not one full-width MCU row of this 2x2 image fits.
  Use("conventional=64");
  Picture pic;
  EXPECT_EQ(Decode(CorpusDosPath("jpeg/gen-641x479.jpg"), pic), STATUS_NO_MEMORY);
  EXPECT_GT(state->budget, 0u);  // the probe found a budget: the band was too narrow
  EXPECT_GT(state->outputWidth, 0);
  EXPECT_EQ(state->bufferAllocated, 0);
  // Tiles narrower than the image: a row of tiles the whole width must fit.
  EXPECT_EQ(Decode(CorpusDosPath("jtif/j02_tiles_contiguous.tif"), pic), STATUS_NO_MEMORY);
  EXPECT_GT(state->outputWidth, 0);
  Use("conventional=200");
  EXPECT_EQ(Decode(CorpusDosPath("jtif/j02_tiles_contiguous.tif"), pic), STATUS_OK);
}

// tests/jpeg/fixtures/flat-9195x16-420.jpg: one flat colour, 2x2 sampling,
// made by cjpeg; a width of 9185 to 9200 codes the same 575 MCUs per row.
std::string FlatWide420(uint16_t width) {
  std::string f = ReadHostFile(std::string(TORVIS_SOURCE_DIR) + "/tests/jpeg/fixtures/flat-9195x16-420.jpg");
  const size_t sof = f.find("\xFF\xC0");
  EXPECT_NE(sof, std::string::npos);
  f[sof + 7] = char(width >> 8), f[sof + 8] = char(width);
  return f;
}

// The budget probe stops at 511 KiB: on a larger heap the decoder's tables
// fit beside the band, which may take the whole budget. One MCU row of 16
// lines at 3 bytes a pixel fits for 9195 pixels and no more.
TEST_F(DriverTest, TheWidestBandTheBudgetHoldsDecodesAndOneMorePixelDoesNot) {
  for (const auto& [settings, width, expected] :
       {std::tuple{"", 9195, STATUS_OK}, std::tuple{"", 9196, STATUS_NO_MEMORY},
        std::tuple{"conventional=640", 9196, STATUS_NO_MEMORY},
        // A heap below the probe's start: the tables come out of the budget.
        std::tuple{"conventional=400", 5500, STATUS_OK}}) {
    SCOPED_TRACE(std::string(settings) + " " + std::to_string(width));
    Use(settings);
    tm->WriteFile("WIDE.JPG", FlatWide420(uint16_t(width)));
    Picture pic;
    ASSERT_EQ(Decode("C:\\WIDE.JPG", pic), expected);
    if (expected != STATUS_OK) continue;
    ASSERT_EQ(pic.width, width);
    ASSERT_EQ(pic.height, 16);
    for (size_t i = 0; i < pic.rgb.size(); i += 3)
      ASSERT_NEAR(pic.rgb[i + 2], 200, 3) << i;  // blue of (90, 140, 200)
    ExpectNothingHeld();
  }
}

TEST_F(DriverTest, DoubleHeightDeliversTwiceTheCodedRowsWithTheLastTwoEqual) {
  Picture pic;
  ASSERT_EQ(Decode(CorpusDosPath("vorn/v12_double_grey_640.vrn"), pic), STATUS_OK);
  ASSERT_EQ(pic.width, 640);
  ASSERT_EQ(pic.height, 480);
  // The repeated last decoded row is the picture's top when rows come bottom first.
  const size_t row = size_t(pic.width) * 3;
  const bool topEqual = std::equal(pic.rgb.begin(), pic.rgb.begin() + long(row), pic.rgb.begin() + long(row));
  const bool bottomEqual = std::equal(pic.rgb.end() - long(2 * row), pic.rgb.end() - long(row), pic.rgb.end() - long(row));
  EXPECT_TRUE(state->topDownRows ? bottomEqual : topEqual);
}

TEST_F(DriverTest, CutAndDamagedStreamsEndWithACodeAndReleaseEverything) {
  int failedLate = 0;
  for (const char* file : {"jpeg/gen-s2x2.jpg", "vorn/v04_2x2_bottom_palette.vrn", "jtif/j03_tiles_shuffled_2x2.tif",
                           "jpeg/app0thumb/t01_thumb_outside_48.jpg", "jpeg/lay-ycck-2x2.jpg", "jpeg/lay-scans-restart.jpg",
                           "jpeg/lay-progressive-2x2-1x2.jpg"}) {
    const std::string bytes = CorpusBytes(file);
    for (int cut = 0; cut < 64; ++cut) {
      SCOPED_TRACE(std::string(file) + " cut " + std::to_string(cut));
      // Without EMS and XMS every 24-bit buffer is a swap file.
      Use(cut % 2 ? "" : "ems=0,xms=0");
      tm->WriteFile("CUT.JPG", bytes.substr(0, bytes.size() * size_t(cut) / 64));
      Picture pic;
      const StatusCode rc = Decode("CUT.JPG", pic);
      EXPECT_TRUE(KnownCode(rc));
      failedLate += rc < 0 && state->outputWidth > 0;
      ExpectNothingHeld();
      // Bytes flipped and lengths that lie: every 97th byte inverted.
      std::string damaged = bytes;
      for (size_t i = size_t(cut) * 7; i < damaged.size(); i += 97) damaged[i] = char(~damaged[i]);
      tm->WriteFile("BAD.JPG", damaged);
      const StatusCode bad = Decode("BAD.JPG", pic);
      EXPECT_TRUE(KnownCode(bad));
      failedLate += bad < 0 && state->outputWidth > 0;
      ExpectNothingHeld();
    }
  }
  // Some of them failed inside the scan, not in the headers.
  EXPECT_GT(failedLate, 0);
}

TEST_F(DriverTest, HostileVornHeadersEndWithACode) {
  // A real scan behind headers that lie about the picture.
  const std::string real = CorpusBytes("vorn/v01_2x1_top_q25.vrn");
  struct Case {
    uint16_t width, height;
    uint8_t flags, paletteFlag;
    uint16_t quality;
    size_t keep;  // bytes of the file kept
  } cases[] = {
      {0, 149, 0x00, 0, 25, 0},       {227, 0, 0x00, 0, 25, 0},      {65535, 65535, 0x00, 0, 25, 0},
      {40000, 8, 0x80, 0, 25, 0},     {227, 20000, 0xFF, 0, 25, 0},  {227, 149, 0x00, 1, 25, 0},
      {227, 149, 0x00, 0, 0, 0},      {227, 149, 0x40, 0, 25, 0},    {17000, 16, 0x80, 0, 25, 0},
      {227, 149, 0x00, 1, 25, 100},   {227, 149, 0x00, 0, 25, 20},   {4000, 3000, 0x10, 0, 255, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " flags " + std::to_string(c.flags));
    std::string f = real;
    f[5] = char(c.paletteFlag);
    f[6] = char(c.flags);
    f[16] = char(c.width & 0xFF), f[17] = char(c.width >> 8);
    f[18] = char(c.height & 0xFF), f[19] = char(c.height >> 8);
    f[22] = char(c.quality & 0xFF), f[23] = char(c.quality >> 8);
    if (c.keep) f.resize(c.keep);
    Use("conventional=200");
    tm->WriteFile("LIE.VRN", f);
    Picture pic;
    const StatusCode rc = Decode("LIE.VRN", pic);
    EXPECT_TRUE(KnownCode(rc));
    ExpectNothingHeld();
  }
}

// The one-component files of tests/jpeg/fixtures (scripts/make-jpeg-fixtures.py):
// one picture coded with the factors each name gives, and its reference decode.
const char* const kGreyFixtures[] = {"grey-1x1", "grey-2x1", "grey-1x2", "grey-2x2",
                                     "grey-4x1", "grey-4x2", "grey-2x2-restart7"};

std::string GreyFixture(const std::string& file) { return std::string(TORVIS_SOURCE_DIR) + "/tests/jpeg/fixtures/" + file; }

// A binary PGM of 8-bit samples, as RGB.
bool ReadPgm(const std::string& path, Picture& out) {
  const std::string f = ReadHostFile(path);
  unsigned w = 0, h = 0, maxval = 0;
  int used = 0;
  if (std::sscanf(f.c_str(), "P5 %u %u %u%n", &w, &h, &maxval, &used) != 3 || maxval != 255) return false;
  const size_t start = size_t(used) + 1;  // one white-space byte ends the header
  if (f.size() < start + size_t(w) * h) return false;
  out.width = uint16_t(w), out.height = uint16_t(h);
  out.rgb.resize(size_t(w) * h * 3);
  for (size_t i = 0; i < size_t(w) * h; ++i) out.rgb[3 * i] = out.rgb[3 * i + 1] = out.rgb[3 * i + 2] = uint8_t(f[start + i]);
  return true;
}

TEST_F(DriverTest, GreyFramesOfAnySamplingDecodeInSingleBlockMcus) {
  // A scan of one component has one block per MCU, in raster order, whatever
  // the frame's factors: every file is the 1x1 picture.
  Picture first;
  for (const char* name : kGreyFixtures) {
    SCOPED_TRACE(name);
    Use("");
    tm->m().dos().MapDrive('E', GreyFixture(""));
    Picture pic, ref;
    ASSERT_TRUE(ReadPgm(GreyFixture(std::string(name) + ".pgm"), ref));
    const StatusCode rc = Decode(std::string("E:\\") + name + ".jpg", pic);
    ExpectNothingHeld();
    EXPECT_EQ(rc, STATUS_OK);
    if (rc != STATUS_OK) continue;
    EXPECT_EQ(pic.width, ref.width);
    EXPECT_EQ(pic.height, ref.height);
    EXPECT_GE(jpegtest::Psnr(pic, ref), 40.0);
    if (first.rgb.empty()) first = pic;
    EXPECT_TRUE(pic.rgb == first.rgb);
  }
}

TEST_F(DriverTest, GreyFramesOfAnySamplingDecodeInEveryBandShapeAndLayout) {
  struct Case {
    uint16_t bytesPerPixel, bandWidth, bandHeight;
  } cases[] = {{1, 0, 0}, {2, 0, 0}, {4, 0, 0}, {3, 24, 8}, {1, 84, 16}, {3, 8, 8}};
  tm->m().dos().MapDrive('E', GreyFixture(""));
  for (const char* name : kGreyFixtures) {
    Picture ref;
    ASSERT_TRUE(ReadPgm(GreyFixture(std::string(name) + ".pgm"), ref));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(c.bytesPerPixel) + " bytes, band " +
                   std::to_string(c.bandWidth) + "x" + std::to_string(c.bandHeight));
      jpegtest::DecodeOptions o;
      o.bytesPerPixel = c.bytesPerPixel;
      o.bandWidth = c.bandWidth, o.bandHeight = c.bandHeight;
      o.narrowBands = true;
      Picture pic;
      const StatusCode rc = jpegtest::DecodePicture(std::string("E:/") + name + ".jpg", jpegtest::Container::kJfif, pic, &o);
      EXPECT_EQ(rc, 0);
      if (rc != 0) continue;
      EXPECT_EQ(pic.width, ref.width);
      EXPECT_EQ(pic.height, ref.height);
      // Five bits a channel lose up to 7 of each sample.
      EXPECT_GE(jpegtest::Psnr(pic, ref), c.bytesPerPixel == 2 ? 33.0 : 40.0);
    }
  }
}

TEST_F(DriverTest, SwapFileHoldsTheBufferOnlyWhileItLives) {
  Use("ems=0,xms=0");
  ImageBuffer image{};
  ASSERT_EQ(jpeg::DecodeCompressedToImage(*state, CorpusDosPath("jpeg/gen-641x479.jpg"), image), STATUS_OK);
  EXPECT_NE(image.flags & IB_DISK, 0);
  EXPECT_EQ(SwapFilesLeft(), 1);
  FreeImageStorage(image);
  EXPECT_EQ(SwapFilesLeft(), 0);

}

TEST_F(DriverTest, JfifAfterLeadingJunkDecodesFromItsSoi) {
  // 200 bytes before FF D8 FF and a JFIF APP0 longer than one fill: the
  // parser skips its rest by a read at a stream position counted from the SOI.
  const std::string jpeg = CorpusBytes("jpeg/gen-s2x1.jpg");
  std::string app0 = jpegtest::Segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14) + std::string(60000, 'x'));
  std::string file = std::string(200, '\x11') + jpeg.substr(0, 2) + app0 + jpeg.substr(20);
  Use("conventional=120");  // a small input buffer
  tm->WriteFile("JUNK.JPG", file);
  Picture pic, plain;
  ASSERT_EQ(Decode("JUNK.JPG", pic), STATUS_OK);
  ASSERT_EQ(Decode(CorpusDosPath("jpeg/gen-s2x1.jpg"), plain), STATUS_OK);
  EXPECT_EQ(pic.rgb, plain.rgb);
}

TEST_F(DriverTest, ProjectSamplesDecodeLikeTheirJfifTwins) {
  tm->m().dos().MapDrive('S', std::string(TORVIS_SOURCE_DIR) + "/samples");
  Picture colour, grey;
  ASSERT_EQ(Decode("S:\\LANDSCAPE.JPG", colour), STATUS_OK);
  ASSERT_EQ(Decode("S:\\LANDSCAPE-GREY.JPG", grey), STATUS_OK);
  struct Case {
    const char* file;
    const Picture& twin;
    double psnr;
  } cases[] = {{"S:\\LANDSCAPE.VRN", colour, 30},       {"S:\\LANDSCAPE-PALETTE.VRN", colour, 30},
               {"S:\\LANDSCAPE-DOUBLE.VRN", colour, 26}, {"S:\\LANDSCAPE-GREY.VRN", grey, 30},
               {"S:\\LANDSCAPE-TILES.TIF", colour, 45}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Picture pic;
    ASSERT_EQ(Decode(c.file, pic), STATUS_OK);
    EXPECT_GE(jpegtest::Psnr(pic, c.twin), c.psnr);
  }
}

TEST_F(DriverTest, ReadCallbackFillsWithinItsBuffer) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += char(i);
  tm->WriteFile("A.BIN", bytes + "\xFF\xD9");
  jpeg::CompressedState& s = *state;
  s.file = platform::FileOpenRead("A.BIN");
  ASSERT_GT(s.file, 0);
  s.inputCapacity = 16;
  auto* block = static_cast<uint8_t*>(platform::FarAlloc(32));
  std::memset(block, 0xEE, 32);
  s.inputBuffer = block;
  const uint8_t* fill = nullptr;
  uint16_t count = 1000, end = 1;

  // A first-fill limit beyond the buffer is held to the buffer, and lifted after.
  s.firstFillLimit = 900;
  ASSERT_EQ(jpeg::DriverReadProc(&s, &fill, -1, &count, &end), 0);
  EXPECT_EQ(fill, block);
  EXPECT_EQ(count, 16);
  EXPECT_EQ(end, 0);
  EXPECT_EQ(s.firstFillLimit, 0);
  EXPECT_EQ(block[16], 0xEE);

  // Positions count from the stream's start, `streamBase` bytes into the file;
  // a fill that ends with FF D9 drops it; VORN bytes get their offset back.
  s.streamBase = 90;
  s.vornFile = 1;
  count = 50;
  ASSERT_EQ(jpeg::DriverReadProc(&s, &fill, 4, &count, &end), 0);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(block[0], uint8_t(94 + jpeg::kVornByteOffset));
  count = 50;
  ASSERT_EQ(jpeg::DriverReadProc(&s, &fill, 500, &count, &end), 0);
  EXPECT_EQ(count, 0);
  platform::FileClose(s.file);
  s.file = -1;
  platform::FarFree(block);
  s.inputBuffer = nullptr;
}

TEST(DriverRows, AverageRowsAndInterpolateRows) {
  const uint8_t a[4] = {0, 10, 255, 7}, b[4] = {1, 20, 255, 8};
  uint8_t d[4];
  jpeg::AverageRows(d, a, b, 4, 3);
  EXPECT_EQ(std::vector<uint8_t>(d, d + 4), (std::vector<uint8_t>{0, 15, 255, 7}));
  // 5-5-5 words: each channel on its own, no carry between them.
  const uint8_t w1[2] = {0xFF, 0x7F}, w2[2] = {0x00, 0x00};  // white and black
  jpeg::AverageRows(d, w1, w2, 2, 2);
  EXPECT_EQ(d[0] | (d[1] << 8), (15 << 10) | (15 << 5) | 15);

  const uint8_t src[3] = {0, 100, 200};
  uint8_t dst[6] = {};
  jpeg::InterpolateRows(dst, src, 3, 1, 1);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 6), (std::vector<uint8_t>{0, 50, 100, 150, 200, 200}));
  // In place: the source rows at the start of the destination block.
  uint8_t block[6] = {0, 100, 200};
  jpeg::InterpolateRows(block, block, 3, 1, 1);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 6), (std::vector<uint8_t>{0, 50, 100, 150, 200, 200}));
}

TEST_F(DriverTest, BandRowsComeInBlocksThatNeverCrossTheirSegment) {
  struct Case {
    uint16_t width, height;
  } cases[] = {{640, 100}, {4000, 20}, {21845, 3}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    ASSERT_EQ(jpeg::AllocateBandRows(*state, c.width, c.height, 3), 0);
    const jpeg::BandRows& b = state->bandRows;
    const uint32_t rowBytes = uint32_t(c.width) * 3;
    for (uint16_t i = 0; i < c.height; ++i) {
      EXPECT_NE(b.table[i].seg, 0);
      EXPECT_LE(uint32_t(b.table[i].off) + rowBytes, 65536u);
    }
    EXPECT_LE(uint32_t(b.rowsPerBlock) * rowBytes, std::max<uint32_t>(jpeg::kBandBlockBytes, rowBytes));
    if (rowBytes * 8 > jpeg::kBandBlockBytes) {
      EXPECT_EQ(b.rowsPerBlock, 1);
    }
    jpeg::FreeBandRows(*state);
  }
}

}  // namespace
