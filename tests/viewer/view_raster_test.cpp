#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "display/vga/display_state.h"
#include "display/vga/screen_fixture.h"
#include "identify/identify.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "readers/tga_fixture.h"
#include "support/corpus.h"
#include "support/test_machine.h"
#include "viewer/view_raster.h"

namespace {

// Eight colours whose channels are all on or off, so they read back alike
// from 256-colour and high-colour screens: index i is red (4), green (2), blue (1).
std::vector<uint8_t> ChannelPalette() {
  std::vector<uint8_t> p(768, 0);
  for (int i = 0; i < 8; ++i) {
    p[3 * i] = (i & 4) ? 255 : 0;
    p[3 * i + 1] = (i & 2) ? 255 : 0;
    p[3 * i + 2] = (i & 1) ? 255 : 0;
  }
  return p;
}

// Colours 1 to 7 in blocks of `block` pixels.
int BlockColour(int x, int y, int block) { return 1 + (x / block + y / block) % 7; }

class ViewTest : public ::testing::Test {
 protected:
  void Use(const std::string& settings) {
    tm.reset();  // the old machine stops being the current one first
    tm = std::make_unique<TestMachine>(settings);
    blocks = platform::FarLiveBlocks();
    files = platform::OpenFileCount();
  }
  void TearDown() override {
    EXPECT_EQ(platform::FarLiveBlocks(), blocks);
    EXPECT_EQ(platform::OpenFileCount(), files);
  }
  StatusCode View(const std::string& bytes, int16_t posX = 0, int16_t posY = 0) {
    tm->WriteFile("PIC.TGA", bytes);
    return ViewTgaScreen(context, "PIC.TGA", 0, 0, posX, posY);
  }
  std::string Blocks(uint16_t w, uint16_t h, int block) {
    std::vector<uint8_t> pal = ChannelPalette();
    return MappedTga(w, h, pal.data(), [&](int x, int y) { return BlockColour(x, y, block); });
  }
  machine::Picture Screen() { return tm->m().video->ScanOut(); }

