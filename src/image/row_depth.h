#pragma once
#include <cstdint>

// Converts `n` pixels of a row in place between 1 (grey), 2 (5-5-5 word, low
// byte first), 3 (blue, green, red) and 4 (blue, green, red, fourth) bytes a
// pixel. Returns n x `to`, or 0 for a size outside 1..4.
uint32_t ConvertRowDepth(uint8_t* row, uint32_t n, int from, int to);
