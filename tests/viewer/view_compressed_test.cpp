/*
 * Runs the compressed-image viewer on emulated video cards and judges it by what reaches the
 * screen. Typically a test picks a card with Use(), shows a corpus file with View(), then compares
 * the scanned-out picture with a reference PNG or reads the decode state to see which drawing path
 * ran. Use() comes first, since it replaces the machine and resets the display state, while the
 * decode state lives on through the whole test. File classification, the whole program and the
 * screen address arithmetic are tested as well.
 */
#include "viewer/view_compressed.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "display/vga/display_state.h"
#include "image/image_buffer.h"
#include "jpeg/decode_support.h"
#include "jpeg/stream_support.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "support/corpus.h"
#include "support/test_machine.h"
#include "viewer/program.h"

namespace {

using jpegtest::Picture;

class ViewScreenTest : public ::testing::Test {
 protected:
  void Use(const std::string& settings) {
    // The old machine is destroyed before the new one is built; assigning the new pointer alone
    // would leave both alive during construction.
    tm.reset();
    tm = std::make_unique<TestMachine>(settings);
    tm->MapCorpus('D');
    display = DisplayState{};
    // The baselines are taken again on each call, so TearDown compares only with the counts after
    // the latest Use().
    blocks = platform::FarLiveBlocks();
    files = platform::OpenFileCount();
  }
  void SetUp() override {
    // Made once per test and left alone by Use(), so a second view starts from whatever the first
    // left in the state.
    state = std::make_unique<jpeg::CompressedState>();
    Use("");
  }
  void TearDown() override {
    EXPECT_EQ(platform::FarLiveBlocks(), blocks);
    EXPECT_EQ(platform::OpenFileCount(), files);
  }
  StatusCode View(const std::string& file, int16_t x = 0, int16_t y = 0) {
    return viewer::ViewCompressedScreen(display, *state, CorpusDosPath(file), x, y);
  }
  // PSNR of the screen against the reference placed at the bottom-left
  // corner (lifted by posY, moved right by posX).
  double ScreenPsnr(const std::string& reference, int posX = 0, int posY = 0) {
    Picture ref;
    // A reference that cannot be read scores 0, below the thresholds used here, so it fails the
    // check instead of passing unnoticed.
    if (!jpegtest::ReadPng(CorpusPath(reference), ref)) return 0;
    machine::Picture screen = tm->m().video->ScanOut();
    Picture shown;
    shown.width = ref.width, shown.height = ref.height;
    shown.rgb.assign(ref.rgb.size(), 0);
    for (int y = 0; y < ref.height; ++y)
      for (int x = 0; x < ref.width; ++x) {
        const int sx = x + posX, sy = screen.height - posY - ref.height + y;
        // One pixel off the screen scores the whole picture 0, so a clipped image cannot pass on
        // the part that is visible.
        if (sx < 0 || sy < 0 || sx >= screen.width || sy >= screen.height) return 0;
        for (int c = 0; c < 3; ++c)
          shown.rgb[(size_t(y) * ref.width + x) * 3 + c] = screen.rgb[(size_t(sy) * screen.width + sx) * 3 + c];
      }
    return jpegtest::Psnr(shown, ref);
  }

