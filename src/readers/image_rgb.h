#pragma once
#include <cstdint>
#include <vector>

struct ImageBuffer;

// The picture a read image holds, as 8-bit RGB with its top row first:
// palette and gray ramp applied, rows in the order `rowOrder` names, 16-bit
// pixels widened from 5 bits by bit replication. False when a row cannot be
// read or the depth has no colour meaning (2 bits).
bool ImageToRgb(ImageBuffer& image, std::vector<uint8_t>& rgb);
