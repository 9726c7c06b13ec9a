#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "colour/palette.h"
#include "platform/memory.h"
#include "support/test_machine.h"

namespace {

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << '(' << int(c.r) << ',' << int(c.g) << ',' << int(c.b) << ')';
}

Rgb Entry(const std::vector<uint8_t>& p, int i) { return Rgb{p[3 * i], p[3 * i + 1], p[3 * i + 2]}; }

class PaletteTest : public ::testing::Test {
 protected:
  TestMachine tm;
  std::unique_ptr<ColourHistogram> hist = std::make_unique<ColourHistogram>();
  std::vector<uint8_t> palette = std::vector<uint8_t>(768, 0xCC);

  void Count(uint8_t r, uint8_t g, uint8_t b, uint16_t n) { hist->counts[ColourKeyOf(r, g, b)] = n; }
  int16_t Generate(uint32_t threshold, int16_t wanted) {
    int16_t made = GeneratePalette(threshold, *hist, kColourKeyCount, palette.data(), wanted, 0);
    EXPECT_EQ(platform::FarLiveBlocks(), 0u);
    return made;
  }
  void ExpectZeroFrom(int first) {
    for (int i = 3 * first; i < 768; ++i) ASSERT_EQ(palette[i], 0) << "byte " << i;
  }
};

}  // namespace

TEST(AccumulateHistogram, DepthsAndByteOrdersCountTheSameKeys) {
  auto a = std::make_unique<ColourHistogram>();
  auto b = std::make_unique<ColourHistogram>();
  // One colour in every layout: 16-bit word, RGB, BGR, RGBX, BGRX.
  const uint8_t r = 200, g = 100, bl = 50;
  uint16_t w = uint16_t(0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | (bl >> 3));
  const uint8_t word[] = {uint8_t(w), uint8_t(w >> 8)};
  const uint8_t rgb[] = {r, g, bl}, bgr[] = {bl, g, r}, rgbx[] = {r, g, bl, 9}, bgrx[] = {bl, g, r, 9};
  AccumulateHistogram(word, 1, 16, *a, 0);
  AccumulateHistogram(rgb, 1, 24, *a, 0);
  AccumulateHistogram(bgr, 1, 24, *a, 1);
  AccumulateHistogram(rgbx, 1, 32, *a, 0);
  AccumulateHistogram(bgrx, 1, 32, *a, 1);
  AccumulateHistogram(rgb, 1, 8, *a, 0);  // not a deep depth: ignored
  b->counts[ColourKeyOf(r, g, bl)] = 5;
  for (int k = 0; k < kColourKeyCount; ++k) ASSERT_EQ(a->counts[k], b->counts[k]) << k;
}

TEST(AccumulateHistogram, CountsStopAt65535) {
  auto h = std::make_unique<ColourHistogram>();
  std::vector<uint8_t> row(3 * 70000, 0x80);
  AccumulateHistogram(row.data(), 70000, 24, *h, 1);
  AccumulateHistogram(row.data(), 70000, 24, *h, 1);
  EXPECT_EQ(h->counts[ColourKeyOf(0x80, 0x80, 0x80)], 65535);
  h->counts[1] = 65534;
  const uint8_t one[] = {0, 0, 8};
  AccumulateHistogram(one, 1, 24, *h, 0);
  AccumulateHistogram(one, 1, 24, *h, 0);
  EXPECT_EQ(h->counts[1], 65535);
}

