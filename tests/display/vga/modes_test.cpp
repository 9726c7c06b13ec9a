#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "display/vga/banks.h"
#include "display/vga/video_modes.h"
#include "machine/vga/vga_card.h"
#include "platform/memory.h"
#include "support/test_machine.h"

namespace {

uint16_t BiosMode() {
  uint16_t mode = 0, page = 0;
  SaveVideoMode(mode, page);
  return mode;
}

struct ChoiceCase {
  const char* card;
  VideoMode current;
  int16_t imageWidth, imageHeight;
  int16_t kind, width, height;
  VideoMode after;
};

constexpr ChoiceCase kChoices[] = {
    // No chipset rule below 321 x 201: mode 13h, also on a Super VGA.
    {"et4000", 2, 640, 200, SCREEN_VGA_320, 320, 200, 0},
    {"et4000", 2, 320, 240, SCREEN_VGA_320, 320, 200, 0},
    {"vga", 3, 800, 600, SCREEN_VGA_320, 320, 200, 0},
    // ATI: the boundaries of conditions A and B.
    {"ati", 3, 650, 480, SCREEN_SUPER_VGA, 640, 480, 2},
    {"ati", 3, 651, 480, SCREEN_SUPER_VGA, 800, 600, 3},
    {"ati", 3, 640, 400, SCREEN_SUPER_VGA, 640, 400, 1},
    {"ati", 4, 800, 600, SCREEN_SUPER_VGA, 800, 600, 3},
    {"ati", 4, 1024, 768, SCREEN_SUPER_VGA, 1024, 768, 4},
    {"ati", 5, 1024, 1024, SCREEN_SUPER_VGA, 1024, 768, 4},
    // Video Seven takes its bigger modes only within the current class.
    {"video7", 2, 800, 600, SCREEN_SUPER_VGA, 640, 480, 2},
    {"video7", 3, 800, 600, SCREEN_SUPER_VGA, 800, 600, 3},
    {"video7", 3, 700, 500, SCREEN_SUPER_VGA, 720, 540, 2},
    // Tseng: only the ET3000 has the 350-line mode.
    {"et3000", 2, 640, 400, SCREEN_SUPER_VGA, 640, 480, 2},
    {"et3000", 2, 640, 350, SCREEN_SUPER_VGA, 640, 350, 1},
    {"et4000", 2, 640, 350, SCREEN_SUPER_VGA, 640, 480, 2},
    {"et4000", 4, 1000, 700, SCREEN_SUPER_VGA, 1024, 768, 4},
    {"compaq", 4, 1024, 768, SCREEN_SUPER_VGA, 640, 480, 2},
    {"everex", 2, 640, 400, SCREEN_SUPER_VGA, 640, 400, 2},
    {"oak", 3, 800, 600, SCREEN_SUPER_VGA, 800, 600, 3},
    // XGA and VESA have modes of their own; the seq6 chip gets the VGA's.
    {"xga", 4, 1024, 768, SCREEN_SUPER_VGA, 1024, 768, 4},
    {"xga", 3, 800, 600, SCREEN_SUPER_VGA, 640, 480, 2},
    {"vesa", 4, 1024, 768, SCREEN_SUPER_VGA, 1024, 768, 4},
    {"vesa", 2, 640, 400, SCREEN_SUPER_VGA, 640, 400, 1},
    {"seq6", 3, 800, 600, SCREEN_VGA_320, 320, 200, 0},
    // An EGA gets nothing chosen.
    {"ega", 2, 640, 350, SCREEN_EGA_ONLY, 640, 350, 2},
};

class ModeChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ModeChoice, ChoosesTheChipsetsMode) {
  const ChoiceCase& c = GetParam();
  TestMachine tm(std::string("card=") + c.card);
  DisplayState state;
  state.currentVideoMode = c.current;
  int16_t kind = 0, w = c.imageWidth, h = c.imageHeight;
  EXPECT_EQ(ChooseModeForImage(state, kind, w, h), 1);
  EXPECT_EQ(kind, c.kind);
  EXPECT_EQ(w, c.width);
  EXPECT_EQ(h, c.height);
  EXPECT_EQ(state.currentVideoMode, c.after);
  EXPECT_EQ(BiosMode(), 3);  // nothing switched
}