  std::unique_ptr<TestMachine> tm;
  size_t blocks = 0, files = 0;
  DisplayState display;
  ReaderState readers;
  ViewContext context{display, readers};
};

// A small image is drawn row by row into the mode the screen was switched
// to; a mode chosen for the image's own size (320 x 200, or 640 x 400 on
// some chipsets) is not the one shown.
TEST_F(ViewTest, SmallImageShowsInTheModeOnTheScreenOfEveryCard) {
  struct Card {
    const char* settings;
    int width, height;
  } cards[] = {{"card=vga", 320, 200},
               {"card=et4000,hicolor=no", 640, 480},
               {"card=et4000,hicolor=yes", 640, 480},
               {"card=trident,hicolor=no", 640, 480},
               {"card=paradise", 640, 480}};
  struct Size {
    uint16_t w, h;
  } sizes[] = {{200, 32}, {600, 300}};
  for (const Card& card : cards)
    for (const Size& size : sizes) {
      if (size.w > card.width) continue;
      Use(card.settings);
      display = DisplayState{};
      ASSERT_EQ(View(Blocks(size.w, size.h, 10)), STATUS_OK) << card.settings;
      machine::Picture pic = Screen();
      ASSERT_EQ(pic.width, card.width) << card.settings;
      ASSERT_EQ(pic.height, card.height) << card.settings;
      const int top = card.height - size.h;
      int wrong = 0;
      for (int y = 0; y < size.h; y += 3)
        for (int x = 0; x < size.w; x += 3)
          if (ScreenChannels(pic, x, top + y) != BlockColour(x, y, 10)) ++wrong;
      EXPECT_EQ(wrong, 0) << card.settings << " " << size.w;
      if (size.w < card.width) {
        EXPECT_EQ(ScreenChannels(pic, size.w, card.height - 1), 0) << card.settings;
      }
      EXPECT_EQ(ScreenChannels(pic, 0, top - 1), 0) << card.settings;
      TearDown();
    }
}

TEST_F(ViewTest, ScreenSizedImageGoesStraightToTheScreen) {
  // Without EMS, XMS or room for a swap file a loaded 640 x 480 image could
  // not be kept: only the direct path can show it.
  Use("card=et4000,hicolor=no,ems=0,xms=0,conventional=200");
  tm->m().environment["TMP"] = "Q:\\NOWHERE";
  ASSERT_EQ(View(Blocks(640, 480, 40)), STATUS_OK);
  machine::Picture pic = Screen();
  ASSERT_EQ(pic.width, 640);
  EXPECT_EQ(ScreenChannels(pic, 0, 0), BlockColour(0, 0, 40));
  EXPECT_EQ(ScreenChannels(pic, 639, 479), BlockColour(639, 479, 40));
  EXPECT_EQ(ScreenChannels(pic, 300, 200), BlockColour(300, 200, 40));
  // The load path, forced by a display size, finds no storage here.
  EXPECT_EQ(ViewTgaScreen(context, "PIC.TGA", 640, 480, 0, 0), STATUS_NO_MEMORY);
}

TEST_F(ViewTest, LargerImageIsSqueezedToTheMode) {
  for (const char* card : {"card=et4000,hicolor=no", "card=trident,hicolor=no", "card=paradise"}) {
    Use(card);
    display = DisplayState{};
    ASSERT_EQ(View(Blocks(800, 600, 100)), STATUS_OK) << card;
    machine::Picture pic = Screen();
    ASSERT_EQ(pic.width, 640) << card;
    ASSERT_EQ(pic.height, 480) << card;
    // Block centres: 800 / 640 and 600 / 480 are both 1.25 to 1.
    for (int by = 0; by < 6; ++by)
      for (int bx = 0; bx < 8; ++bx)
        EXPECT_EQ(ScreenChannels(pic, 40 + 80 * bx, 40 + 80 * by), BlockColour(bx * 100, by * 100, 100))
            << card << " " << bx << "," << by;
    TearDown();
  }
}

TEST_F(ViewTest, PositionMovesTheLoadedImage) {
  Use("card=et4000,hicolor=no");
  ASSERT_EQ(View(Blocks(800, 600, 100), 20, 0), STATUS_OK);
  machine::Picture pic = Screen();
  EXPECT_EQ(ScreenChannels(pic, 19, 240), 0);
  EXPECT_EQ(ScreenChannels(pic, 20, 100), BlockColour(0, 100, 100));
}

TEST_F(ViewTest, ZeroPositionKeepsTheOriginFromTheFile) {
  Use("card=et4000,hicolor=no");
  std::string file = Blocks(800, 600, 100);
  file[8] = 30;  // X origin
  ASSERT_EQ(View(file), STATUS_OK);
  machine::Picture pic = Screen();
  EXPECT_EQ(ScreenChannels(pic, 29, 240), 0);
  EXPECT_EQ(ScreenChannels(pic, 30, 100), BlockColour(0, 100, 100));
}

TEST_F(ViewTest, TrueColourOnAHighColourCardIsShownInFifteenBits) {
  Use("card=et4000,hicolor=yes");
  auto colour = [](int x, int y) {
    int c = BlockColour(x, y, 20);
    return std::array<uint8_t, 3>{uint8_t(c & 4 ? 255 : 0), uint8_t(c & 2 ? 255 : 0), uint8_t(c & 1 ? 255 : 0)};
  };
  ASSERT_EQ(View(TrueColourTga(300, 200, colour)), STATUS_OK);
  EXPECT_EQ(display.screenBitsPerPixel, 16);
  machine::Picture pic = Screen();
  ASSERT_EQ(pic.width, 640);
  int wrong = 0;
  for (int y = 0; y < 200; y += 4)
    for (int x = 0; x < 300; x += 4)
      if (ScreenChannels(pic, x, 280 + y) != BlockColour(x, y, 20)) ++wrong;
  EXPECT_EQ(wrong, 0);
}

TEST_F(ViewTest, TrueColourWithoutHighColourIsReducedToAPalette) {
  Use("card=et4000,hicolor=no");
  auto colour = [](int x, int y) {
    int c = BlockColour(x, y, 20);
    return std::array<uint8_t, 3>{uint8_t(c & 4 ? 255 : 0), uint8_t(c & 2 ? 255 : 0), uint8_t(c & 1 ? 255 : 0)};
  };
  ASSERT_EQ(View(TrueColourTga(300, 200, colour)), STATUS_OK);
  EXPECT_EQ(display.screenBitsPerPixel, 8);
  machine::Picture pic = Screen();
  ASSERT_EQ(pic.width, 640);
  int wrong = 0;
  for (int y = 0; y < 200; y += 4)
    for (int x = 0; x < 300; x += 4)
      if (ScreenChannels(pic, x, 280 + y) != BlockColour(x, y, 20)) ++wrong;
  EXPECT_EQ(wrong, 0);
}

TEST_F(ViewTest, ReaderFailuresComeBackAsTheirCodes) {
  Use("card=et4000,hicolor=no");
  std::string file = Blocks(800, 600, 100);
  EXPECT_EQ(View(file.substr(0, 100)), STATUS_SHORT_READ);  // colour map cut short, load path
  EXPECT_EQ(View(file.substr(0, 10)), STATUS_SHORT_READ);
  tm->WriteFile("PIC.PCX", "not yet read");
  for (auto view : {ViewPcxScreen, ViewGifScreen, ViewTiffScreen, ViewBmpScreen})
    EXPECT_EQ(view(context, "PIC.PCX", 0, 0, 0, 0), STATUS_BAD_FORMAT);
}

}  // namespace

