#include "jpeg/walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "jpeg/decode_support.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "support/corpus.h"
#include "support/test_machine.h"

namespace {

using jpegtest::Container;
using jpegtest::Picture;

// The rows of the JPEG-family folders of both manifests.
std::vector<ManifestRow> JpegFamilyRows() {
  std::vector<ManifestRow> rows;
  for (ManifestRow& r : AllManifestRows())
    for (const char* folder : {"jpeg/", "vorn/", "jtif/"})
      if (r.file.rfind(folder, 0) == 0) rows.push_back(r);
  return rows;
}

class CorpusDecode : public ::testing::Test {
 protected:
  CorpusDecode() { machine_.MapCorpus('D'); }
  StatusCode Decode(const std::string& file, Picture& pic, jpegtest::DecodeOptions* o = nullptr) {
    return jpegtest::DecodePicture("D:/" + file, jpegtest::ContainerOf(file), pic, o);
  }
  TestMachine machine_;
};

// Every decodable JPEG-family file of the corpus reaches 40 dB against its
// reference; the refused ones end with their code; none leaks.
TEST_F(CorpusDecode, EveryFileReachesThePsnrFloorOrEndsWithItsCode) {
  std::vector<double> psnrs;
  std::string worst;
  double worstPsnr = 1e9;
  int decoded = 0;
  for (const ManifestRow& row : JpegFamilyRows()) {
    if (PlaneFrameRow(row)) continue;  // the band walk is the period engine's
    SCOPED_TRACE(row.file);
    size_t blocks = platform::FarLiveBlocks();
    Picture pic;
    StatusCode rc = Decode(row.file, pic);
    EXPECT_EQ(platform::FarLiveBlocks(), blocks);
    EXPECT_EQ(platform::OpenFileCount(), 0u);
    const std::string tag = "expected StatusCode ";
    if (size_t at = row.note.find(tag); at != std::string::npos) {
      EXPECT_EQ(rc, std::atoi(row.note.c_str() + at + tag.size()));
      continue;
    }
    if (row.compare != "psnr") {
      EXPECT_LE(rc, 0);
      continue;
    }
    ASSERT_EQ(rc, 0);
    Picture ref;
    ASSERT_TRUE(jpegtest::ReadPng(CorpusPath(row.reference), ref));
    ASSERT_EQ(pic.width, ref.width);
    ASSERT_EQ(pic.height, ref.height);
    double psnr = jpegtest::Psnr(pic, ref);
    EXPECT_GE(psnr, 40.0);
    psnrs.push_back(psnr);
    if (psnr < worstPsnr) worstPsnr = psnr, worst = row.file;
    ++decoded;
  }
  ASSERT_GT(decoded, 40);
  std::sort(psnrs.begin(), psnrs.end());
  RecordProperty("lowest_psnr", std::to_string(psnrs.front()));
  RecordProperty("median_psnr", std::to_string(psnrs[psnrs.size() / 2]));
  std::printf("%d files: lowest PSNR %.2f dB (%s), median %.2f dB\n", decoded, psnrs.front(), worst.c_str(),
              psnrs[psnrs.size() / 2]);
}

}  // namespace

namespace {

// Display memory in host memory, shown through banks of `bankSize` bytes.
struct FakeDisplay {
  uint16_t width, height, bpp;
  uint32_t bankSize;
  std::vector<uint8_t> memory;
  jpeg::ScreenBinding* binding = nullptr;
  int bankSwitches = 0;

  FakeDisplay(uint16_t w, uint16_t h, uint16_t bytes, uint32_t bank)
      : width(w), height(h), bpp(bytes), bankSize(bank), memory(size_t(w) * h * bytes + bank, 0x5A) {}