std::string CardName(const char* card) {
  std::string n = card;
  for (char& ch : n)
    if (ch == '-') ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Cases, ModeChoice, ::testing::ValuesIn(kChoices), [](const auto& info) {
  const ChoiceCase& c = info.param;
  return CardName(c.card) + "_class" + std::to_string(c.current) + "_" + std::to_string(c.imageWidth) + "x" +
         std::to_string(c.imageHeight);
});

struct SelectCase {
  const char* card;
  VideoMode mode;
  uint16_t biosMode;
  VideoMode after;
};

constexpr SelectCase kSelects[] = {
    {"et4000", 0, 0x13, 0}, {"et4000", 2, 0x2E, 2}, {"et4000", 3, 0x30, 3}, {"et4000", 4, 0x38, 4},
    {"ati", 5, 0x64, 4},    {"video7", 3, 0x69, 3}, {"trident", 4, 0x62, 4}, {"everex", 3, 0x31, 3},
    {"paradise", 4, 0x5C, 3}, {"ct", 3, 0x7B, 3},   {"vga", 4, 0x13, 0},    {"vesa", 2, 0x5B, 2},
    {"vesa", 3, 0x5C, 3},   {"seq6", 2, 0x13, 0},
};

class SelectMode : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectMode, SwitchesTheDisplay) {
  const SelectCase& c = GetParam();
  TestMachine tm(std::string("card=") + c.card);
  DisplayState state;
  SelectVideoMode(state, c.mode);
  EXPECT_EQ(BiosMode(), c.biosMode);
  EXPECT_EQ(state.currentVideoMode, c.after);
  EXPECT_EQ(state.highColorCapable, (c.mode == 2 || c.mode == 3) && std::string(c.card) != "video7" &&
                                        std::string(c.card) != "paradise" && std::string(c.card) != "ct" &&
                                        std::string(c.card) != "vga" && std::string(c.card) != "vesa" &&
                                        std::string(c.card) != "seq6");
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectMode, ::testing::ValuesIn(kSelects), [](const auto& info) {
  return CardName(info.param.card) + "_class" + std::to_string(info.param.mode);
});

TEST(SelectVideoMode, SwitchesOnlyOnceForTheSameClass) {
  TestMachine tm("card=et4000");
  DisplayState state;
  SelectVideoMode(state, VIDEO_640x480);
  uint8_t* vram = tm.m().FindDevice<machine::VgaCard>()->vram();
  vram[1000] = 42;  // a mode set would clear it
  SelectVideoMode(state, VIDEO_640x480);
  EXPECT_EQ(vram[1000], 42);
  // After the text mode is back, the same class switches again.
  RestoreVideoMode(state, 3, 0);
  EXPECT_EQ(BiosMode(), 3);
  EXPECT_EQ(state.currentVideoMode, VIDEO_640x480);
  SelectVideoMode(state, VIDEO_640x480);
  EXPECT_EQ(BiosMode(), 0x2E);
}

TEST(SelectVideoMode, EverexSwitchesThroughItsOwnServiceAndMarksIt) {
  TestMachine tm("card=everex");
  DisplayState state;
  SelectVideoMode(state, VIDEO_800x600);
  EXPECT_EQ(BiosMode(), 0x31);
  EXPECT_EQ(state.highColorType, HICOLOR_EVEREX_256);
  EXPECT_EQ(state.bankRoutine, &BankEverex);
}

