#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "colour/match.h"
#include "colour/palette.h"

namespace {

KeyTable TableOfKeys(const std::vector<ColourKey>& keys) {
  // Keys given in ascending order; slot i belongs to palette entry i.
  KeyTable t{};
  for (size_t i = 0; i < keys.size(); ++i) t.slots[i] = KeyTableSlot{keys[i], uint16_t(i)};
  return t;
}

std::vector<uint8_t> PaletteOf(const std::vector<std::array<uint8_t, 3>>& colours) {
  std::vector<uint8_t> p;
  for (auto& c : colours) p.insert(p.end(), c.begin(), c.end());
  return p;
}

}  // namespace

TEST(BitSpreadTables, FirstAndLargestEntries) {
  const auto& t = kBitSpreadTables;
  const uint16_t red[] = {0, 4, 32, 36, 256, 260, 288, 292};
  const uint16_t green[] = {0, 2, 16, 18, 128, 130, 144, 146};
  const uint16_t blue[] = {0, 1, 8, 9, 64, 65, 72, 73};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(t.red[i], red[i]);
    EXPECT_EQ(t.green[i], green[i]);
    EXPECT_EQ(t.blue[i], blue[i]);
  }
  EXPECT_EQ(t.red[31], 18724);
  EXPECT_EQ(t.green[31], 9362);
  EXPECT_EQ(t.blue[31], 4681);
}

TEST(ColourKey, InterleavesTopFiveBitsAndInvertsThroughKeyToColour) {
  // Bit 14 is red's highest, 13 green's, 12 blue's ... 0 blue's lowest.
  EXPECT_EQ(ColourKeyOf(0x80, 0, 0), 0x4000);
  EXPECT_EQ(ColourKeyOf(0, 0x80, 0), 0x2000);
  EXPECT_EQ(ColourKeyOf(0, 0, 0x80), 0x1000);
  EXPECT_EQ(ColourKeyOf(0x08, 0x08, 0x08), 0x0007);
  EXPECT_EQ(ColourKeyOf(0x07, 0x07, 0x07), 0);
  EXPECT_EQ(ColourKeyOf(255, 255, 255), 0x7FFF);
  for (int k = 0; k < kColourKeyCount; ++k) {
    uint8_t rgb[3];
    KeyToColour(ColourKey(k), rgb);
    ASSERT_EQ(rgb[0] & 7, 0);
    ASSERT_EQ(ColourKeyOf(rgb[0] | 7, rgb[1] | 5, rgb[2] | 3), k);
  }
}

TEST(BuildKeyTable, SortsKeysAndKeepsEveryEntry) {
  std::mt19937 rng(7);
  std::vector<uint8_t> palette(768);
  for (auto& b : palette) b = uint8_t(rng());
  // A few duplicates, so equal keys meet.
  for (int i = 0; i < 30; ++i) std::copy_n(&palette[3 * i], 3, &palette[3 * (200 + i)]);
  KeyTable t{};
  BuildKeyTable(t, palette.data(), 256);
  std::vector<bool> seen(256, false);
  for (int i = 0; i < 256; ++i) {
    const auto& s = t.slots[i];
    ASSERT_LT(s.index, 256);
    EXPECT_FALSE(seen[s.index]);
    seen[s.index] = true;
    EXPECT_EQ(s.key, ColourKeyOf(palette[3 * s.index], palette[3 * s.index + 1], palette[3 * s.index + 2]));
    if (i > 0) {
      EXPECT_LE(t.slots[i - 1].key, s.key);
    }
  }
}

TEST(BuildKeyTable, EqualKeyGoesInFrontAndLaterSlotsAreKept) {
  KeyTable t{};
  for (auto& s : t.slots) s = KeyTableSlot{0xABCD, 0x77};
  // Entries 0, 2 and 3 share a key; 1 is larger. Entry 2's search reaches
  // entry 0 and goes before it; entry 3's reaches entry 0 in the middle slot.
  auto p = PaletteOf({{8, 8, 8}, {255, 255, 255}, {15, 15, 15}, {8, 9, 10}});
  BuildKeyTable(t, p.data(), 4);
  EXPECT_EQ(t.slots[0].index, 2);
  EXPECT_EQ(t.slots[1].index, 3);
  EXPECT_EQ(t.slots[2].index, 0);
  EXPECT_EQ(t.slots[3].index, 1);
  EXPECT_EQ(t.slots[4].key, 0xABCD);
  EXPECT_EQ(t.slots[4].index, 0x77);
}

