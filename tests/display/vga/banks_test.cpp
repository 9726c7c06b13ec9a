#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/vga/banks.h"
#include "display/vga/video_modes.h"
#include "machine/vga/vga_card.h"
#include "platform/ports.h"
#include "support/test_machine.h"

namespace {

// A DAC where every index has its own colour: red the low six bits, green
// the high six.
void LoadDistinctPalette() {
  platform::OutPort(0x3C8, 0);
  for (int i = 0; i < 256; ++i) {
    platform::OutPort(0x3C9, uint8_t(i & 63));
    platform::OutPort(0x3C9, uint8_t(i >> 2));
    platform::OutPort(0x3C9, 0);
  }
}

int IndexOf(const machine::Picture& p, int x, int y) {
  const uint8_t* px = &p.rgb[(size_t(y) * p.width + x) * 3];
  return (px[0] >> 2) | ((px[1] >> 2) >> 4) << 6;
}

uint8_t Pattern(int x, int y) { return uint8_t(x + 3 * y); }

struct BankCase {
  const char* card;
  VideoMode videoMode;
  int16_t width, height;
};

constexpr BankCase kBankCases[] = {
    {"et3000", 2, 640, 480},  {"et3000", 3, 800, 600},   {"ati", 2, 640, 480},     {"ati", 3, 800, 600},
    {"ati", 4, 1024, 768},    {"paradise", 2, 640, 480}, {"paradise", 3, 800, 600}, {"video7", 2, 640, 480},
    {"video7", 3, 800, 600},  {"trident", 2, 640, 480},  {"trident", 3, 800, 600},  {"trident", 4, 1024, 768},
    {"et4000", 2, 640, 480},  {"et4000", 3, 800, 600},   {"et4000", 4, 1024, 768},  {"ahead-a", 2, 640, 480},
    {"ahead-a", 3, 800, 600}, {"ahead-b", 2, 640, 480},  {"ahead-b", 3, 800, 600},  {"ahead-b", 4, 1024, 768},
    {"ct", 2, 640, 480},      {"ct", 3, 800, 600},       {"compaq", 2, 640, 480},   {"everex", 2, 640, 480},
    {"everex", 3, 800, 600},  {"everex", 4, 1024, 768},  {"genoa", 2, 640, 480},    {"genoa", 3, 800, 600},
    {"ncr", 2, 640, 480},     {"ncr", 3, 800, 600},      {"oak", 2, 640, 480},      {"oak", 3, 800, 600},
};

class BankedScreen : public ::testing::TestWithParam<BankCase> {};

// Every row of the screen written through the chipset's bank routine lands
// on its own line of the picture, across every bank boundary.
TEST_P(BankedScreen, EveryRowLandsOnItsLine) {
  const BankCase& c = GetParam();
  TestMachine tm(std::string("card=") + c.card);
  DisplayState state;
  SelectVideoMode(state, c.videoMode);
  int16_t kind = 0, w = c.width, h = c.height;
  ChooseModeForImage(state, kind, w, h);
  ASSERT_EQ(kind, SCREEN_SUPER_VGA);
  ASSERT_EQ(w, c.width);
  ASSERT_EQ(h, c.height);
  ASSERT_EQ(state.currentVideoMode, c.videoMode);
  LoadDistinctPalette();
  std::vector<uint8_t> row(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) row[size_t(x)] = Pattern(x, y);
    WriteBankedRow(state, row.data(), y, 0, w, w, h);
  }
  machine::Picture p = tm.m().video->ScanOut();
  ASSERT_EQ(p.width, w);
  ASSERT_EQ(p.height, h);
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (IndexOf(p, x, y) != Pattern(x, y) && wrong++ < 5) ADD_FAILURE() << "pixel " << x << "," << y;
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Chipsets, BankedScreen, ::testing::ValuesIn(kBankCases), [](const auto& info) {
  std::string n = std::string(info.param.card) + "_" + std::to_string(info.param.width);
  for (char& ch : n)
    if (ch == '-') ch = '_';
  return n;
});

machine::VgaCard& Card(TestMachine& tm) { return *tm.m().FindDevice<machine::VgaCard>(); }

TEST(WriteBankedRow, SplitsRow102At640AcrossTheFirstBoundary) {
  TestMachine tm("card=et4000");
  DisplayState state;
  SelectVideoMode(state, VIDEO_640x480);
  std::vector<uint8_t> row(640);
  for (int x = 0; x < 640; ++x) row[size_t(x)] = uint8_t(x % 251 + 1);
  WriteBankedRow(state, row.data(), 102, 0, 640, 640, 480);
  const uint8_t* vram = Card(tm).vram();
  EXPECT_EQ(vram[65279], 0);
  EXPECT_EQ(vram[65280], row[0]);
  EXPECT_EQ(vram[65535], row[255]);
  EXPECT_EQ(vram[65536], row[256]);
  EXPECT_EQ(vram[65536 + 383], row[639]);
  EXPECT_EQ(vram[65536 + 384], 0);
  EXPECT_EQ(platform::InPort(0x3CD), 0x11);  // left on the second bank
}

