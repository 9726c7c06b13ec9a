#include <gtest/gtest.h>

#include <string>

#include "display/vga/video_modes.h"
#include "machine/vga/vga_card.h"
#include "platform/memory.h"
#include "platform/ports.h"
#include "platform/regs.h"
#include "support/test_machine.h"

namespace {

struct DetectCase {
  const char* card;
  uint16_t chipset;
  int16_t highColorType;  // -1: no high-colour DAC even when configured
};

constexpr DetectCase kCards[] = {
    {"vga", CHIPSET_NONE, -1},       {"et3000", CHIPSET_ET3000, -1},  {"ati", CHIPSET_ATI, HICOLOR_ATI},
    {"paradise", CHIPSET_PARADISE, -1}, {"video7", CHIPSET_VIDEO7, -1}, {"trident", CHIPSET_TRIDENT, HICOLOR_TRIDENT},
    {"et4000", CHIPSET_ET4000, HICOLOR_TSENG}, {"ahead-a", CHIPSET_AHEAD_A, -1}, {"ahead-b", CHIPSET_AHEAD_B, -1},
    {"ct", CHIPSET_CT, -1},          {"compaq", CHIPSET_COMPAQ, -1},  {"everex", CHIPSET_EVEREX, HICOLOR_EVEREX},
    {"genoa", CHIPSET_GENOA, HICOLOR_TSENG}, {"ncr", CHIPSET_NCR, -1}, {"oak", CHIPSET_OAK, -1},
    {"xga", CHIPSET_XGA, -1},        {"vesa", CHIPSET_VESA, -1},      {"seq6", CHIPSET_SEQ6, -1},
};

class DetectEachCard : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectEachCard, FindsTheChipsetAndItsDac) {
  const DetectCase& c = GetParam();
  for (bool hicolor : {true, false}) {
    SCOPED_TRACE(std::string(c.card) + (hicolor ? " hicolor" : " plain"));
    TestMachine tm(std::string("card=") + c.card + ",hicolor=" + (hicolor ? "yes" : "no"));
    AdapterInfo info;
    DetectAdapter(info);
    EXPECT_EQ(info.vga, 1);
    EXPECT_EQ(info.colourVga, 1);
    EXPECT_EQ(info.ega, 0);
    EXPECT_EQ(info.chipsetId, c.chipset);
    DisplayState state;
    state.highColorType = -5;
    StatusCode capable = DetectHighColor(state);
    if (hicolor && c.highColorType >= 0) {
      EXPECT_EQ(capable, 1);
      EXPECT_EQ(state.highColorType, c.highColorType);
    } else {
      EXPECT_EQ(capable, 0);
      EXPECT_EQ(state.highColorType, -5);
    }
    // Detection leaves the text mode as it found it.
    uint16_t mode = 0, page = 9;
    SaveVideoMode(mode, page);
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(page, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, DetectEachCard, ::testing::ValuesIn(kCards),
                         [](const auto& info) {
                           std::string n = info.param.card;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

TEST(DetectAdapter, EgaHasNoVgaAndAnswersAtTheColourCrtc) {
  TestMachine tm("card=ega");
  AdapterInfo info;
  DetectAdapter(info);
  EXPECT_EQ(info.vga, 0);
  EXPECT_EQ(info.colourVga, 0);
  EXPECT_EQ(info.ega, 1);
  EXPECT_EQ(info.colourCrtc, 1);
  EXPECT_EQ(info.monoCrtc, 0);
  EXPECT_EQ(info.chipsetId, CHIPSET_NONE);
}

// Chips that tell their memory are recognised only with 512 KB or more.
TEST(DetectAdapter, SmallMemoryHidesTheChipsThatNeedMore) {
  for (const char* card : {"trident", "video7", "everex", "et4000"}) {
    SCOPED_TRACE(card);
    TestMachine tm(std::string("card=") + card + ",vram=256");
    AdapterInfo info;
    DetectAdapter(info);
    EXPECT_EQ(info.chipsetId, CHIPSET_NONE);
  }
  TestMachine tm("card=et4000,vram=512");
  AdapterInfo info;
  DetectAdapter(info);
  EXPECT_EQ(info.chipsetId, CHIPSET_ET4000);
}

// The high-colour modes need 1 MB; a smaller card does not offer its DAC.
TEST(DetectHighColor, NeedsTheMemoryForItsModes) {
  for (const char* card : {"ati", "trident", "everex", "genoa", "et4000"}) {
    SCOPED_TRACE(card);
    TestMachine tm(std::string("card=") + card + ",vram=512");
    DisplayState state;
    EXPECT_EQ(DetectHighColor(state), 0);
    int16_t kind = 0, w = 0, h = 0;
    EXPECT_EQ(TryHighColorMode(state, kind, w, h), 0);
    EXPECT_EQ(state.screenBitsPerPixel, 8);
  }
}

TEST(DetectAdapter, VesaProbeReturnsItsBuffer) {
  TestMachine tm("card=vesa");
  size_t before = platform::FarLiveBlocks();
  AdapterInfo info;
  DetectAdapter(info);
  EXPECT_EQ(info.chipsetId, CHIPSET_VESA);
  EXPECT_EQ(platform::FarLiveBlocks(), before);
}

// Detection runs at every mode choice, also after a picture's palette is
// loaded: the ET3000 probe, which sets mode 13h and back, leaves the colours
// and the video memory as they were.
TEST(DetectAdapter, Et3000ProbeKeepsTheScreen) {
  TestMachine tm("card=et3000");
  platform::Regs r;
  r.ax = 0x002E;
  platform::Int86(0x10, r);
  auto* vga = tm.m().FindDevice<machine::VgaCard>();
  platform::OutPort(0x3C8, 0);
  for (int i = 0; i < 768; ++i) platform::OutPort(0x3C9, uint8_t((i * 7) & 63));
  for (uint32_t i = 0; i < vga->vramBytes(); ++i) vga->vram()[i] = uint8_t(i * 13);
  AdapterInfo info;
  DetectAdapter(info);
  EXPECT_EQ(info.chipsetId, CHIPSET_ET3000);
  EXPECT_EQ(vga->mode().number, 0x2E);
  for (int i = 0; i < 768; ++i) ASSERT_EQ(vga->Dac(i / 3, i % 3), (i * 7) & 63) << i;
  for (uint32_t i = 0; i < vga->vramBytes(); ++i) ASSERT_EQ(vga->vram()[i], uint8_t(i * 13)) << i;
}

}  // namespace