// Counted by colour and reordered, every layout gives the key histogram, and
// so do the wide counts added in at the end; each row ends at its last pixel,
// so a load past it would be caught by the sanitizer.
TEST(AccumulateHistogram555, ReorderedEqualsTheKeyHistogram) {
  std::mt19937 rng(5);
  struct Layout {
    int16_t bits;
    uint8_t blueFirst;
  } layouts[] = {{16, 0}, {24, 0}, {24, 1}, {32, 0}, {32, 1}};
  for (const Layout& d : layouts)
    for (bool fast : {false, true}) {
      auto byKey = std::make_unique<ColourHistogram>();
      auto byColour = std::make_unique<ColourHistogram>();
      auto wide = std::make_unique<WideColourCounts>();
      for (uint32_t count : {1u, 2u, 16u, 17u, 18u, 34u, 513u, 3001u}) {
        // Few distinct values, so counts pile up on shared colours.
        std::vector<uint8_t> row(size_t(count) * unsigned(d.bits / 8));
        for (auto& b : row) b = uint8_t((rng() % 4) * 0x48 + rng() % 8);
        row.shrink_to_fit();
        AccumulateHistogram(row.data(), count, d.bits, *byKey, d.blueFirst);
        AccumulateHistogram555(row.data(), count, d.bits, *byColour, d.blueFirst, fast);
        CountColours555(row.data(), count, d.bits, *wide, d.blueFirst, fast);
      }
      HistogramToKeyOrder(*byColour);
      auto added = std::make_unique<ColourHistogram>();
      AddWideCounts(*wide, *added);
      HistogramToKeyOrder(*added);
      for (int k = 0; k < kColourKeyCount; ++k) {
        ASSERT_EQ(byColour->counts[k], byKey->counts[k]) << d.bits << " bits, blueFirst " << int(d.blueFirst) << ", key " << k;
        ASSERT_EQ(added->counts[k], byKey->counts[k]) << d.bits << " bits, blueFirst " << int(d.blueFirst) << ", key " << k;
      }
    }
  // Counts stop at 65535 here too; deep depths only.
  auto h = std::make_unique<ColourHistogram>();
  std::vector<uint8_t> row(3 * 70000, 0x80);
  AccumulateHistogram555(row.data(), 70000, 24, *h, 1);
  AccumulateHistogram555(row.data(), 70000, 24, *h, 1);
  AccumulateHistogram555(row.data(), 70000, 8, *h, 1);
  HistogramToKeyOrder(*h);
  EXPECT_EQ(h->counts[ColourKeyOf(0x80, 0x80, 0x80)], 65535);
  h->counts[ColourKeyOf(0x80, 0x80, 0x80)] = 0;
  for (int k = 0; k < kColourKeyCount; ++k) ASSERT_EQ(h->counts[k], 0) << k;
  // Wide counts past the limit, and added to a count near it.
  auto wide = std::make_unique<WideColourCounts>();
  CountColours555(row.data(), 70000, 24, *wide, 1);
  const unsigned grey = (0x80 >> 3) * 0x421u, blue = 1;
  wide->counts[1][blue] = 2;
  auto added = std::make_unique<ColourHistogram>();
  added->counts[blue] = 65534;
  AddWideCounts(*wide, *added);
  EXPECT_EQ(added->counts[grey], 65535);
  EXPECT_EQ(added->counts[blue], 65535);
}

TEST_F(PaletteTest, SingleColourGivesOneEntryWithLowBitsCleared) {
  Count(201, 102, 55, 1000);
  EXPECT_EQ(Generate(1000 / 256, 256), 1);
  EXPECT_EQ(Entry(palette, 0), (Rgb{200, 96, 48}));
  ExpectZeroFrom(1);
}

