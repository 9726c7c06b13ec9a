#include "viewer/view_compressed_targa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "display/targa/targa_setup.h"
#include "display/vga/screen_output.h"
#include "image/image_buffer.h"
#include "jpeg/block_stream.h"
#include "jpeg/decode_support.h"
#include "jpeg/stream_support.h"
#include "viewer/view_compressed.h"
#include "machine/targa/targa_board.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "support/corpus.h"
#include "support/test_machine.h"
#include "support/viewer_run.h"
#include "viewer/program.h"

namespace {

using jpegtest::Picture;
constexpr int kLines = machine::TargaBoard::kShownLines;
constexpr int kColumns = machine::TargaBoard::kWidth;

// A baseline JFIF of flat 8 x 8 blocks whose levels vary from block to block:
// component 0 sampled h x 1, the chroma 1 x 1, Annex K tables.
std::string PatternJfif(uint16_t width, uint16_t height, int h = 1) {
  using namespace jpegtest;
  std::string dht = Segment(0xC4, char(0x00) + std::string(AnnexKLuminanceDc().begin(), AnnexKLuminanceDc().end()) +
                                      char(0x10) + std::string(AnnexKLuminanceAc().begin(), AnnexKLuminanceAc().end()));
  HuffmanCodes dc(AnnexKLuminanceDc()), ac(AnnexKLuminanceAc());
  BitWriter w;
  int16_t prediction[3] = {};
  const int mcusAcross = (width + 8 * h - 1) / (8 * h), mcusDown = (height + 7) / 8;
  for (int my = 0; my < mcusDown; ++my)
    for (int mx = 0; mx < mcusAcross; ++mx) {
      int16_t coef[64] = {};
      for (int b = 0; b < h; ++b) {
        const int bx = mx * h + b;
        coef[0] = int16_t(((bx * 7 + my * 13) % 200 - 100) * 8);
        EncodeBlock(w, coef, prediction[0], dc, ac);
      }
      coef[0] = int16_t(((mx * 3) % 100 - 50) * 8);
      EncodeBlock(w, coef, prediction[1], dc, ac);
      coef[0] = int16_t(((my * 5) % 100 - 50) * 8);
      EncodeBlock(w, coef, prediction[2], dc, ac);
    }
  std::vector<uint8_t> scan = w.Finish();
  return Soi() + Jfif16() + Dqt(0, 1) + Sof(width, height, {uint8_t(h << 4 | 1), 0x11, 0x11}, {0, 0, 0}) + dht +
         Sos({0x00, 0x00, 0x00}) + std::string(scan.begin(), scan.end()) + "\xFF\xD9";
}

// The extent of what the board shows: columns and lines holding any colour.
struct Extent {
  int width = 0, height = 0;
};
Extent ShownExtent(TestMachine& tm) {
  machine::Picture frame = tm.m().targa->ScanOut();
  Extent e;
  for (int line = 0; line < kLines; ++line)
    for (int col = 0; col < kColumns; ++col) {
      const uint8_t* p = &frame.rgb[(size_t(kLines - 1 - line) * kColumns + col) * 3];
      if (p[0] | p[1] | p[2]) e.width = std::max(e.width, col + 1), e.height = std::max(e.height, line + 1);
    }
  return e;
}

struct BoardKind {
  const char* machine;
  const char* targaset;
  int keepBits;  // bits of each channel the board keeps
};
const BoardKind kBoards[] = {{"targa=16", "", 5}, {"targa=24", "T24", 8}, {"targa=32", "T32", 8}};

class ViewTargaTest : public ::testing::Test {
 protected:
  void Use(const BoardKind& b) {
    tm.reset();
    tm = std::make_unique<TestMachine>(b.machine);
    tm->m().environment["TARGASET"] = b.targaset;
    tm->MapCorpus('D');
    targa = TargaConfig{};
    ASSERT_EQ(InitTargaBoard(targa), 1);
    state = std::make_unique<jpeg::CompressedState>();
    blocks = platform::FarLiveBlocks();
    files = platform::OpenFileCount();
  }
  void SetUp() override { Use(kBoards[0]); }
  void TearDown() override { ExpectNothingHeld(); }
  void ExpectNothingHeld() {
    EXPECT_EQ(platform::FarLiveBlocks(), blocks);
    EXPECT_EQ(platform::OpenFileCount(), files);
  }
  machine::TargaBoard* Board() { return tm->m().FindDevice<machine::TargaBoard>(); }
  StatusCode View(const std::string& path, int16_t x = -1, int16_t y = -1) {
    return viewer::ViewCompressedTarga(targa, *state, path, x, y);
  }