// A chipset that cannot hold 1024 x 768 refuses it; the display then shows
// the chipset's 800 x 600 mode, and the bank routine matches it.
TEST(SelectVideoMode, RefusedModeFallsBackTo800x600) {
  for (const char* card : {"trident", "et4000", "et3000", "ahead-a"}) {
    SCOPED_TRACE(card);
    TestMachine tm(std::string("card=") + card + ",vram=512");
    DisplayState state;
    SelectVideoMode(state, VIDEO_1024x768);
    std::string name = card;
    EXPECT_EQ(BiosMode(), name == "trident" ? 0x5E : name == "ahead-a" ? 0x62 : 0x30);
    EXPECT_EQ(state.currentVideoMode, VIDEO_800x600);
    int16_t kind = 0, w = 1024, h = 768;
    state.currentVideoMode = VIDEO_1024x768;
    ChooseModeForImage(state, kind, w, h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    EXPECT_EQ(state.currentVideoMode, VIDEO_800x600);
  }
}

// A card whose memory cannot hold the class's mode shows the chipset's next
// smaller mode, or the VGA's 320 x 200; the best resolution reported before
// anything is switched, the mode choice without switching and the bank
// routine all agree with the screen.
TEST(SelectVideoMode, ModesTheMemoryCannotHoldGiveWay) {
  struct Case {
    const char* settings;
    VideoMode asked;
    uint16_t biosMode;
    int16_t width, height, kind;
    BankRoutine bank;
  } cases[] = {
      {"card=ati,vram=256", 2, 0x61, 640, 400, SCREEN_SUPER_VGA, &BankAti},
      {"card=ati,vram=256", 3, 0x61, 640, 400, SCREEN_SUPER_VGA, &BankAti},
      {"card=genoa,vram=256", 2, 0x5B, 640, 350, SCREEN_SUPER_VGA, &BankGenoa},
      {"card=ncr,vram=256", 2, 0x5E, 640, 400, SCREEN_SUPER_VGA, &BankNcr},
      {"card=ahead-a,vram=256", 2, 0x13, 320, 200, SCREEN_VGA_320, nullptr},
      {"card=ct,vram=256", 3, 0x13, 320, 200, SCREEN_VGA_320, nullptr},
      {"card=oak,vram=256", 2, 0x13, 320, 200, SCREEN_VGA_320, nullptr},
      {"card=ati,vram=512", 4, 0x63, 800, 600, SCREEN_SUPER_VGA, &BankAti},
      {"card=ahead-b,vram=512", 4, 0x62, 800, 600, SCREEN_SUPER_VGA, &BankAheadB},
      {"card=everex,vram=512", 4, 0x31, 800, 600, SCREEN_SUPER_VGA, &BankEverex},
      {"card=vesa,vram=256", 2, 0x5A, 640, 400, SCREEN_SUPER_VGA, &BankVesa},
      {"card=vesa,vram=512", 4, 0x5C, 800, 600, SCREEN_SUPER_VGA, &BankVesa},
      {"card=xga,vram=512", 4, 0, 640, 480, SCREEN_SUPER_VGA, &BankXga},  // no BIOS mode
      {"card=xga,vram=256", 2, 0x13, 320, 200, SCREEN_VGA_320, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " class " + std::to_string(c.asked));
    TestMachine tm(c.settings);
    DisplayState state;
    state.currentVideoMode = c.asked;
    int16_t kind = 0, w = 0, h = 0;
    BestResolution(state, kind, w, h);
    EXPECT_EQ(BiosMode(), 3);  // the text screen is still up
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(kind, c.kind);

    SelectVideoMode(state, c.asked);
    machine::Picture screen = tm.m().video->ScanOut();
    EXPECT_EQ(screen.width, c.width);
    EXPECT_EQ(screen.height, c.height);
    if (c.biosMode) {
      EXPECT_EQ(BiosMode(), c.biosMode);
    }

    int16_t nw, nh;
    NominalSize(c.asked, nw, nh);
    w = std::min(nw, c.width), h = std::min(nh, c.height);
    state.bankRoutine = nullptr;
    ChooseModeForImage(state, kind, w, h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(kind, c.kind);
    if (c.bank) {
      EXPECT_EQ(state.bankRoutine, c.bank);
    }
  }
}

TEST(ChipsetSetup, RefusesWithoutChangingAnything) {
  {
    TestMachine tm("card=trident,vram=512");
    DisplayState state;
    int16_t w = 1, h = 2;
    EXPECT_EQ(ChipsetSetupTrident(state, 0x62, w, h), STATUS_CHIPSET_REFUSED);
    EXPECT_EQ(ChipsetSetupTrident(state, 0x13, w, h), STATUS_CHIPSET_REFUSED);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(state.bankRoutine, nullptr);
  }
  {
    TestMachine tm("card=trident,vram=1024");
    DisplayState state;
    int16_t w = 0, h = 0;
    EXPECT_GE(ChipsetSetupTrident(state, 0x62, w, h), 0);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(state.bankRoutine, &BankTrident);
  }
  {
    TestMachine tm("card=et4000,vram=512");
    DisplayState state;
    state.bankRoutine = &BankOak;
    int16_t w = 1, h = 2;
    EXPECT_EQ(ChipsetSetupTseng(state, 0x38, w, h), STATUS_CHIPSET_REFUSED);
    EXPECT_EQ(state.bankRoutine, &BankOak);
    EXPECT_GE(ChipsetSetupTseng(state, 0x30, w, h), 0);
    EXPECT_EQ(state.bankRoutine, &BankEt4000);
  }
  {
    TestMachine tm("card=et3000");
    DisplayState state;
    int16_t w = 0, h = 0;
    EXPECT_GE(ChipsetSetupTseng(state, 0x2E, w, h), 0);
    EXPECT_EQ(state.bankRoutine, &BankEt3000);
  }
}

TEST(SetBiosMode, ReportsAModeTheBiosDidNotTake) {
  {
    TestMachine tm("card=ega");
    EXPECT_EQ(SetBiosMode(0x13), STATUS_BIOS_MODE);
    EXPECT_EQ(SetBiosMode(0x10), 0);
  }
  TestMachine tm("card=vga");
  EXPECT_EQ(SetBiosMode(0x5C), STATUS_BIOS_MODE);
  EXPECT_EQ(SetBiosMode(0x07), 0);
  EXPECT_EQ(platform::PeekByte(0x40, 0x10) & 0x30, 0x30);
  EXPECT_EQ(SetBiosMode(0x13), 0);
  EXPECT_EQ(platform::PeekByte(0x40, 0x10) & 0x30, 0x20);
}

TEST(BestResolution, LargestModeWithinTheCurrentClass) {
  struct Case {
    const char* card;
    VideoMode current;
    int16_t width, height, kind;
  } cases[] = {
      {"et4000", 5, 1024, 768, SCREEN_SUPER_VGA}, {"et4000", 2, 640, 480, SCREEN_SUPER_VGA},
      {"paradise", 4, 800, 600, SCREEN_SUPER_VGA}, {"compaq", 4, 640, 400, SCREEN_SUPER_VGA},
      {"vesa", 4, 1024, 768, SCREEN_SUPER_VGA},   {"vga", 4, 320, 200, SCREEN_VGA_320},
      {"xga", 3, 640, 480, SCREEN_SUPER_VGA},    {"seq6", 4, 320, 200, SCREEN_VGA_320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    TestMachine tm(std::string("card=") + c.card);
    DisplayState state;
    state.currentVideoMode = c.current;
    int16_t kind = 0, w = 555, h = 444;
    EXPECT_EQ(BestResolution(state, kind, w, h), 1);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(kind, c.kind);
  }
}

struct HighCase {
  const char* card;
  uint16_t mode640, mode800;
};

constexpr HighCase kHighColour[] = {
    {"et4000", 0x2E, 0x30}, {"genoa", 0x2E, 0x30}, {"ati", 0x72, 0x73}, {"trident", 0x74, 0x76}, {"everex", 0x71, 0x72},
};

class HighColour : public ::testing::TestWithParam<HighCase> {};

// 640 x 480 and 800 x 600 come up in 15-bit colour, and a row packed with
// PackRgb15 and written through the chipset's banks shows its colours.
TEST_P(HighColour, ShowsFifteenBitRows) {
  const HighCase& c = GetParam();
  for (VideoMode m : {VIDEO_640x480, VIDEO_800x600}) {
    SCOPED_TRACE(std::string(c.card) + " " + std::to_string(m));
    TestMachine tm(std::string("card=") + c.card);
    DisplayState state;
    state.currentVideoMode = m;
    int16_t kind = 0, w = 0, h = 0;
    ASSERT_EQ(TryHighColorMode(state, kind, w, h), 1);
    EXPECT_EQ(state.screenBitsPerPixel, 16);
    EXPECT_EQ(state.highColorActive, 1);
    EXPECT_EQ(kind, SCREEN_SUPER_VGA);
    EXPECT_EQ(BiosMode(), m == VIDEO_640x480 ? c.mode640 : c.mode800);
    int16_t sw = w, sh = h;
    ChooseModeForImage(state, kind, sw, sh);
    EXPECT_EQ(sw, w);
    EXPECT_EQ(sh, h);
    // Pure red, green and blue across the whole screen, a bank boundary or
    // more in every few rows.
    std::vector<uint8_t> rgb(size_t(w) * 3);
    std::vector<uint16_t> words(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int channel = (x + y) % 3;
        for (int k = 0; k < 3; ++k) rgb[size_t(x) * 3 + k] = k == channel ? 0xFF : 0x00;
      }
      PackRgb15(words.data(), rgb.data(), w, 3, false);
      WriteBankedRow(state, reinterpret_cast<const uint8_t*>(words.data()), y, 0, w * 2, w * 2, h);
    }
    machine::Picture p = tm.m().video->ScanOut();
    ASSERT_EQ(p.width, w);
    ASSERT_EQ(p.height, h);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k)
          if (p.rgb[(size_t(y) * w + x) * 3 + k] != (k == (x + y) % 3 ? 0xFF : 0x00)) ++wrong;
    EXPECT_EQ(wrong, 0);
    // Asking again while it is on does not switch.
    EXPECT_EQ(SetHighColorMode(state, m), m);
    RestoreVideoMode(state, 3, 0);
    EXPECT_EQ(state.highColorActive, 0);
    EXPECT_EQ(BiosMode(), 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, HighColour, ::testing::ValuesIn(kHighColour),
                         [](const auto& info) { return CardName(info.param.card); });

// A 256-colour mode set after a high-colour one ends it: asking for high
// colour again switches the card back instead of trusting a stale flag.
TEST(SetHighColorMode, SwitchesAgainAfterA256ColourMode) {
  TestMachine tm("card=et4000");
  auto& card = *tm.m().FindDevice<machine::VgaCard>();
  DisplayState state;
  state.currentVideoMode = VIDEO_640x480;
  int16_t kind = 0, w = 0, h = 0;
  ASSERT_EQ(TryHighColorMode(state, kind, w, h), 1);
  SelectVideoMode(state, VIDEO_800x600);
  EXPECT_EQ(card.mode().bpp, 8);
  EXPECT_EQ(state.highColorActive, 0);
  EXPECT_EQ(state.screenBitsPerPixel, 8);
  EXPECT_EQ(SetHighColorMode(state, VIDEO_800x600), VIDEO_800x600);
  EXPECT_EQ(card.mode().bpp, 15);
  EXPECT_EQ(card.mode().width, 800);
  RestoreVideoMode(state, 3, 0);
  EXPECT_EQ(state.screenBitsPerPixel, 8);
  EXPECT_EQ(card.mode().bpp, 0);
}

TEST(SetHighColorMode, RefusesWhatItCannotShow) {
  {
    TestMachine tm("card=et4000");
    DisplayState state;
    EXPECT_EQ(SetHighColorMode(state, VIDEO_1024x768), STATUS_NO_MEMORY);
    EXPECT_EQ(SetHighColorMode(state, VIDEO_320x200), STATUS_NO_MEMORY);
    state.currentVideoMode = VIDEO_1024x768;
    int16_t kind = 7, w = 0, h = 0;
    EXPECT_EQ(TryHighColorMode(state, kind, w, h), 0);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
    EXPECT_EQ(kind, 7);
    EXPECT_EQ(state.screenBitsPerPixel, 8);
  }
  for (const char* settings : {"card=et4000,hicolor=no", "card=video7", "card=vga", "card=et4000,vram=512"}) {
    SCOPED_TRACE(settings);
    TestMachine tm(settings);
    DisplayState state;
    EXPECT_EQ(SetHighColorMode(state, VIDEO_640x480), STATUS_NO_MEMORY);
    EXPECT_EQ(state.highColorActive, 0);
  }
}

}  // namespace
