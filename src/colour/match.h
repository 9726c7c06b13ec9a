#pragma once
#include <array>
#include <cstdint>

// Colour matching without colour distances: a colour becomes a 15-bit key
// whose bits interleave red, green and blue (r4 g4 b4 r3 g3 b3 ... r0 g0 b0 of
// the top five bits of each channel), so that nearby keys are nearby colours;
// a pixel takes the palette entry whose key a binary search and an XOR
// comparison of the neighbours find closest.

using ColourKey = uint16_t;

constexpr int kColourKeyCount = 32768;
constexpr int kMaxPaletteEntries = 256;

// The three tables that spread a channel's top five bits into the key: bit k
// of v goes to bit 3k + 2 (red), 3k + 1 (green) or 3k (blue).
struct BitSpreadTables {
  std::array<uint16_t, 32> red, green, blue;
};

constexpr BitSpreadTables MakeBitSpreadTables() {
  BitSpreadTables t{};
  for (int v = 0; v < 32; ++v) {
    uint16_t spread = 0;
    for (int k = 0; k < 5; ++k)
      if (v & (1 << k)) spread = uint16_t(spread | (1u << (3 * k)));
    t.blue[v] = spread;
    t.green[v] = uint16_t(spread << 1);
    t.red[v] = uint16_t(spread << 2);
  }
  return t;
}

inline constexpr BitSpreadTables kBitSpreadTables = MakeBitSpreadTables();

// Key of a colour given by the top five bits of each channel (0..31).
inline ColourKey ColourKeyOf5(unsigned r5, unsigned g5, unsigned b5) {
  return ColourKey(kBitSpreadTables.red[r5 & 31] + kBitSpreadTables.green[g5 & 31] +
                   kBitSpreadTables.blue[b5 & 31]);
}

// Key of an 8-bit-per-channel colour: the low three bits of each channel drop out.
inline ColourKey ColourKeyOf(uint8_t red, uint8_t green, uint8_t blue) {
  return ColourKeyOf5(red >> 3, green >> 3, blue >> 3);
}

struct KeyTableSlot {
  uint16_t key;
  uint16_t index;  // palette entry the key belongs to
};

// The palette's keys in ascending order. Lives from one BuildKeyTable to the
// last row mapped with it; slots past the built entries keep their contents.
struct KeyTable {
  KeyTableSlot slots[kMaxPaletteEntries];
};

// Sorts the keys of palette entries 0 .. n - 1 (red, green, blue bytes per
// entry) into the table. n is taken as at most 256; 0 builds nothing.
void BuildKeyTable(KeyTable& table, const uint8_t* palette, uint16_t n);

// The palette index for a key among the table's first n slots. With n = 0 the
// table holds nothing to match and the result is 0.
uint8_t FindPaletteIndex(const KeyTable& table, uint16_t n, ColourKey key);

// Maps `count` pixels of a 16-, 24- or 32-bit row to one palette index byte
// each. 16-bit pixels are little-endian words with red in bits 10-14, green in
// 5-9, blue in 0-4; 24- and 32-bit pixels are blue, green, red when blueFirst
// is set (1), else red, green, blue (a 32-bit pixel's fourth byte is ignored). Other
// depths leave the output unchanged.
void MapRowToPalette(const KeyTable& table, const uint8_t* row, uint32_t count, int16_t bitsPerPixel,
                     uint8_t* out, uint16_t n, uint8_t blueFirst);

// The same result as FindPaletteIndex for every key at once: map[key] is the
// palette index of that key. For mapping many pixels against one palette.
void BuildPaletteIndexMap(const KeyTable& table, uint16_t n, uint8_t* map /* kColourKeyCount bytes */);

// The key of every pixel of a row laid out as for MapRowToPalette into
// keys[0 .. count - 1]. `fast` allows the processor's bit-gathering
// instruction where it has one; both forms give the same keys.
void PixelKeys(const uint8_t* row, uint32_t count, int16_t bitsPerPixel, uint8_t blueFirst, ColourKey* keys,
               bool fast = true);

// MapRowToPalette through a map made by BuildPaletteIndexMap.
void MapRowThroughIndexMap(const uint8_t* map, const uint8_t* row, uint32_t count, int16_t bitsPerPixel,
                           uint8_t* out, uint8_t blueFirst);

// The same maps indexed by a pixel's 15-bit colour (r5 << 10) | (g5 << 5) | b5
// instead of its key: map[colour] is the palette index of that colour's key.
// A row is then mapped without working out any key.
ColourKey KeyOfColour555(unsigned colour);
void BuildPaletteIndexMap555(const KeyTable& table, uint16_t n, uint8_t* map /* kColourKeyCount bytes */);
// `fast` as for PixelKeys.
void MapRowThroughIndexMap555(const uint8_t* map, const uint8_t* row, uint32_t count, int16_t bitsPerPixel,
                              uint8_t* out, uint8_t blueFirst, bool fast = true);
