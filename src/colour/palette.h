#pragma once
#include <cstdint>

#include "colour/match.h"

// Palette generation: a histogram over the 15-bit colour keys is cut into
// intervals of about equal pixel population, the intervals are refined, and
// each interval's colours are averaged into one palette entry.

// One count per colour key; a count that reached 65535 stays there.
struct ColourHistogram {
  uint16_t counts[kColourKeyCount];
};

// A run of keys that becomes one palette candidate.
struct KeyInterval {
  uint16_t firstKey;
  uint16_t lastKey;
  uint16_t pixelCount;  // pixels that closed the interval, at most 65535
  uint16_t spare;
};

// The colour of a key: channels whose top five bits come from the key and
// whose low three bits are 0. `rgb` receives red, green, blue.
void KeyToColour(ColourKey key, uint8_t* rgb);

// Counts `count` pixels of a 16-, 24- or 32-bit row (pixel layout as for
// MapRowToPalette). Other depths leave the histogram unchanged.
void AccumulateHistogram(const uint8_t* row, uint32_t count, int16_t bitsPerPixel, ColourHistogram& histogram,
                         uint8_t blueFirst);

// The same counts indexed by each pixel's 15-bit colour (r5 << 10) |
// (g5 << 5) | b5 rather than its key, for a whole image counted at once:
// HistogramToKeyOrder then reorders them into the histogram above.
// `fast` as for PixelKeys.
void AccumulateHistogram555(const uint8_t* row, uint32_t count, int16_t bitsPerPixel, ColourHistogram& histogram,
                            uint8_t blueFirst, bool fast = true);
void HistogramToKeyOrder(ColourHistogram& histogram);

// The counts AccumulateHistogram555 makes, kept on the host while a whole
// image is counted: 32 bits wide, so a count needs no test for its limit, and
// alternate pixels in two tables, so a run of one colour does not wait on its
// own count. AddWideCounts adds them into a histogram, each count stopping at
// 65535 as it does there.
struct WideColourCounts {
  uint32_t counts[2][kColourKeyCount];
};
void CountColours555(const uint8_t* row, uint32_t count, int16_t bitsPerPixel, WideColourCounts& wide,
                     uint8_t blueFirst, bool fast = true);
void AddWideCounts(const WideColourCounts& wide, ColourHistogram& histogram);

// Makes up to `wanted` (1..256) palette entries from the first `keyCount`
// (at most 32768) counts into `palette` (768 bytes; entries past the ones made
// are zero). Mode 0 is the key-interval method; no other mode is provided here
// and it makes no entries. Returns the number of entries made, or -1 when the
// interval table cannot be obtained.
int16_t GeneratePalette(uint32_t threshold, const ColourHistogram& histogram, uint16_t keyCount, uint8_t* palette,
                        int16_t wanted, int16_t mode);

// Inserts midpoints between the most distant neighbouring entries until
// `wanted` entries exist or every neighbour pair is closer than 2. The palette
// holds room for 256 entries. Returns the new entry count.
int16_t FillPalette(uint8_t* palette, int16_t count, int16_t wanted);
