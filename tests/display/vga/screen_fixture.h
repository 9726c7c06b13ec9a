#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "machine/core/picture.h"

// A palette whose 256 colours survive the DAC's 6 bits: red carries the low
// six bits of the index, green the top two.
inline std::vector<uint8_t> IndexPalette() {
  std::vector<uint8_t> p(768);
  for (int i = 0; i < 256; ++i) {
    p[3 * i] = uint8_t((i & 63) * 4);
    p[3 * i + 1] = uint8_t((i >> 6) * 84);
    p[3 * i + 2] = 0;
  }
  return p;
}

// The palette index a scanned-out pixel shows (IndexPalette), -1 when its
// colour is none of them.
inline int ScreenIndex(const machine::Picture& pic, int x, int y) {
  const uint8_t* c = pic.rgb.data() + (size_t(y) * pic.width + x) * 3;
  int r = int(std::lround(c[0] * 63.0 / 255)), g = int(std::lround(c[1] * 63.0 / 255));
  if (c[2] > 8 || g % 21 != 0) return -1;
  return r + 64 * (g / 21);
}

// Channels of a high-colour pixel as on (1) or off (0): 4 red, 2 green, 1 blue.
inline int ScreenChannels(const machine::Picture& pic, int x, int y) {
  const uint8_t* c = pic.rgb.data() + (size_t(y) * pic.width + x) * 3;
  return (c[0] > 127 ? 4 : 0) | (c[1] > 127 ? 2 : 0) | (c[2] > 127 ? 1 : 0);
}