  static void RowAddress(void* c, uint16_t* offset, uint16_t* bank, uint16_t x, uint16_t y) {
    auto& d = *static_cast<FakeDisplay*>(c);
    uint32_t linear = (uint32_t(d.height - 1 - y) * d.width + x) * d.bpp;
    *offset = uint16_t(linear % d.bankSize);
    *bank = uint16_t(linear / d.bankSize);
    d.binding->bankCrossed = *offset + uint32_t(d.width) * d.bpp > d.bankSize;
  }
  static void Select(void* c, uint16_t bank) {
    auto& d = *static_cast<FakeDisplay*>(c);
    d.binding->window = d.memory.data() + size_t(bank) * d.bankSize;
    ++d.bankSwitches;
  }
  jpeg::ScreenBinding Binding(uint16_t x, uint16_t y) {
    jpeg::ScreenBinding b;
    b.rowAddressProc = &RowAddress;
    b.selectBank = &Select;
    b.context = this;
    b.window = memory.data();
    b.bankSize = bankSize;
    b.screenWidth = width, b.screenHeight = height;
    b.displayX = x, b.displayY = y;
    return b;
  }
  const uint8_t* at(int x, int row) const { return &memory[(size_t(row) * width + x) * bpp]; }
};

struct DirectCase {
  const char* file;
  uint16_t w, h;
  uint32_t bank;
  uint16_t x, y;
};

// Pixels that go straight into banked display memory land where the band
// path's picture puts them, clipped to the display; lines that run past a
// bank's end go on in the next bank.
TEST_F(CorpusDecode, StraightToDisplayMemoryMatchesTheBandPath) {
  const DirectCase cases[] = {
      {"jpeg/gen-s2x1.jpg", 320, 200, 65536, 30, 20},   // lines cross 64 KiB banks
      {"jpeg/gen-s2x2.jpg", 200, 100, 65536, 0, 0},     // clipped right and at the top
      {"jpeg/gen-17x9.jpg", 64, 32, 4096, 50, 28},      // partial MCUs, small banks
      {"vorn/v02_2x1_bottom_eoi.vrn", 256, 160, 32768, 5, 3},  // rows bottom up
      {"jtif/j03_tiles_shuffled_2x2.tif", 320, 200, 32768, 100, 40},
      {"vorn/v04_2x2_bottom_palette.vrn", 320, 200, 65536, 10, 0},  // rows bottom up past the top
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Picture ref;
    ASSERT_EQ(Decode(c.file, ref), 0);
    FakeDisplay display(c.w, c.h, 3, c.bank);
    jpeg::ScreenBinding binding = display.Binding(c.x, c.y);
    display.binding = &binding;
    jpegtest::DecodeOptions o;
    o.screen = &binding;
    o.onBound = [&](jpeg::ScreenBinding& live) { display.binding = &live; };
    o.budget = 0x00400000;
    Picture none;
    size_t blocks = platform::FarLiveBlocks();
    ASSERT_EQ(Decode(c.file, none, &o), 0);
    EXPECT_EQ(platform::FarLiveBlocks(), blocks);
    int written = 0;
    for (int row = 0; row < c.h; ++row)
      for (int x = 0; x < c.w; ++x) {
        // Picture row shown on this display row: its bottom row sits c.y above the last line.
        int pr = ref.height - 1 - (c.h - 1 - c.y - row);
        int px = x - c.x;
        const uint8_t* d = display.at(x, row);
        if (pr < 0 || pr >= ref.height || px < 0 || px >= ref.width) {
          ASSERT_EQ(d[0], 0x5A) << x << "," << row;
          continue;
        }
        const uint8_t* p = &ref.rgb[(size_t(pr) * ref.width + px) * 3];
        ASSERT_EQ(d[0], p[2]) << x << "," << row;
        ASSERT_EQ(d[1], p[1]) << x << "," << row;
        ASSERT_EQ(d[2], p[0]) << x << "," << row;
        ++written;
      }
    EXPECT_GT(written, 0);
  }
}

}  // namespace