TEST_F(PaletteTest, TwoFarColoursAreFilledWithMidpoints) {
  Count(0, 0, 0, 500);
  Count(255, 255, 255, 500);
  EXPECT_EQ(Generate(1000 / 256, 256), 256);
  EXPECT_EQ(Entry(palette, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(Entry(palette, 255), (Rgb{248, 248, 248}));
  // Greys in order; once neighbours are one level apart (distance 3) their
  // truncated midpoint repeats an entry, so some greys appear twice.
  for (int i = 1; i < 256; ++i) {
    Rgb a = Entry(palette, i - 1), b = Entry(palette, i);
    EXPECT_EQ(b.r, b.g);
    EXPECT_EQ(b.r, b.b);
    EXPECT_GE(b.r, a.r);
    EXPECT_LE(b.r - a.r, 1);
  }
}

TEST_F(PaletteTest, FillingStopsWhenNeighboursAreCloserThanTwo) {
  Count(0, 0, 0, 10);
  Count(8, 0, 0, 10);
  ASSERT_EQ(Generate(0, 256), 9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Entry(palette, i), (Rgb{uint8_t(i), 0, 0}));
  ExpectZeroFrom(9);
}

TEST_F(PaletteTest, IntervalClosesWhenItsPixelsReachTheThreshold) {
  // 256 x 256 pixels spread as 128 per key over 512 keys: threshold 256, so
  // every interval holds two neighbouring keys.
  for (int k = 0; k < 512; ++k) hist->counts[k] = 128;
  ASSERT_EQ(Generate(65536 >> 8, 256), 256);
  EXPECT_EQ(Entry(palette, 0), (Rgb{0, 0, 4}));     // keys 0 and 1: blue 0 and 8
  EXPECT_EQ(Entry(palette, 1), (Rgb{0, 8, 4}));     // keys 2 and 3
  EXPECT_EQ(Entry(palette, 255), (Rgb{56, 56, 52}));  // keys 510 and 511
}

TEST_F(PaletteTest, WideIntervalsAreSplitAndEmptyHalvesGiveNoColour) {
  // One interval over all keys (the threshold is never met); splitting makes
  // four quarters of which only the outer two hold pixels.
  Count(0, 0, 0, 100);
  Count(255, 255, 255, 100);
  ASSERT_EQ(Generate(1000000, 4), 4);
  EXPECT_EQ(Entry(palette, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(Entry(palette, 1), (Rgb{62, 62, 62}));
  EXPECT_EQ(Entry(palette, 2), (Rgb{124, 124, 124}));
  EXPECT_EQ(Entry(palette, 3), (Rgb{248, 248, 248}));
  ExpectZeroFrom(4);
}

TEST_F(PaletteTest, OneColourRequestedIsTheWeightedMean) {
  Count(0, 0, 0, 300);
  Count(248, 0, 0, 100);
  Count(0, 0, 248, 100);
  EXPECT_EQ(Generate(500, 1), 1);
  EXPECT_EQ(Entry(palette, 0), (Rgb{49, 0, 49}));
  ExpectZeroFrom(1);
}

TEST_F(PaletteTest, SaturatedHistogramOfTheLargestImage) {
  // 16000 x 16000 pixels, every key saturated: sums stop growing before they
  // could pass 32 bits and the palette is still made in full.
  for (auto& c : hist->counts) c = 65535;
  EXPECT_EQ(Generate(uint32_t(16000) * 16000 >> 8, 256), 256);

  // With one interval over the 1024 keys of full red, the red sum passes
  // 0xFF00 in its high half after 264 keys; the mean of what was added stays red.
  std::fill(std::begin(hist->counts), std::end(hist->counts), 0);
  for (int k = 0; k < kColourKeyCount; ++k)
    if ((k & 0x4924) == 0x4924) hist->counts[k] = 65535;
  ASSERT_EQ(Generate(1000000, 1), 1);
  EXPECT_EQ(palette[0], 248);
}

TEST_F(PaletteTest, DegenerateRequestsAndHistograms) {
  EXPECT_EQ(Generate(0, 256), 0);  // nothing counted
  ExpectZeroFrom(0);
  Count(100, 100, 100, 7);
  Count(10, 200, 30, 7);
  EXPECT_EQ(Generate(0, 0), 1);      // read as one colour
  EXPECT_EQ(Generate(0, 1000), 256);  // read as 256
  EXPECT_EQ(GeneratePalette(0, *hist, 65535, palette.data(), 256, 0), 256);  // keys past the histogram unread
  EXPECT_EQ(GeneratePalette(0, *hist, 40, palette.data(), 256, 0), 0);       // none of the first 40 keys used
  EXPECT_EQ(GeneratePalette(0, *hist, kColourKeyCount, palette.data(), 256, 1), 0);
  ExpectZeroFrom(0);
}

TEST_F(PaletteTest, NoIntervalTableIsReportedAndLeavesNothing) {
  Count(1, 2, 3, 4);
  std::vector<void*> blocks;
  while (void* b = platform::FarAlloc(1024)) blocks.push_back(b);
  while (void* b = platform::FarAlloc(16)) blocks.push_back(b);
  EXPECT_EQ(GeneratePalette(0, *hist, kColourKeyCount, palette.data(), 256, 0), -1);
  for (void* b : blocks) platform::FarFree(b);
  EXPECT_EQ(platform::FarLiveBlocks(), 0u);
}

TEST(FillPalette, InsertsBetweenTheMostDistantNeighbours) {
  std::vector<uint8_t> p(768, 0);
  const uint8_t start[] = {0, 0, 0, 10, 0, 0, 10, 40, 0};
  std::copy(std::begin(start), std::end(start), p.begin());
  EXPECT_EQ(FillPalette(p.data(), 3, 4), 4);
  EXPECT_EQ(Entry(p, 2), (Rgb{10, 20, 0}));  // between the pair 40 apart
  EXPECT_EQ(Entry(p, 3), (Rgb{10, 40, 0}));
  EXPECT_EQ(FillPalette(p.data(), 1, 256), 1);
  EXPECT_EQ(FillPalette(p.data(), 0, 256), 0);
  EXPECT_EQ(FillPalette(p.data(), 4, 2), 4);
  // Asked for more than 256, it stops at 256.
  std::fill(p.begin(), p.end(), 0);
  p[3] = p[4] = p[5] = 255;
  EXPECT_EQ(FillPalette(p.data(), 2, 300), 256);
}

TEST_F(PaletteTest, CutReachesThresholdsPastSixteenBits) {
  // A 16000 x 16000 image asked for 3 colours: clusters of 16 saturated keys
  // (1,048,560 pixels each) against a threshold of 1,000,000. Each cluster
  // closes its own interval, so the two close clusters keep their own colours.
  for (int base : {0, 100, 20000})
    for (int k = base; k < base + 16; ++k) hist->counts[k] = 65535;
  ASSERT_EQ(Generate(1000000, 3), 3);
  EXPECT_EQ(Entry(palette, 0), (Rgb{4, 4, 12}));  // the mean of keys 0..15
  KeyTable t{};
  BuildKeyTable(t, palette.data(), 3);
  EXPECT_NE(FindPaletteIndex(t, 3, 0), FindPaletteIndex(t, 3, 100));
  EXPECT_NE(FindPaletteIndex(t, 3, 100), FindPaletteIndex(t, 3, 20000));
}