  // What the board shows against a straight decode of the same file into a
  // 24-bit buffer, placed and shrunk as the board binding does: the count of
  // channels that differ within the board's depth, and the PSNR of the board
  // against the corpus reference over the same pixels.
  struct Check {
    int compared = 0, mismatches = 0, strays = 0;
    bool shrunk = false;
    double psnr = 0;
  };
  Check CompareWithDecode(const std::string& path, int keepBits, const std::string& referencePng = "") {
    Check r;
    // The picture top row first, blue, green, red.
    auto ref = std::make_unique<jpeg::CompressedState>();
    ImageBuffer image{};
    EXPECT_EQ(jpeg::DecodeCompressedToImage(*ref, path, image), STATUS_OK);
    const int W = image.width, H = image.height;
    std::vector<uint8_t> pic(size_t(W) * H * 3), row(image.bytesPerRow);
    for (int t = 0; t < H; ++t) {
      GetImageRow(image, row.data(), int16_t(image.rowOrder & 2 ? t : H - 1 - t), image.bytesPerRow);
      std::memcpy(&pic[size_t(t) * W * 3], row.data(), size_t(W) * 3);
    }
    FreeImageStorage(image);

    const jpeg::CompressedState& s = *state;
    const bool topDown = s.topDownRows;
    r.shrunk = s.originX == 0 && s.originY == 0 && !s.decoder.pattern4x1 && !s.doubleHeight &&
               (W > kColumns || H > kLines);
    ScaleTables scale;
    PrepareScaleTables(scale, int16_t(W), int16_t(H), int16_t(std::min(W, kColumns)), int16_t(std::min(H, kLines)));
    auto rowKept = [&](int d) { return !r.shrunk || scale.rowStep + scale.rowTable[d & 255] != 0; };
    auto columnKept = [&](int c) { return !r.shrunk || scale.columnStep + scale.columnTable[c & 255] == 1; };
    std::vector<int> columnAt(W, -1);
    for (int c = 0, k = 0; c < W; ++c)
      if (columnKept(c)) columnAt[c] = k++;
    int DH = 0;
    for (int d = 0; d < H; ++d) DH += rowKept(d);

    Picture want;
    if (!referencePng.empty()) jpegtest::ReadPng(CorpusPath(referencePng), want);
    const bool withReference = want.width == W && want.height == H;
    Picture refPart, boardPart;
    machine::Picture frame = tm->m().targa->ScanOut();
    std::vector<uint8_t> covered(size_t(kColumns) * kLines, 0);
    for (int d = 0, k = 0; d < H; ++d) {
      if (!rowKept(d)) continue;
      const int t = topDown ? d : H - 1 - d;
      const int line = s.originY + (topDown ? DH - 1 - k : k);
      ++k;
      if (line >= kLines) continue;
      for (int c = 0; c < W; ++c) {
        const int col = columnAt[c] < 0 ? -1 : s.originX + columnAt[c];
        if (col < 0 || col >= kColumns) continue;
        covered[size_t(line) * kColumns + col] = 1;
        const uint8_t* got = &frame.rgb[(size_t(kLines - 1 - line) * kColumns + col) * 3];
        const uint8_t* bgr = &pic[(size_t(t) * W + c) * 3];
        ++r.compared;
        // The board repeats the last line of a doubled MCU row where the
        // buffer averages across MCU rows: only decoded lines match exactly.
        if (!s.doubleHeight || d % 2 == 0)
          for (int ch = 0; ch < 3; ++ch)
            if ((got[ch] >> (8 - keepBits)) != (bgr[2 - ch] >> (8 - keepBits))) ++r.mismatches;
        if (withReference) {
          const uint8_t* ref8 = &want.rgb[(size_t(t) * W + c) * 3];
          refPart.rgb.insert(refPart.rgb.end(), ref8, ref8 + 3);
          boardPart.rgb.insert(boardPart.rgb.end(), got, got + 3);
        }
      }
    }
    for (int line = 0; line < kLines; ++line)
      for (int col = 0; col < kColumns; ++col)
        if (!covered[size_t(line) * kColumns + col]) {
          const uint8_t* got = &frame.rgb[(size_t(kLines - 1 - line) * kColumns + col) * 3];
          r.strays += (got[0] | got[1] | got[2]) != 0;
        }
    if (withReference && !refPart.rgb.empty()) {
      double se = 0;
      for (size_t i = 0; i < refPart.rgb.size(); ++i) se += std::pow(double(refPart.rgb[i]) - boardPart.rgb[i], 2);
      r.psnr = se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(refPart.rgb.size()) / se);
    }
    return r;
  }