  // Declared before the state, so at the end of the test the state is destroyed while the machine
  // still exists.
  std::unique_ptr<TestMachine> tm;
  std::unique_ptr<jpeg::CompressedState> state;
  DisplayState display;
  size_t blocks = 0, files = 0;
};

// One card and file with the path they must take. The two flags are never both set; with both
// false the image is decoded first and reaches the screen afterwards.
struct PathCase {
  const char* card;
  const char* file;
  // A 15-bit screen counts as 16 here, because its pixels are stored in 16-bit words.
  int screenBits;
  bool direct;
  bool rowByRow;  // palette images drawn while they decode
  double psnr;    // measured screen against the 24-bit reference, with margin
};

// The cases share one decode state, so their order matters too: v04 must clear the direct flag
// that v09 set just before it.
TEST_F(ViewScreenTest, EachFileTakesItsPathAndReachesTheScreen) {
  const PathCase cases[] = {
      // A high-colour card: straight into the 15-bit screen.
      {"card=et4000,hicolor=yes", "jpeg/gen-s2x2.jpg", 16, true, false, 35},
      {"card=et4000,hicolor=yes", "jtif/j02_tiles_contiguous.tif", 16, true, false, 35},
      {"card=trident,hicolor=yes", "jpeg/gen-s2x1.jpg", 16, true, false, 35},
      // A Genoa board with the Tseng-style high-colour DAC.
      {"card=genoa,hicolor=yes", "jpeg/gen-s2x1.jpg", 16, true, false, 35},
      {"card=ati,hicolor=yes", "jpeg/gen-s2x1.jpg", 16, true, false, 35},
      {"card=everex,hicolor=yes", "jpeg/gen-s2x1.jpg", 16, true, false, 35},
      // No high colour: a colour image is reduced to 256 colours and shown.
      {"card=et4000,hicolor=no", "jpeg/gen-s2x2.jpg", 8, false, false, 28},
      {"card=et4000,vram=512,hicolor=yes", "jpeg/gen-s2x1.jpg", 8, false, false, 28},
      {"card=et4000,hicolor=no", "jtif/j03_tiles_shuffled_2x2.tif", 8, false, false, 28},
      {"card=paradise,hicolor=no", "vorn/v01_2x1_top_q25.vrn", 8, false, false, 28},
      {"card=et4000,hicolor=no", "vorn/v11_double_2x1.vrn", 8, false, false, 28},
      // Doubled lines straight into 15-bit words: each channel is averaged.
      {"card=et4000,hicolor=yes", "vorn/v11_double_2x1.vrn", 16, true, false, 28},
      // A grey VORN straight into the 8-bit screen through the grey ramp.
      {"card=et4000,hicolor=no", "vorn/v07_grey_1x1.vrn", 8, true, false, 42},
      // On a high-colour card the 15-bit path comes first, grey or not.
      {"card=et4000,hicolor=yes", "vorn/v08_grey_2x1_w128_bottom.vrn", 16, true, false, 35},
      {"card=vga", "vorn/v09_grey_2x1_w120.vrn", 8, true, false, 42},
      // Palette images drawn line by line.
      {"card=et4000,hicolor=no", "vorn/v04_2x2_bottom_palette.vrn", 8, false, true, 27},
      {"card=et4000,hicolor=no", "jpeg/gen-grey.jpg", 8, false, true, 42},
      // Frames beyond the period layouts come as a 24-bit image: high colour
      // where the card has it, else reduced; grey ones too.
      {"card=et4000,hicolor=yes", "jpeg/lay-ycck.jpg", 16, false, false, 35},
      {"card=trident,hicolor=yes", "jpeg/lay-rgb.jpg", 16, false, false, 35},
      {"card=et4000,hicolor=no", "jpeg/lay-cmyk.jpg", 8, false, false, 28},
      {"card=et4000,hicolor=no", "jpeg/lay-q3-16bit-grey.jpg", 8, false, false, 28},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(std::string(c.card) + " " + c.file);
    Use(c.card);
    // Stops the test on failure, as the flags and origin read below mean something only after a
    // successful view.
    ASSERT_EQ(View(c.file), STATUS_OK);
    EXPECT_EQ(display.screenBitsPerPixel, c.screenBits);
    EXPECT_EQ(state->directScreen, c.direct ? 1 : 0);
    EXPECT_EQ(state->screenDuringDecode, c.rowByRow ? 1 : 0);
    const std::string ref = std::string("reference/") + c.file + ".png";
    // The origin is taken from the state, so a file that carries its own position is compared
    // where it was drawn.
    const double psnr = ScreenPsnr(ref, state->originX, state->originY);
    EXPECT_GE(psnr, c.psnr);
    std::printf("    %-26s %-36s %5.1f dB\n", c.card, c.file, psnr);
    // Checked within the loop because the next Use() replaces the baselines, and a leak would then
    // go unseen.
    EXPECT_EQ(platform::FarLiveBlocks(), blocks);
    EXPECT_EQ(platform::OpenFileCount(), files);
  }
}

TEST_F(ViewScreenTest, LinesThatCrossABankOn800x600HighColour) {
  // 1600 bytes a line: every 41st line runs from one bank into the next.
  for (const char* card : {"card=et4000,hicolor=yes", "card=trident,hicolor=yes", "card=ati,hicolor=yes"}) {
    SCOPED_TRACE(card);
    Use(card);
    // Has to follow Use(), which resets the display state and would discard the mode.
    display.currentVideoMode = VIDEO_800x600;
    ASSERT_EQ(View("jpeg/gen-641x479.jpg"), STATUS_OK);
    ASSERT_EQ(state->screenWidth, 800);
    EXPECT_GE(ScreenPsnr("reference/jpeg/gen-641x479.jpg.png"), 35);
  }
}

// Both views run without a Use() between them, so the second must itself clear the direct flag and
// the VORN flags left by the first; stale values would send the JFIF file down the wrong path.
TEST_F(ViewScreenTest, JfifAfterAGreyVornTakesThePathThroughTheBuffer) {
  Use("card=et4000,hicolor=no");
  ASSERT_EQ(View("vorn/v07_grey_1x1.vrn"), STATUS_OK);
  EXPECT_EQ(state->directScreen, 1);
  ASSERT_EQ(View("jpeg/gen-s2x2.jpg"), STATUS_OK);
  EXPECT_EQ(state->directScreen, 0);
  EXPECT_EQ(state->vornFlags, 0);
  EXPECT_EQ(state->bufferAllocated, 1);
  EXPECT_GE(ScreenPsnr("reference/jpeg/gen-s2x2.jpg.png"), 25);
}

// Both limits are inclusive, 0 to 2048 on each axis, and each axis has its own status. No case
// breaks both limits at once, so the order of the two checks is not fixed here.
TEST_F(ViewScreenTest, PositionsOutsideTheRangeAreRefused) {
  struct Case {
    int16_t x, y;
    StatusCode rc;
  } cases[] = {{2048, 0, STATUS_OK}, {0, 2048, STATUS_OK},         {2049, 0, STATUS_POSITION_X},
               {-1, 0, STATUS_POSITION_X}, {0, 2049, STATUS_POSITION_Y}, {0, -1, STATUS_POSITION_Y}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(View("jpeg/gen-s2x1.jpg", c.x, c.y), c.rc);
  }
}

TEST_F(ViewScreenTest, PositionMovesTheImageOnEveryPath) {
  for (const char* card : {"card=et4000,hicolor=yes", "card=et4000,hicolor=no"}) {
    SCOPED_TRACE(card);
    Use(card);
    ASSERT_EQ(View("jpeg/gen-s2x1.jpg", 100, 40), STATUS_OK);
    EXPECT_GE(ScreenPsnr("reference/jpeg/gen-s2x1.jpg.png", 100, 40), 25);
  }
  // A VORN origin adds to the position.
  Use("card=et4000,hicolor=no");
  ASSERT_EQ(View("vorn/v03_1x1_q50_origin.vrn", 5, 5), STATUS_OK);
  // The file's own origin is 10,20: added to the position 5,5 it puts the image at 15,25.
  EXPECT_GE(ScreenPsnr("reference/vorn/v03_1x1_q50_origin.vrn.png", 15, 25), 25);
}

TEST_F(ViewScreenTest, ClassificationKeepsOtherFormatsApart) {
  // A GIF whose data hold FF D8 FF stays a GIF.
  std::string gif = CorpusBytes("gif/gen-2colour.gif");
  // Inserted before the last byte, so the file still ends with the GIF trailer and the marker
  // bytes sit inside it.
  gif.insert(gif.size() - 1, "\xFF\xD8\xFF\xE0", 4);
  tm->WriteFile("TRAP.GIF", gif);
  EXPECT_NE(jpeg::ClassifyCompressedFile(*state, "TRAP.GIF"), jpeg::KIND_JFIF);
  EXPECT_EQ(viewer::ViewCompressedScreen(display, *state, "TRAP.GIF", 0, 0), STATUS_BAD_FORMAT);

  // Compression 6 counts only within the first 23 directory entries.
  auto tiff = [](int compressionEntry) {
    // The length is given because the text holds zero bytes and would otherwise end at the first
    // one. It is a little-endian TIFF header whose first directory starts at offset 8.
    std::string t("II*\0\x08\0\0\0", 8);
    const int entries = 30;
    t += char(entries), t += '\0';
    for (int i = 0; i < entries; ++i) {
      // The filler tags run from 300 to 329 and so never collide with 259, the compression tag.
      uint16_t tag = i == compressionEntry ? 259 : uint16_t(300 + i);
      uint16_t value = i == compressionEntry ? 6 : 1;
      // One 12-byte directory entry, low byte first: tag, type 3 (a 16-bit value), count 1, then
      // the value padded to four bytes.
      t += std::string{char(tag & 0xFF), char(tag >> 8), 3, 0, 1, 0, 0, 0, char(value), 0, 0, 0};
    }
    return t;
  };
  // The index counts from 0, so 4 is the fifth entry and 23 is the 24th, the first one past the
  // limit.
  tm->WriteFile("J5.TIF", tiff(4));
  tm->WriteFile("J24.TIF", tiff(23));
  EXPECT_EQ(jpeg::ClassifyCompressedFile(*state, "J5.TIF"), jpeg::KIND_JTIF);
  EXPECT_NE(jpeg::ClassifyCompressedFile(*state, "J24.TIF"), jpeg::KIND_JTIF);
  EXPECT_EQ(jpeg::ResetDecodeState(*state, "J24.TIF"), STATUS_BAD_FORMAT);

  struct Case {
    const char* file;
    int16_t kind;
  } kinds[] = {{"vorn/v01_2x1_top_q25.vrn", jpeg::KIND_VORN},
               {"jpeg/gen-junk200.jpg", jpeg::KIND_JFIF},
               {"jtif/j01_single_tile_2x1.tif", jpeg::KIND_JTIF},
               {"tiff/pil-child_ifd.tiff", jpeg::CLASS_TIFF},
               {"bmp/bmpsuite-b-baddens1.bmp", jpeg::CLASS_BMP}};
  for (const Case& c : kinds) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(jpeg::ClassifyCompressedFile(*state, CorpusDosPath(c.file)), c.kind);
  }
  // A missing file gives the same status as a file of the wrong format.
  EXPECT_EQ(jpeg::ResetDecodeState(*state, "NOFILE.JPG"), STATUS_BAD_FORMAT);
}