namespace {

// Line doubling straight to the display: each coded line, then the mean of it
// and the next within the MCU row; the MCU row's last line is repeated.
TEST_F(CorpusDecode, DoubledLinesStraightToTheDisplay) {
  const char* file = "vorn/v13_double_2x2_bottom.vrn";  // 226 x 74 coded, 2x2 (16-line MCU rows)
  Picture ref;
  ASSERT_EQ(Decode(file, ref), 0);
  ASSERT_EQ(ref.height, 148);
  FakeDisplay display(320, 150, 3, 65536);
  jpeg::ScreenBinding binding = display.Binding(0, 0);
  display.binding = &binding;
  jpegtest::DecodeOptions o;
  o.screen = &binding;
  o.onBound = [&](jpeg::ScreenBinding& live) { display.binding = &live; };
  Picture none;
  ASSERT_EQ(Decode(file, none, &o), 0);
  // Rows run bottom up: delivered row r is display line r from the bottom,
  // and the band path's picture shows it at ref row 147 - r.
  for (int r = 0; r < 148; ++r) {
    int coded = r / 2;
    bool repeat = r % 2 == 1 && ((coded + 1) % 16 == 0 || coded == 73);
    int refRow = 147 - (repeat ? r - 1 : r);
    for (int x = 0; x < 226; ++x) {
      const uint8_t* d = display.at(x, 149 - r);
      const uint8_t* p = &ref.rgb[(size_t(refRow) * 226 + x) * 3];
      ASSERT_EQ(d[0], p[2]) << x << "," << r;
      ASSERT_EQ(d[2], p[0]) << x << "," << r;
    }
  }
}

// Shrinking: only pixels whose keep-map entry is 1 are written, next to each
// other.
TEST_F(CorpusDecode, ShrinkingKeepsEveryOtherColumnAndRow) {
  const char* file = "jpeg/gen-s2x1.jpg";  // 227 x 149, top row first
  Picture ref;
  ASSERT_EQ(Decode(file, ref), 0);
  uint8_t alternate[256], none[256] = {};
  for (int k = 0; k < 256; ++k) alternate[k] = uint8_t(k % 2);
  FakeDisplay display(120, 80, 3, 4096);
  jpeg::ScreenBinding binding = display.Binding(2, 1);
  binding.reductionFactor = 2;
  binding.wholeColumnStep = 0, binding.columnStepTable = alternate;  // odd columns
  binding.wholeRowStep = 0, binding.rowStepTable = alternate;        // odd rows
  display.binding = &binding;
  jpegtest::DecodeOptions o;
  o.screen = &binding;
  o.onBound = [&](jpeg::ScreenBinding& live) { display.binding = &live; };
  Picture out;
  ASSERT_EQ(Decode(file, out, &o), 0);
  (void)none;
  // 113 columns and 74 rows are kept; the top kept row is picture row 1.
  for (int kr = 0; kr < 74; ++kr)
    for (int kc = 0; kc < 113; ++kc) {
      const uint8_t* d = display.at(2 + kc, 80 - 1 - 1 - (73 - kr));
      const uint8_t* p = &ref.rgb[(size_t(2 * kr + 1) * 227 + 2 * kc + 1) * 3];
      ASSERT_EQ(d[1], p[1]) << kc << "," << kr;
    }
  EXPECT_EQ(display.at(2 + 113, 40)[0], 0x5A);
}

}  // namespace

namespace {

struct BandCase {
  const char* file;
  uint16_t bandWidth, bandHeight;
  uint32_t budget;
  uint16_t mode;  // the band shape the request gives
};

// Every band shape walks the tiles, bands and MCU rows to the same picture.
TEST_F(CorpusDecode, EveryBandShapeGivesTheSamePicture) {
  const BandCase cases[] = {
      {"jpeg/gen-s2x1.jpg", 227, 20, 0, 1},     // lower than the image: whole MCU rows
      {"jpeg/gen-s2x1.jpg", 64, 8, 0, 0},       // a strip narrower than the image
      {"jpeg/gen-s2x1.jpg", 0, 0, 3000, 0},     // strips planned from a small budget
      {"jpeg/gen-s2x2.jpg", 0, 0, 20000, 1},
      {"jtif/j02_tiles_contiguous.tif", 128, 64, 0, 2},  // whole tiles across
      {"jtif/j02_tiles_contiguous.tif", 64, 32, 0, 1},   // part of a tile's height
      {"jtif/j02_tiles_contiguous.tif", 32, 16, 0, 0},   // part of a tile's width
      {"jtif/j03_tiles_shuffled_2x2.tif", 64, 16, 0, 1},
      {"jtif/j08_restart_tiles.tif", 48, 8, 0, 0},       // restarts inside tiles
      {"jtif/j05_1x1_tiles_tables_after.tif", 0, 0, 0x4000, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.bandWidth) + "x" + std::to_string(c.bandHeight));
    Picture whole, banded;
    ASSERT_EQ(Decode(c.file, whole), 0);
    jpegtest::DecodeOptions o;
    o.bandWidth = c.bandWidth, o.bandHeight = c.bandHeight;
    if (c.budget) o.budget = c.budget;
    o.narrowBands = true;
    size_t blocks = platform::FarLiveBlocks();
    ASSERT_EQ(Decode(c.file, banded, &o), 0);
    EXPECT_EQ(platform::FarLiveBlocks(), blocks);
    EXPECT_GT(o.bands, 1);
    EXPECT_EQ(o.bandMode, c.mode);
    ASSERT_EQ(banded.rgb.size(), whole.rgb.size());
    EXPECT_TRUE(banded.rgb == whole.rgb);
  }
}