TEST(WriteBankedRow, ClipsAtTheEdgesAndDropsRowsOffScreen) {
  TestMachine tm("card=et4000");
  DisplayState state;
  SelectVideoMode(state, VIDEO_800x600);
  const uint8_t* vram = Card(tm).vram();
  std::vector<uint8_t> ones(900, 1);
  // Row 82 starts in bank 1 at offset 64; x + count reaching the edge exactly
  // is written whole, one more byte is cut.
  WriteBankedRow(state, ones.data(), 82, 700, 100, 800, 600);
  EXPECT_EQ(vram[65536 + 64 + 700], 1);
  EXPECT_EQ(vram[65536 + 64 + 799], 1);
  EXPECT_EQ(vram[65536 + 64 + 800], 0);
  WriteBankedRow(state, ones.data(), 83, 700, 101, 800, 600);
  EXPECT_EQ(vram[83 * 800 + 799], 1);
  EXPECT_EQ(vram[84 * 800], 0);
  // Off screen, or starting right of the edge: nothing at all.
  WriteBankedRow(state, ones.data(), -1, 0, 800, 800, 600);
  WriteBankedRow(state, ones.data(), 600, 0, 800, 800, 600);
  WriteBankedRow(state, ones.data(), 10, 800, 50, 800, 600);
  WriteBankedRow(state, ones.data(), 10, 900, 50, 800, 600);
  size_t set = 0;
  for (uint32_t i = 0; i < Card(tm).vramBytes(); ++i) set += vram[i];
  EXPECT_EQ(set, 100u + 100u);
}

TEST(WriteLinearRow, WritesMode13hAndClips) {
  TestMachine tm("card=vga");
  DisplayState state;
  SelectVideoMode(state, VIDEO_320x200);
  std::vector<uint8_t> row(400, 7);
  WriteLinearRow(state, row.data(), 199, 300, 100, 320, 200);
  WriteLinearRow(state, row.data(), 200, 0, 320, 320, 200);
  const uint8_t* vram = Card(tm).vram();
  EXPECT_EQ(vram[199 * 320 + 299], 0);
  EXPECT_EQ(vram[199 * 320 + 300], 7);
  EXPECT_EQ(vram[199 * 320 + 319], 7);
  EXPECT_EQ(vram[200 * 320], 0);
}

// Rows that run past the 64 KB window of mode 13h (a caller claiming more
// lines than the mode has) stay inside it.
TEST(WriteLinearRow, NeverRunsPastTheWindow) {
  TestMachine tm("card=vga");
  DisplayState state;
  SelectVideoMode(state, VIDEO_320x200);
  std::vector<uint8_t> row(320, 9);
  WriteLinearRow(state, row.data(), 204, 0, 320, 320, 400);
  const uint8_t* vram = Card(tm).vram();
  EXPECT_EQ(vram[65535], 9);
  EXPECT_EQ(vram[65536], 0);
}

TEST(PackRgb15, OrdersTheChannels) {
  const uint8_t px[8] = {0xFF, 0x00, 0x00, 0x55, 0x08, 0xF8, 0x10, 0x00};
  uint16_t out[2] = {};
  PackRgb15(out, px, 1, 3, true);
  EXPECT_EQ(out[0], 0x001F);
  PackRgb15(out, px, 1, 3, false);
  EXPECT_EQ(out[0], 0x7C00);
  PackRgb15(out, px, 2, 4, false);  // the fourth byte is skipped
  EXPECT_EQ(out[1], uint16_t((0x10 >> 3) | (0xF8 << 2) | (0x08 << 7)));
  out[0] = 0xAAAA;
  PackRgb15(out, px, 1, 2, false);
  EXPECT_EQ(out[0], 0xAAAA);
}

TEST(CopyPackedPixel, CopiesBitsAndNibbles) {
  uint8_t src = 0x39, dst = 0xFF;
  CopyPackedPixel(&dst, 0, &src, 4, 4);
  EXPECT_EQ(dst, 0x90);
  CopyPackedPixel(&dst, 4, &src, 0, 4);
  EXPECT_EQ(dst, 0x93);
  CopyPackedPixel(&dst, 4, &src, 2, 4);  // not a nibble boundary: nothing
  EXPECT_EQ(dst, 0x93);
  uint8_t bits = 0x40, out[2] = {0xFF, 0x00};
  CopyPackedPixel(out, 0, &bits, 0, 1);  // a new byte is cleared first
  EXPECT_EQ(out[0], 0x00);
  CopyPackedPixel(out, 1, &bits, 1, 1);
  CopyPackedPixel(out, 9, &bits, 1, 1);
  EXPECT_EQ(out[0], 0x40);
  EXPECT_EQ(out[1], 0x40);
}

}  // namespace