namespace {

// Every TGA file of the corpus, on every card: a code from the readers' table
// and nothing left behind.
TEST(ViewTgaCorpus, EveryFileOnEveryCard) {
  const char* cards[] = {"vga",   "ega",  "et3000", "ati",     "paradise", "video7", "trident",
                         "et4000", "ahead-a", "ahead-b", "ct", "compaq", "everex", "genoa",
                         "ncr",   "oak",  "xga",    "vesa",    "seq6"};
  std::vector<std::string> files;
  {
    // As the viewing loop does: only the files identified as TGA.
    TestMachine tm;
    tm.MapCorpus('D');
    for (const auto& entry : std::filesystem::directory_iterator(CorpusPath("tga"))) {
      FormatReport report;
      std::string path = "D:\\TGA\\" + entry.path().filename().string();
      if (IdentifyFile(path, report) == STATUS_OK && report.format == FORMAT_TGA)
        files.push_back(entry.path().filename().string());
    }
  }
  ASSERT_GE(files.size(), 30u);
  for (const char* card : cards)
    for (const char* hicolor : {"yes", "no"}) {
      TestMachine tm(std::string("card=") + card + ",hicolor=" + hicolor);
      tm.MapCorpus('D');
      DisplayState display;
      ReaderState readers;
      ViewContext context{display, readers};
      for (const std::string& f : files) {
        size_t blocks = platform::FarLiveBlocks(), open = platform::OpenFileCount();
        StatusCode s = ViewTgaScreen(context, "D:\\TGA\\" + f, 0, 0, 0, 0);
        EXPECT_TRUE(s == STATUS_OK || s == STATUS_SHORT_READ || s == STATUS_BAD_FORMAT) << card << " " << f << " " << s;
        EXPECT_EQ(platform::FarLiveBlocks(), blocks) << card << " " << f;
        EXPECT_EQ(platform::OpenFileCount(), open) << card << " " << f;
      }
    }
}

}  // namespace