  std::unique_ptr<TestMachine> tm;
  std::unique_ptr<jpeg::CompressedState> state;
  TargaConfig targa;
  size_t blocks = 0, files = 0;
};

std::vector<ManifestRow> CompressedRows() {
  std::vector<ManifestRow> rows;
  for (const char* manifest : {"MANIFEST.tsv", "MANIFEST.vorn_jtif.tsv"})
    for (const auto& row : ReadManifest(manifest))
      if (row.format == 5 || row.format == 10 || row.format == 11) rows.push_back(row);
  return rows;
}

// Every JPEG-family file with a reference reaches the board as the decoder
// gives it into a buffer, shrunk to the frame when larger, on every depth.
TEST_F(ViewTargaTest, CorpusFilesLandOnEveryBoard) {
  int viewed = 0;
  for (const BoardKind& b : kBoards) {
    for (const auto& row : CompressedRows()) {
      if (row.compare != "psnr") continue;
      SCOPED_TRACE(std::string(b.machine) + " " + row.file);
      Use(b);
      ASSERT_EQ(View(CorpusDosPath(row.file)), STATUS_OK);
      EXPECT_EQ(targa.page, -1);
      Check c = CompareWithDecode(CorpusDosPath(row.file), b.keepBits, row.reference);
      EXPECT_GT(c.compared, 0);
      EXPECT_EQ(c.mismatches, 0);
      EXPECT_EQ(c.strays, 0);
      EXPECT_GE(c.psnr, b.keepBits == 5 ? 30.0 : 32.0);
      if (c.shrunk) {
        Extent e = ShownExtent(*tm);
        EXPECT_LE(e.width, kColumns);
        EXPECT_GE(e.width, 500);
      }
      std::printf("    %-9s %-48s %5.1f dB%s, %d page writes\n", b.machine, row.file.c_str(), c.psnr,
                  c.shrunk ? " shrunk" : "", Board()->pageWrites());
      ExpectNothingHeld();
      ++viewed;
    }
  }
  EXPECT_GE(viewed, 3 * 60);
}