TEST_F(ViewScreenTest, TheViewerShowsEveryCompressedFileOfAPattern) {
  for (const char* file : {"jpeg/gen-s2x2.jpg", "vorn/v07_grey_1x1.vrn", "jtif/j02_tiles_contiguous.tif"}) {
    std::string name = std::filesystem::path(file).filename().string();
    for (char& c : name) c = char(toupper(c));
    tm->WriteFile("PICS/" + name, CorpusBytes(file));
  }
  std::vector<std::string> args = {"TORVIS", "PICS\\*.*", "/T1"};
  // The pointers lead into the strings of args, which must stay unchanged until ViewerMain
  // returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  auto program = std::make_unique<Program>();
  ViewerMain(*program, int(argv.size()), argv.data());
  const std::string& t = tm->transcript();
  EXPECT_EQ(t.find("ERROR"), std::string::npos) << t;
  size_t shown = 0;
  for (size_t at = t.find("Viewing image file"); at != std::string::npos; at = t.find("Viewing image file", at + 1))
    ++shown;
  EXPECT_EQ(shown, 3u) << t;
}

TEST_F(ViewScreenTest, RowAddressesCountLinesUpFromTheBottom) {
  // The address functions are called without a view; the screen size is all that the test sets up
  // for them.
  state->screenWidth = 640, state->screenHeight = 480;
  uint16_t offset = 0, bank = 0;
  viewer::ScreenRowAddress8(state.get(), &offset, &bank, 10, 479);  // the top line
  EXPECT_EQ(bank, 0);
  EXPECT_EQ(offset, 10);
  viewer::ScreenRowAddress8(state.get(), &offset, &bank, 0, 0);  // the bottom line: 479 x 640
  // Bank and offset join into one linear address: 479 x 640 = 306560, which is bank 4, offset
  // 44416.
  EXPECT_EQ(uint32_t(bank) << 16 | offset, 479u * 640);
  // Line 102 from the top starts 65280 bytes in: it runs past the end of bank 0.
  viewer::ScreenRowAddress8(state.get(), &offset, &bank, 0, 479 - 102);
  EXPECT_EQ(offset, 65280);
  // 65280 + 640 = 65920, which is 384 bytes beyond the 65536 of one bank.
  EXPECT_EQ(state->bankCrossed, 1);
  viewer::ScreenRowAddress16(state.get(), &offset, &bank, 3, 479 - 1);
  EXPECT_EQ(uint32_t(bank) << 16 | offset, 2u * (640 + 3));
  // The flag was 1 after the call before, so this also shows that it is set afresh for each row.
  EXPECT_EQ(state->bankCrossed, 0);
}

}  // namespace
