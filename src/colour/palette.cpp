#include "colour/palette.h"

#include <cstdlib>
#include <bitset>
#include <cstring>

#include "colour/packed.h"

#include "platform/memory.h"

namespace {

// Gathers every third key bit, starting at `lowest`, back into a five-bit value.
unsigned GatherChannel(unsigned key, unsigned lowest) {
  unsigned v = 0;
  for (unsigned k = 0; k < 5; ++k) v |= ((key >> (3 * k + lowest)) & 1u) << k;
  return v;
}

int16_t ClampWanted(int16_t wanted) {
  if (wanted < 1) return 1;
  return wanted > kMaxPaletteEntries ? int16_t(kMaxPaletteEntries) : wanted;
}

// Cuts the keys into runs whose pixels reach the threshold. The sum is kept
// in 32 bits: a 16-bit sum that wraps would let a run of a large image (the
// threshold passes 65535 beyond 16.7 megapixels) swallow every key after it.
int MakeInitialIntervals(const uint16_t* h, int keys, uint32_t threshold, int wanted, KeyInterval* iv) {
  int count = 0, k = 0;
  while (k < keys && count < wanted) {
    while (k < keys && h[k] == 0) ++k;
    if (k == keys) break;
    const int first = k;
    uint32_t sum = 0;  // at most 32768 x 65535
    for (;;) {
      sum += h[k];
      if (sum >= threshold || k == keys - 1) break;
      ++k;
    }
    iv[count++] = KeyInterval{uint16_t(first), uint16_t(k), uint16_t(sum > 0xFFFF ? 0xFFFF : sum), 0};
    ++k;
  }
  return count;
}

// Joins neighbours whose first colours are closer than 7 in every channel.
int MergeIntervals(KeyInterval* iv, int count) {
  for (int i = 0; i + 1 < count; ++i) {
    uint8_t a[3], b[3];
    KeyToColour(iv[i].firstKey, a);
    KeyToColour(iv[i + 1].firstKey, b);
    if (std::abs(a[0] - b[0]) < 7 && std::abs(a[1] - b[1]) < 7 && std::abs(a[2] - b[2]) < 7) {
      iv[i].lastKey = iv[i + 1].lastKey;
      const unsigned pixels = unsigned(iv[i].pixelCount) + iv[i + 1].pixelCount;
      iv[i].pixelCount = uint16_t(pixels > 0xFFFF ? 0xFFFF : pixels);
      std::memmove(iv + i + 1, iv + i + 2, sizeof(KeyInterval) * size_t(count - i - 2));
      --count;
    }
  }
  return count;
}

// Halves the widest interval until there are enough or all are narrow.
int SplitIntervals(KeyInterval* iv, int count, int wanted, int keys) {
  while (count < wanted && count < keys && count > 0) {
    int widest = 0;
    for (int i = 1; i < count; ++i)
      if (iv[i].lastKey - iv[i].firstKey > iv[widest].lastKey - iv[widest].firstKey) widest = i;
    const int first = iv[widest].firstKey, last = iv[widest].lastKey;
    if (last - first < 7) break;
    const int mid = (first + last) / 2;
    std::memmove(iv + widest + 2, iv + widest + 1, sizeof(KeyInterval) * size_t(count - widest - 1));
    iv[widest] = KeyInterval{uint16_t(first), uint16_t(mid), 0, 0};
    iv[widest + 1] = KeyInterval{uint16_t(mid + 1), uint16_t(last), 0, 0};
    ++count;
  }
  return count;
}

// The weighted mean colour of an interval; false when it holds no pixels.
bool IntervalColour(const uint16_t* h, const KeyInterval& iv, uint8_t* rgb) {
  if (iv.firstKey == iv.lastKey) {
    if (h[iv.firstKey] == 0) return false;
    KeyToColour(iv.firstKey, rgb);
    return true;
  }
  uint32_t red = 0, green = 0, blue = 0, pixels = 0;
  for (unsigned k = iv.firstKey; k <= iv.lastKey; ++k) {
    const uint32_t c = h[k];
    if (c == 0) continue;
    // Stop adding before a sum could pass 32 bits.
    if ((red >> 16) >= 0xFF00 || (green >> 16) >= 0xFF00 || (blue >> 16) >= 0xFF00) break;
    uint8_t col[3];
    KeyToColour(ColourKey(k), col);
    red += c * col[0];
    green += c * col[1];
    blue += c * col[2];
    pixels += c;
  }
  if (pixels == 0) return false;
  rgb[0] = uint8_t(red / pixels);
  rgb[1] = uint8_t(green / pixels);
  rgb[2] = uint8_t(blue / pixels);
  return true;
}

}  // namespace

void KeyToColour(ColourKey key, uint8_t* rgb) {
  rgb[0] = uint8_t(GatherChannel(key, 2) << 3);
  rgb[1] = uint8_t(GatherChannel(key, 1) << 3);
  rgb[2] = uint8_t(GatherChannel(key, 0) << 3);
}

void AccumulateHistogram(const uint8_t* row, uint32_t count, int16_t bitsPerPixel, ColourHistogram& histogram,
                         uint8_t blueFirst) {
  if (bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) return;
  uint16_t* h = histogram.counts;
  const unsigned step = unsigned(bitsPerPixel) / 8;
  ColourKey keys[512];
  for (uint32_t at = 0; at < count; at += 512) {
    const uint32_t n = count - at < 512 ? count - at : 512;
    PixelKeys(row + size_t(at) * step, n, bitsPerPixel, blueFirst, keys);
    for (uint32_t i = 0; i < n; ++i) h[keys[i]] = uint16_t(h[keys[i]] + (h[keys[i]] != 0xFFFF));
  }
}