TEST(FindPaletteIndex, ExactHitsAndXorRefinement) {
  // Palette index differs from slot order, so the stored index must be used.
  KeyTable t{};
  const ColourKey keys[] = {0x0010, 0x0100, 0x0200, 0x7000};
  const uint16_t index[] = {9, 4, 7, 2};
  for (int i = 0; i < 4; ++i) t.slots[i] = KeyTableSlot{keys[i], index[i]};
  struct Case {
    ColourKey key;
    uint8_t expected;
  } cases[] = {
      {0x0010, 9}, {0x0100, 4}, {0x0200, 7}, {0x7000, 2},  // exact hits
      {0x01FF, 4},  // numerically next to 0x0200, but 0x0100 shares more high bits
      {0x0201, 7},
      {0x0000, 9},  // below every key: entries 0 and 1 compete
      {0x7FFF, 2},  // above every key: entries 2 and 3 compete
      {0x4000, 2},  // 0x4000 ^ 0x7000 = 0x3000 beats 0x0200 ^ 0x4000
      {0x0011, 9},
  };
  for (const auto& c : cases) EXPECT_EQ(FindPaletteIndex(t, 4, c.key), c.expected) << std::hex << c.key;
}

TEST(FindPaletteIndex, OneEntryAndEmptyTable) {
  KeyTable t = TableOfKeys({0x1234});
  for (ColourKey k : {0, 0x1234, 0x7FFF, 0x0FFF}) EXPECT_EQ(FindPaletteIndex(t, 1, k), 0);
  EXPECT_EQ(FindPaletteIndex(t, 0, 0x1234), 0);
  // More entries than the table holds is read as 256, never past it.
  KeyTable full{};
  for (int i = 0; i < 256; ++i) full.slots[i] = KeyTableSlot{uint16_t(i * 128), uint16_t(i)};
  EXPECT_EQ(FindPaletteIndex(full, 1000, 0x7FFF), 255);
}

TEST(FindPaletteIndex, NeverWorseThanTheSortedNeighbours) {
  // Whatever the search's last probe, the entries on both sides of the key's
  // sorted position are among the candidates: the result is at least as close.
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    int n = 1 + int(rng() % 256);
    std::vector<uint8_t> palette(768);
    for (auto& b : palette) b = uint8_t(rng());
    KeyTable t{};
    BuildKeyTable(t, palette.data(), uint16_t(n));
    std::vector<uint8_t> map(kColourKeyCount);
    BuildPaletteIndexMap(t, uint16_t(n), map.data());
    std::vector<ColourKey> sorted;
    for (int i = 0; i < n; ++i) sorted.push_back(t.slots[i].key);
    for (int k = 0; k < kColourKeyCount; k += 7) {
      uint8_t idx = FindPaletteIndex(t, uint16_t(n), ColourKey(k));
      ASSERT_EQ(map[k], idx);
      ASSERT_LT(idx, n);
      ColourKey got = ColourKeyOf(palette[3 * idx], palette[3 * idx + 1], palette[3 * idx + 2]);
      size_t p = size_t(std::lower_bound(sorted.begin(), sorted.end(), ColourKey(k)) - sorted.begin());
      if (p < sorted.size() && sorted[p] == k) {
        ASSERT_EQ(got, k);
        continue;
      }
      if (p < sorted.size()) {
        ASSERT_LE(got ^ k, sorted[p] ^ k);
      }
      if (p > 0) {
        ASSERT_LE(got ^ k, sorted[p - 1] ^ k);
      }
    }
  }
}