// Pictures at the origin larger than the frame are shrunk to it, each axis on
// its own; a position, or 4x1 sampling, leaves the picture as it is, cut at
// the frame's edges.
TEST_F(ViewTargaTest, LargePicturesAtTheOriginAreShrunkToTheFrame) {
  struct Case {
    uint16_t width, height;
    int h;  // horizontal sampling of component 0
    int16_t x, y;
    bool shrunk;
    int minWidth, maxWidth, minHeight, maxHeight;  // of what the board shows
  } cases[] = {
      {640, 480, 1, -1, -1, true, 500, 512, 480, 480},   // horizontally only
      {512, 480, 1, -1, -1, false, 512, 512, 480, 480},  // fits exactly
      {1024, 768, 2, -1, -1, true, 500, 512, 470, 480},  // both axes
      {300, 900, 2, 0, 0, true, 300, 300, 470, 480},     // vertically only; 0 is a position like none
      {640, 480, 1, 1, -1, false, 512, 512, 480, 480},   // /X1: cut at column 511
      {640, 200, 4, -1, -1, false, 512, 512, 200, 200},  // 4x1 sampling is not shrunk
  };
  for (const BoardKind& b : {kBoards[0], kBoards[2]})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(b.machine) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " h" +
                   std::to_string(c.h) + " at " + std::to_string(c.x));
      Use(b);
      tm->WriteFile("BIG.JPG", PatternJfif(c.width, c.height, c.h));
      ASSERT_EQ(View("BIG.JPG", c.x, c.y), STATUS_OK);
      EXPECT_EQ(state->decoder.core.screen.reductionFactor, c.shrunk ? 2 : 1);
      Check k = CompareWithDecode("BIG.JPG", b.keepBits);
      EXPECT_EQ(k.shrunk, c.shrunk);
      EXPECT_EQ(k.mismatches, 0);
      EXPECT_EQ(k.strays, 0);
      Extent e = ShownExtent(*tm);
      EXPECT_GE(e.width, c.minWidth);
      EXPECT_LE(e.width, c.maxWidth);
      EXPECT_GE(e.height, c.minHeight);
      EXPECT_LE(e.height, c.maxHeight);
      ExpectNothingHeld();
    }
}

TEST_F(ViewTargaTest, PositionsAndBoardDepthsOutsideTheRangeAreRefused) {
  const std::string file = CorpusDosPath("jpeg/gen-s2x1.jpg");
  struct Case {
    int16_t x, y;
    StatusCode rc;
  } cases[] = {{2048, 0, STATUS_OK},          {0, 2048, STATUS_OK},          {-1, -1, STATUS_OK},
               {2049, 0, STATUS_POSITION_X},  {-2, 0, STATUS_POSITION_X},    {0, 2049, STATUS_POSITION_Y},
               {0, -2, STATUS_POSITION_Y},    {2049, 2049, STATUS_POSITION_X}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(View(file, c.x, c.y), c.rc);
    ExpectNothingHeld();
  }
  // A picture placed beyond the frame leaves the board as it was.
  Use(kBoards[0]);
  ASSERT_EQ(View(file, 2048, 0), STATUS_OK);
  EXPECT_EQ(ShownExtent(*tm).width, 0);

  // An 8-bit board takes no JPEG-family pictures.
  Use(BoardKind{"targa=8", "T8", 8});
  ASSERT_EQ(targa.bytesPerPixel, 1);
  EXPECT_EQ(View(file), STATUS_BAD_FORMAT);
  EXPECT_EQ(ShownExtent(*tm).width, 0);
  ExpectNothingHeld();

  // Not a JPEG-family file at all.
  EXPECT_EQ(View(CorpusDosPath("gif/gen-2colour.gif")), STATUS_BAD_FORMAT);
  EXPECT_EQ(View("NOFILE.JPG"), STATUS_BAD_FORMAT);
}

TEST_F(ViewTargaTest, RowAddressesAndBanksFollowTheBoardsMemory) {
  struct Case {
    const BoardKind& board;
    uint16_t x, y, offset, bank;
  } cases[] = {
      {kBoards[0], 10, 100, 0x1014, 3}, {kBoards[0], 0, 31, 0x7C00, 0}, {kBoards[0], 0, 32, 0, 1},
      {kBoards[0], 511, 479, 0x7FFE, 14},
      // A 24-bit board holds 4 bytes a pixel, like a 32-bit one.
      {kBoards[1], 0, 100, 0x2000, 6},  {kBoards[1], 5, 15, 0x7814, 0},
      {kBoards[2], 0, 100, 0x2000, 6},  {kBoards[2], 511, 479, 0x7FFC, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.board.machine) + " " + std::to_string(c.x) + "," + std::to_string(c.y));
    Use(c.board);
    viewer::TargaBinding binding{&targa, state.get()};
    uint16_t offset = 0xFFFF, bank = 0xFFFF;
    viewer::TargaRowAddress(&binding, &offset, &bank, c.x, c.y);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(bank, c.bank);
  }
  // Each bank selection writes the page register; the page shadow stays.
  Use(kBoards[0]);
  viewer::TargaBinding binding{&targa, state.get()};
  const int writes = Board()->pageWrites();
  const int16_t shadow = targa.page;
  viewer::TargaSelectBank(&binding, 3);
  viewer::TargaSelectBank(&binding, 3);
  EXPECT_EQ(Board()->pageWrites(), writes + 2);
  EXPECT_EQ(Board()->page(), 3);
  EXPECT_EQ(targa.page, shadow);
}

