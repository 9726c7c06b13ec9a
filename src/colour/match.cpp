#include "colour/match.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <cstring>

#include "colour/packed.h"

namespace {

// Walks a row of deep pixels, handing each pixel's key to `store`.
template <typename Store>
void ForEachPixelKey(const uint8_t* row, uint32_t count, int16_t bitsPerPixel, uint8_t blueFirst,
                     Store store) {
  const auto& t = kBitSpreadTables;
  if (bitsPerPixel == 16) {
    for (uint32_t i = 0; i < count; ++i, row += 2) {
      unsigned w = unsigned(row[0]) | unsigned(row[1]) << 8;
      store(i, ColourKey(t.red[(w >> 10) & 31] + t.green[(w >> 5) & 31] + t.blue[w & 31]));
    }
    return;
  }
  if (bitsPerPixel != 24 && bitsPerPixel != 32) return;
  const unsigned step = unsigned(bitsPerPixel) / 8;
  const unsigned ri = blueFirst ? 2 : 0, bi = blueFirst ? 0 : 2;
  for (uint32_t i = 0; i < count; ++i, row += step)
    store(i, ColourKey(t.red[row[ri] >> 3] + t.green[row[1] >> 3] + t.blue[row[bi] >> 3]));
}

// The key of each colour given as (r5 << 10) | (g5 << 5) | b5, the layout of
// a 16-bit pixel and of the top five bits gathered from blue-first bytes.
constexpr std::array<ColourKey, kColourKeyCount> MakeKeysOf555() {
  std::array<ColourKey, kColourKeyCount> t{};
  const auto& s = kBitSpreadTables;
  for (int i = 0; i < kColourKeyCount; ++i) t[i] = ColourKey(s.red[(i >> 10) & 31] + s.green[(i >> 5) & 31] + s.blue[i & 31]);
  return t;
}
constexpr auto kKeysOf555 = MakeKeysOf555();

#if defined(__x86_64__) || defined(__i386__)
// Three-byte pixels: the top five bits of each byte gathered from one 32-bit
// load (the last pixel, whose load would run past the row, goes by bytes).
__attribute__((target("bmi2"))) void PixelKeysGathered(const uint8_t* row, uint32_t count, unsigned step,
                                                       uint8_t blueFirst, ColourKey* keys) {
  uint32_t i = 0;
  const uint32_t wholeLoads = step == 4 ? count : (count > 0 ? count - 1 : 0);
  for (; i < wholeLoads; ++i, row += step) {
    uint32_t w;
    std::memcpy(&w, row, 4);
    unsigned packed = _pext_u32(w, 0xF8F8F8);  // first byte lowest
    if (!blueFirst) packed = (packed & 0x3E0) | (packed >> 10) | ((packed & 31) << 10);
    keys[i] = kKeysOf555[packed];
  }
  const unsigned ri = blueFirst ? 2 : 0, bi = blueFirst ? 0 : 2;
  for (; i < count; ++i, row += step) keys[i] = ColourKeyOf(row[ri], row[1], row[bi]);
}
const bool kHaveBmi2 = __builtin_cpu_supports("bmi2");
#endif

}  // namespace

void PixelKeys(const uint8_t* row, uint32_t count, int16_t bitsPerPixel, uint8_t blueFirst, ColourKey* keys,
               bool fast) {
  if (bitsPerPixel == 16) {
    for (uint32_t i = 0; i < count; ++i) keys[i] = kKeysOf555[(unsigned(row[2 * i]) | unsigned(row[2 * i + 1]) << 8) & 0x7FFF];
    return;
  }
  if (bitsPerPixel != 24 && bitsPerPixel != 32) return;
#if defined(__x86_64__) || defined(__i386__)
  if (fast && kHaveBmi2) return PixelKeysGathered(row, count, unsigned(bitsPerPixel) / 8, blueFirst, keys);
#else
  (void)fast;
#endif
  ForEachPixelKey(row, count, bitsPerPixel, blueFirst, [&](uint32_t i, ColourKey k) { keys[i] = k; });
}