// Bands outside the region are decoded and passed over; the region comes back
// exactly as the same part of the whole picture.
TEST_F(CorpusDecode, RegionDeliversItsPartOnly) {
  struct RegionCase {
    const char* file;
    uint16_t left, top, right, bottom;
    uint16_t bandHeight;
  } cases[] = {
      {"jpeg/gen-s2x1.jpg", 16, 30, 100, 90, 16},
      {"jpeg/gen-17x9.jpg", 8, 1, 16, 7, 0},
      {"jtif/j02_tiles_contiguous.tif", 72, 130, 299, 224, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Picture whole, part;
    ASSERT_EQ(Decode(c.file, whole), 0);
    jpegtest::DecodeOptions o;
    o.regionLeft = c.left, o.regionTop = c.top, o.regionRight = c.right, o.regionBottom = c.bottom;
    if (c.bandHeight) o.bandWidth = whole.width, o.bandHeight = c.bandHeight;
    ASSERT_EQ(Decode(c.file, part, &o), 0);
    ASSERT_EQ(part.width, c.right - c.left + 1);
    ASSERT_EQ(part.height, c.bottom - c.top + 1);
    // Rows of both pictures are in shown order; JFIF files here run top down,
    // the JTIF one bottom up.
    const bool flipped = jpegtest::ContainerOf(c.file) == Container::kJtif;
    for (int y = 0; y < part.height; ++y) {
      const int wy = flipped ? whole.height - 1 - (c.top + (part.height - 1 - y)) : c.top + y;
      ASSERT_EQ(0, std::memcmp(&part.rgb[size_t(y) * part.width * 3], &whole.rgb[(size_t(wy) * whole.width + c.left) * 3],
                               size_t(part.width) * 3))
          << y;
    }
  }
}

}  // namespace

#include "jpeg/setup.h"
#include "jpeg/stream_support.h"