void AccumulateHistogram555(const uint8_t* row, uint32_t count, int16_t bitsPerPixel, ColourHistogram& histogram,
                            uint8_t blueFirst, bool fast) {
  uint16_t* h = histogram.counts;
  if (bitsPerPixel != 24 && bitsPerPixel != 32) {
    colour_packed::ForEachColour(
        row, count, bitsPerPixel, blueFirst, [h](uint32_t, unsigned c) { h[c] = uint16_t(h[c] + (h[c] != 0xFFFF)); },
        fast);
    return;
  }
  // The colours of a stretch of the row first, then the counts: the count
  // loop is then loads and stores alone.
  colour_packed::ForEachStretch555(row, count, unsigned(bitsPerPixel) / 8, blueFirst, fast,
                                   [h](uint32_t, const uint16_t* colours, uint32_t n) {
                                     for (uint32_t i = 0; i < n; ++i) {
                                       const unsigned c = colours[i];
                                       h[c] = uint16_t(h[c] + (h[c] != 0xFFFF));
                                     }
                                   });
}

void CountColours555(const uint8_t* row, uint32_t count, int16_t bitsPerPixel, WideColourCounts& wide,
                     uint8_t blueFirst, bool fast) {
  uint32_t* even = wide.counts[0];
  uint32_t* odd = wide.counts[1];
  if (bitsPerPixel != 24 && bitsPerPixel != 32) {
    colour_packed::ForEachColour(
        row, count, bitsPerPixel, blueFirst, [&](uint32_t i, unsigned c) { ++(i & 1 ? odd : even)[c]; }, fast);
    return;
  }
  // Stretches are of even length, so a pixel's place in its stretch has the
  // parity of its place in the row.
  colour_packed::ForEachStretch555(row, count, unsigned(bitsPerPixel) / 8, blueFirst, fast,
                                   [even, odd](uint32_t, const uint16_t* colours, uint32_t n) {
                                     uint32_t i = 0;
                                     for (; i + 1 < n; i += 2) {
                                       ++even[colours[i]];
                                       ++odd[colours[i + 1]];
                                     }
                                     if (i < n) ++even[colours[i]];
                                   });
}

void AddWideCounts(const WideColourCounts& wide, ColourHistogram& histogram) {
  for (int c = 0; c < kColourKeyCount; ++c) {
    const uint64_t sum = uint64_t(histogram.counts[c]) + wide.counts[0][c] + wide.counts[1][c];
    histogram.counts[c] = uint16_t(sum > 0xFFFF ? 0xFFFF : sum);
  }
}

void HistogramToKeyOrder(ColourHistogram& histogram) {
  // In place, one cycle of the reordering at a time.
  uint16_t* h = histogram.counts;
  std::bitset<kColourKeyCount> placed;
  for (unsigned start = 0; start < unsigned(kColourKeyCount); ++start) {
    if (placed[start]) continue;
    uint16_t carried = h[start];
    unsigned at = start;
    do {
      const unsigned to = KeyOfColour555(at);
      const uint16_t next = h[to];
      h[to] = carried;
      carried = next;
      placed[to] = true;
      at = to;
    } while (at != start);
  }
}

int16_t GeneratePalette(uint32_t threshold, const ColourHistogram& histogram, uint16_t keyCount, uint8_t* palette,
                        int16_t wanted, int16_t mode) {
  std::memset(palette, 0, 3 * kMaxPaletteEntries);
  if (mode != 0) return 0;
  const int keys = keyCount > kColourKeyCount ? kColourKeyCount : keyCount;
  const int want = ClampWanted(wanted);
  auto* intervals = static_cast<KeyInterval*>(platform::FarAlloc(sizeof(KeyInterval) * kMaxPaletteEntries));
  if (!intervals) return -1;

  const uint16_t* h = histogram.counts;
  int count = MakeInitialIntervals(h, keys, threshold, want, intervals);
  count = MergeIntervals(intervals, count);
  count = SplitIntervals(intervals, count, want, keys);

  int16_t made = 0;
  for (int i = 0; i < count; ++i)
    if (IntervalColour(h, intervals[i], palette + 3 * made)) ++made;
  platform::FarFree(intervals);
  return FillPalette(palette, made, int16_t(want));
}

int16_t FillPalette(uint8_t* palette, int16_t count, int16_t wanted) {
  if (wanted > kMaxPaletteEntries) wanted = kMaxPaletteEntries;
  int n = count;
  while (n > 1 && n < wanted) {
    int best = 0, bestDistance = -1;
    for (int j = 0; j + 1 < n; ++j) {
      const uint8_t* a = palette + 3 * j;
      const uint8_t* b = a + 3;
      int d = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
      if (d > bestDistance) bestDistance = d, best = j;
    }
    if (bestDistance < 2) break;
    uint8_t* a = palette + 3 * best;
    std::memmove(a + 6, a + 3, size_t(3 * (n - best - 1)));
    uint8_t* b = a + 6;
    for (int c = 0; c < 3; ++c) a[3 + c] = uint8_t((a[c] + b[c]) / 2);
    ++n;
  }
  return int16_t(n);
}