void BuildKeyTable(KeyTable& table, const uint8_t* palette, uint16_t n) {
  if (n > kMaxPaletteEntries) n = kMaxPaletteEntries;
  KeyTableSlot* s = table.slots;
  for (int i = 0; i < n; ++i) {
    const uint8_t* e = palette + 3 * i;
    ColourKey key = ColourKeyOf(e[0], e[1], e[2]);
    int low = 0, high = i - 1, pos = 0;
    while (low <= high) {
      pos = (low + high) / 2;
      if (s[pos].key == key) break;
      if (s[pos].key < key) low = pos + 1;
      else high = pos - 1;
    }
    while (pos < i && s[pos].key < key) ++pos;
    std::memmove(s + pos + 1, s + pos, sizeof(KeyTableSlot) * size_t(i - pos));
    s[pos] = KeyTableSlot{key, uint16_t(i)};
  }
}

uint8_t FindPaletteIndex(const KeyTable& table, uint16_t n, ColourKey key) {
  if (n == 0) return 0;
  if (n > kMaxPaletteEntries) n = kMaxPaletteEntries;
  const KeyTableSlot* s = table.slots;
  int low = 0, high = n - 1, m = 0;
  while (low <= high) {
    m = (low + high) / 2;
    if (s[m].key == key) return uint8_t(s[m].index);
    if (s[m].key < key) low = m + 1;
    else high = m - 1;
  }
  // A missing neighbour is farther than any XOR of two 16-bit keys.
  constexpr uint32_t kMissing = 0x10000;
  uint32_t here = uint32_t(s[m].key ^ key);
  uint32_t below = m > 0 ? uint32_t(s[m - 1].key ^ key) : kMissing;
  uint32_t above = m + 1 < n ? uint32_t(s[m + 1].key ^ key) : kMissing;
  int pick = m;
  if (below < above) {
    if (below < here) pick = m - 1;
  } else if (above < here) {
    pick = m + 1;
  }
  return uint8_t(s[pick].index);
}

void MapRowToPalette(const KeyTable& table, const uint8_t* row, uint32_t count, int16_t bitsPerPixel,
                     uint8_t* out, uint16_t n, uint8_t blueFirst) {
  ForEachPixelKey(row, count, bitsPerPixel, blueFirst,
                  [&](uint32_t i, ColourKey k) { out[i] = FindPaletteIndex(table, n, k); });
}

void BuildPaletteIndexMap(const KeyTable& table, uint16_t n, uint8_t* map) {
  for (int k = 0; k < kColourKeyCount; ++k) map[k] = FindPaletteIndex(table, n, ColourKey(k));
}

void MapRowThroughIndexMap(const uint8_t* map, const uint8_t* row, uint32_t count, int16_t bitsPerPixel,
                           uint8_t* out, uint8_t blueFirst) {
  if (bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) return;
  const unsigned step = unsigned(bitsPerPixel) / 8;
  ColourKey keys[512];
  for (uint32_t at = 0; at < count; at += 512) {
    const uint32_t n = count - at < 512 ? count - at : 512;
    PixelKeys(row + size_t(at) * step, n, bitsPerPixel, blueFirst, keys);
    for (uint32_t i = 0; i < n; ++i) out[at + i] = map[keys[i]];
  }
}

ColourKey KeyOfColour555(unsigned colour) { return kKeysOf555[colour & 0x7FFF]; }

void BuildPaletteIndexMap555(const KeyTable& table, uint16_t n, uint8_t* map) {
  for (int c = 0; c < kColourKeyCount; ++c) map[c] = FindPaletteIndex(table, n, kKeysOf555[c]);
}

void MapRowThroughIndexMap555(const uint8_t* map, const uint8_t* row, uint32_t count, int16_t bitsPerPixel,
                              uint8_t* out, uint8_t blueFirst, bool fast) {
  if (bitsPerPixel != 24 && bitsPerPixel != 32) {
    colour_packed::ForEachColour(
        row, count, bitsPerPixel, blueFirst, [&](uint32_t i, unsigned c) { out[i] = map[c]; }, fast);
    return;
  }
  colour_packed::ForEachStretch555(row, count, unsigned(bitsPerPixel) / 8, blueFirst, fast,
                                   [map, out](uint32_t at, const uint16_t* colours, uint32_t n) {
                                     for (uint32_t i = 0; i < n; ++i) out[at + i] = map[colours[i]];
                                   });
}
