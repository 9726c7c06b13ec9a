#pragma once
#include <cstdint>

// Converts `n` pixels of a row in place between 1 (grey), 2 (5-5-5 word, low
// byte first), 3 (blue, green, red) and 4 (blue, green, red, fourth) bytes a
// pixel. Returns n x `to`, or 0 for a size outside 1..4.
uint32_t ConvertRowDepth(uint8_t* row, uint32_t n, int from, int to);

// The palette index of pixel `x` of a row packed at 1, 2, 4 or 8 bits a pixel,
// the first pixel in the high bits of each byte.
inline uint8_t PackedIndex(const uint8_t* row, uint32_t x, int bits) {
  if (bits == 8) return row[x];
  const uint32_t perByte = uint32_t(8 / bits);
  const int shift = 8 - bits * int(x % perByte + 1);
  return uint8_t((row[x / perByte] >> shift) & ((1 << bits) - 1));
}