TEST_F(ViewTargaTest, TheViewEnablesTheBoardAndLeavesNoPageBehind) {
  for (const BoardKind& b : kBoards) {
    SCOPED_TRACE(b.machine);
    Use(b);
    SetTargaControl(targa, 0x8000);
    // Whatever an earlier decode left in the core's staging rows.
    std::memset(state->decoder.core.staging.bytes, 0xAA, sizeof state->decoder.core.staging.bytes);
    ASSERT_EQ(View(CorpusDosPath("jpeg/gen-s2x2.jpg")), STATUS_OK);
    EXPECT_EQ(Board()->control(), 1);
    EXPECT_EQ(targa.page, -1);
    // The next row output finds the shadow unknown and writes the page.
    const int writes = Board()->pageWrites();
    SetTargaPage(targa, 0);
    EXPECT_EQ(Board()->pageWrites(), writes + 1);
    if (Board()->bytesPerPixelInMemory() == 4) {
      // Only blue, green and red reach the board: its fourth bytes stay 0.
      int padded = 0;
      const uint8_t* mem = Board()->memory();
      for (int line = 0; line < 149; ++line)
        for (int x = 0; x < 227; ++x) padded += mem[(size_t(line) * kColumns + x) * 4 + 3] != 0;
      EXPECT_EQ(padded, 0);
    }
  }
}

// Broken files and files cut short end with a code of the tables, holding
// nothing; what was decoded before the fault stays on the board.
TEST_F(ViewTargaTest, DamagedFilesEndWithAStatusCodeAndHoldNothing) {
  const std::set<StatusCode> known = {STATUS_OK, -1, -7, -9, -34, -36, -38, -40, -41, -42, -44, -45, -46, -47,
                                      -48, -49, -50, -51, -53, -54, -55, -56, -57, -58, -59, -60, -62, -63};
  Use(kBoards[2]);
  int refused = 0;
  for (const auto& row : CompressedRows()) {
    if (row.compare == "psnr") continue;
    SCOPED_TRACE(row.file);
    const StatusCode rc = View(CorpusDosPath(row.file));
    EXPECT_TRUE(known.count(rc)) << rc;
    refused += rc != STATUS_OK;
    ExpectNothingHeld();
  }
  EXPECT_GT(refused, 5);

  for (const char* file : {"jpeg/gen-s2x2.jpg", "vorn/v11_double_2x1.vrn", "jtif/j03_tiles_shuffled_2x2.tif"}) {
    std::string bytes;
    ASSERT_TRUE(ReadCorpusFile(file, bytes));
    const std::string ext = std::string(file).substr(std::string(file).rfind('.'));
    std::mt19937 rng(3);
    for (size_t cut : {size_t(30), size_t(200), bytes.size() / 3, bytes.size() / 2, bytes.size() - 40}) {
      for (bool flip : {false, true}) {
        SCOPED_TRACE(std::string(file) + " cut at " + std::to_string(cut) + (flip ? " with flipped bytes" : ""));
        if (flip && cut < 100) continue;
        std::string damaged = bytes.substr(0, cut);
        if (flip)
          for (int i = 0; i < 20; ++i) damaged[64 + rng() % (damaged.size() - 64)] ^= char(1 + rng() % 255);
        tm->WriteFile("BAD" + ext, damaged);
        const StatusCode rc = View("BAD" + ext);
        EXPECT_TRUE(known.count(rc)) << rc;
        EXPECT_EQ(targa.page, -1);
        ExpectNothingHeld();
      }
    }
  }
}