TEST(MapRowToPalette, EveryDepthAndByteOrder) {
  auto palette = PaletteOf({{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}});
  KeyTable t{};
  BuildKeyTable(t, palette.data(), 5);
  // Pixels: red, blue, near white, green, near black.
  const uint8_t rgb[5][3] = {{250, 3, 1}, {0, 7, 200}, {240, 250, 255}, {5, 255, 0}, {7, 7, 7}};
  const uint8_t expected[5] = {1, 3, 4, 2, 0};
  struct Depth {
    int16_t bits;
    uint8_t blueFirst;
  } depths[] = {{16, 0}, {16, 1}, {24, 0}, {24, 1}, {32, 0}, {32, 1}};
  for (auto d : depths) {
    std::vector<uint8_t> row;
    for (auto& p : rgb) {
      if (d.bits == 16) {
        uint16_t w = uint16_t(0x8000 | (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));  // bit 15 ignored
        row.push_back(uint8_t(w));
        row.push_back(uint8_t(w >> 8));
        continue;
      }
      if (d.blueFirst) row.insert(row.end(), {p[2], p[1], p[0]});
      else row.insert(row.end(), {p[0], p[1], p[2]});
      if (d.bits == 32) row.push_back(0x5A);
    }
    uint8_t out[6] = {0, 0, 0, 0, 0, 0xEE};
    MapRowToPalette(t, row.data(), 5, d.bits, out, 5, d.blueFirst);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), std::vector<uint8_t>(expected, expected + 5))
        << d.bits << " bits, blueFirst " << int(d.blueFirst);
    EXPECT_EQ(out[5], 0xEE);
    std::vector<uint8_t> map(kColourKeyCount);
    BuildPaletteIndexMap(t, 5, map.data());
    uint8_t viaMap[5] = {};
    MapRowThroughIndexMap(map.data(), row.data(), 5, d.bits, viaMap, d.blueFirst);
    EXPECT_EQ(std::vector<uint8_t>(viaMap, viaMap + 5), std::vector<uint8_t>(expected, expected + 5));
  }
  uint8_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[4] = {9, 9, 9, 9};
  for (int16_t bits : {1, 4, 8, 15, 0}) {
    MapRowToPalette(t, row, 4, bits, out, 5, 0);
    EXPECT_EQ(out[0], 9);
  }
}

// The map by colour maps every pixel as the map by key does, in every layout
// and by either form.
TEST(MapRowThroughIndexMap555, AgreesWithTheKeyMap) {
  std::mt19937 rng(9);
  std::vector<uint8_t> palette(768);
  for (auto& b : palette) b = uint8_t(rng());
  KeyTable t{};
  BuildKeyTable(t, palette.data(), 200);
  std::vector<uint8_t> byKey(kColourKeyCount), byColour(kColourKeyCount);
  BuildPaletteIndexMap(t, 200, byKey.data());
  BuildPaletteIndexMap555(t, 200, byColour.data());
  struct Layout {
    int16_t bits;
    uint8_t blueFirst;
  } layouts[] = {{16, 0}, {24, 0}, {24, 1}, {32, 0}, {32, 1}};
  for (const Layout& d : layouts)
    for (bool fast : {false, true})
      for (uint32_t count : {1u, 2u, 16u, 17u, 18u, 34u, 3001u}) {
        std::vector<uint8_t> row(size_t(count) * unsigned(d.bits / 8));
        for (auto& b : row) b = uint8_t(rng());
        row.shrink_to_fit();
        std::vector<uint8_t> expected(count + 1, 0xEE), got(count + 1, 0xEE);
        MapRowThroughIndexMap(byKey.data(), row.data(), count, d.bits, expected.data(), d.blueFirst);
        MapRowThroughIndexMap555(byColour.data(), row.data(), count, d.bits, got.data(), d.blueFirst, fast);
        EXPECT_EQ(got, expected) << d.bits << " bits, blueFirst " << int(d.blueFirst) << ", fast " << fast;
      }
}

// Every colour's key, by either form, in each layout: each row ends exactly at
// its last pixel, so a load past it would be caught by the sanitizer.
TEST(PixelKeys, BothFormsGiveEveryColoursKeyInEveryLayout) {
  std::mt19937 rng(3);
  struct Layout {
    int16_t bits;
    uint8_t blueFirst;
  } layouts[] = {{16, 0}, {24, 0}, {24, 1}, {32, 0}, {32, 1}};
  for (const Layout& d : layouts)
    for (bool fast : {false, true})
      for (uint32_t count : {1u, 2u, 513u, 3000u}) {
        std::vector<uint8_t> row;
        std::vector<ColourKey> expected;
        for (uint32_t i = 0; i < count; ++i) {
          const uint8_t r = uint8_t(rng()), g = uint8_t(rng()), b = uint8_t(rng());
          expected.push_back(ColourKeyOf(r, g, b));
          if (d.bits == 16) {
            const unsigned w = (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3) | (rng() & 1) << 15;
            row.insert(row.end(), {uint8_t(w), uint8_t(w >> 8)});
            continue;
          }
          if (d.blueFirst) row.insert(row.end(), {b, g, r});
          else row.insert(row.end(), {r, g, b});
          if (d.bits == 32) row.push_back(uint8_t(rng()));
        }
        row.shrink_to_fit();
        std::vector<ColourKey> keys(count);
        PixelKeys(row.data(), count, d.bits, d.blueFirst, keys.data(), fast);
        EXPECT_EQ(keys, expected) << d.bits << " bits, blueFirst " << int(d.blueFirst) << ", fast " << fast;
      }
}