namespace {

TEST_F(CorpusDecode, RowsThatWouldCrossTheirSegmentAreRefused) {
  jpegtest::FileStream stream;
  ASSERT_TRUE(stream.Open("D:/jpeg/gen-s2x1.jpg"));
  auto st = std::make_unique<jpeg::DecoderState>();
  jpeg::DecoderParams params = jpeg::kDecoderParamsTemplate;
  params.streamReadProc = stream.Proc();
  params.memoryBudget = 0x30000;
  ASSERT_EQ(jpeg::SetUpDecoder(*st, params), 0);
  void* block = platform::FarAlloc(0x10000 + 16);
  std::vector<platform::FarAddress> rows(params.bandHeight);
  platform::FarAddress base = platform::AddressOf(block);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = {uint16_t(base.seg + 1), uint16_t(i * 8)};
  // 227 x 3 bytes from offset 64900 run past 65536.
  rows.back().off = 64900;
  jpeg::BandRect visible;
  EXPECT_EQ(jpeg::DecodeNextBand(*st, rows.data(), visible), STATUS_BAND_CROSSES_SEGMENT);
  EXPECT_TRUE(visible.empty());
  EXPECT_EQ(st->decoderPhase, jpeg::PHASE_IDLE);
  // Once idle: an empty band and the end operation refused.
  EXPECT_EQ(jpeg::DecodeNextBand(*st, rows.data(), visible), 0);
  EXPECT_TRUE(visible.empty());
  EXPECT_EQ(jpeg::EndDecoder(*st), STATUS_DECODER_IDLE);
  jpeg::ReleaseDecoderTables(*st);
  platform::FarFree(block);
}

TEST_F(CorpusDecode, TruncatedAndDamagedStreamsEndCleanly) {
  // A stream cut inside the entropy-coded data decodes the rest as zero bits.
  Picture pic;
  EXPECT_EQ(Decode("jpeg/gen-truncated.jpg", pic), 0);
  EXPECT_EQ(pic.width, 227);
  // Bytes of real files damaged: a status code or a picture, nothing else.
  std::mt19937 rng(9);
  int pictures = 0;
  const struct {
    const char* file;
    const char* name;
    Container kind;
  } files[] = {{"jpeg/gen-s2x2.jpg", "damaged.jpg", Container::kJfif},
               {"jtif/j08_restart_tiles.tif", "damaged.tif", Container::kJtif},
               {"vorn/v04_2x2_bottom_palette.vrn", "damaged.vrn", Container::kVorn}};
  for (const auto& f : files) {
    std::string bytes;
    ASSERT_TRUE(ReadCorpusFile(f.file, bytes));
    for (int trial = 0; trial < 40; ++trial) {
      std::string damaged = bytes;
      const size_t from = trial % 2 ? 600 : 20;  // headers too, every other time
      for (int i = 0; i < 1 + trial % 5; ++i) damaged[from + rng() % (damaged.size() - from)] = char(rng());
      if (trial % 7 == 0) damaged.resize(from + rng() % (damaged.size() - from));
      machine_.WriteFile(f.name, damaged);
      size_t blocks = platform::FarLiveBlocks();
      Picture out;
      StatusCode rc = jpegtest::DecodePicture(std::string("C:/") + f.name, f.kind, out);
      EXPECT_LE(rc, 0);
      EXPECT_NE(rc, STATUS_DECODER_CANNOT_OPEN);
      pictures += rc == 0;
      EXPECT_EQ(platform::FarLiveBlocks(), blocks) << f.file << " " << trial;
      EXPECT_EQ(platform::OpenFileCount(), 0u);
    }
  }
  EXPECT_GT(pictures, 20);
}

}  // namespace

namespace {

// Every output depth straight to the display: grey bytes, 5-5-5 words and
// four-byte pixels whose fourth byte stays as it was.
TEST_F(CorpusDecode, EveryOutputDepthStraightToTheDisplay) {
  const struct {
    const char* file;
    uint16_t bpp;
  } cases[] = {{"vorn/v08_grey_2x1_w128_bottom.vrn", 1}, {"vorn/v10_grey_2x2.vrn", 1},
               {"jpeg/gen-grey.jpg", 1},  {"jpeg/gen-s2x2.jpg", 2},
               {"vorn/v10_grey_2x2.vrn", 2}, {"jpeg/gen-s4x1.jpg", 4},
               {"jtif/j06_grey_tiles.tif", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.bpp));
    Picture ref;
    ASSERT_EQ(Decode(c.file, ref), 0);
    FakeDisplay display(256, 160, c.bpp, 65536);
    jpeg::ScreenBinding binding = display.Binding(0, 0);
    display.binding = &binding;
    jpegtest::DecodeOptions o;
    o.screen = &binding;
    o.bytesPerPixel = c.bpp;
    o.onBound = [&](jpeg::ScreenBinding& live) { display.binding = &live; };
    Picture none;
    ASSERT_EQ(Decode(c.file, none, &o), 0);
    const int w = std::min<int>(ref.width, 256), h = std::min<int>(ref.height, 160);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The picture's bottom row is on the display's last line.
        const uint8_t* p = &ref.rgb[(size_t(ref.height - 1 - y) * ref.width + x) * 3];
        const uint8_t* d = display.at(x, 159 - y);
        if (c.bpp == 1) {
          ASSERT_EQ(d[0], p[0]) << x << "," << y;
        } else if (c.bpp == 2) {
          const int word = d[0] | (d[1] << 8);
          ASSERT_EQ(word, (p[2] >> 3) | ((p[1] >> 3) << 5) | ((p[0] >> 3) << 10)) << x << "," << y;
        } else {
          ASSERT_EQ(d[0], p[2]);
          ASSERT_EQ(d[1], p[1]);
          ASSERT_EQ(d[2], p[0]);
          ASSERT_EQ(d[3], 0x5A) << "the fourth byte is left alone";
        }
      }
  }
}

}  // namespace