// A header promising more picture than its data hold: the rest decodes from
// zero bits and fills the frame, unless the picture is too large to place.
TEST_F(ViewTargaTest, PicturesLargerThanTheirDataEndCleanly) {
  struct Case {
    uint16_t width, height;
    StatusCode rc;
  } cases[] = {{2000, 1500, STATUS_OK},
               {600, 32767, STATUS_OK},
               // Sizes past 16-bit signed ones cannot be shrunk or placed.
               {600, 32768, STATUS_NO_MEMORY},
               {32768, 16, STATUS_NO_MEMORY},
               {65500, 65500, STATUS_NO_MEMORY}};
  for (const BoardKind& b : {kBoards[0], kBoards[2]})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(b.machine) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
      Use(b);
      std::string file = PatternJfif(64, 48);
      const size_t sof = file.find("\xFF\xC0");
      ASSERT_NE(sof, std::string::npos);
      file.replace(sof + 5, 4, jpegtest::Be16(c.height) + jpegtest::Be16(c.width));
      tm->WriteFile("VAST.JPG", file);
      EXPECT_EQ(View("VAST.JPG"), c.rc);
      if (c.rc == STATUS_OK) {
        Extent e = ShownExtent(*tm);
        // Steps of 1/256 fall short of the frame when the ratio is large.
        EXPECT_GE(e.width, 500);
        EXPECT_GE(e.height, 380);
        EXPECT_LE(e.height, kLines);
      }
      EXPECT_EQ(targa.page, -1);
      ExpectNothingHeld();
    }
}

// The viewer sends JPEG-family files to the board with /TA; a VORN file keeps
// its header's origin unless /X or /Y place it.
TEST_F(ViewTargaTest, TheViewerShowsCompressedFilesOnTheBoard) {
  struct Case {
    const char* file;
    std::vector<std::string> options;
    int x, y;  // where the picture's bottom-left corner lands
  } cases[] = {
      {"jpeg/gen-s2x1.jpg", {}, 0, 0},
      {"vorn/v03_1x1_q50_origin.vrn", {}, 10, 20},
      {"vorn/v03_1x1_q50_origin.vrn", {"/X5", "/Y7"}, 5, 7},
      {"jtif/j02_tiles_contiguous.tif", {"/X100"}, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Use(kBoards[2]);
    const std::string name = std::filesystem::path(c.file).filename().string();
    tm->m().dos().SetMemoryFile(name, CorpusBytes(c.file));
    std::vector<std::string> args = {name, "/T0", "/TA"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(RunViewer(args), 18);
    EXPECT_EQ(tm->transcript().find("ERROR"), std::string::npos) << tm->transcript();
    EXPECT_NE(tm->transcript().find("to TARGA screen"), std::string::npos) << tm->transcript();
    Picture ref;
    ASSERT_TRUE(jpegtest::ReadPng(CorpusPath(std::string("reference/") + c.file + ".png"), ref));
    machine::Picture frame = tm->m().targa->ScanOut();
    Picture shown = ref;
    for (int t = 0; t < ref.height; ++t)
      for (int x = 0; x < ref.width; ++x) {
        const int line = c.y + ref.height - 1 - t;
        std::memcpy(&shown.rgb[(size_t(t) * ref.width + x) * 3],
                    &frame.rgb[(size_t(kLines - 1 - line) * kColumns + c.x + x) * 3], 3);
      }
    EXPECT_GE(jpegtest::Psnr(shown, ref), 40);
    Extent e = ShownExtent(*tm);
    EXPECT_EQ(e.width, c.x + ref.width);
    EXPECT_EQ(e.height, c.y + ref.height);
    ExpectNothingHeld();
  }
}

}  // namespace
