#pragma once
// Dequantisation tables that carry the inverse DCT's per-frequency scale.
#include <cstdint>

#include "platform/status.h"

namespace jpeg {

// Natural index of zig-zag position k.
extern const uint8_t kZigzag[64];

// 256 bytes from the platform heap, both halves in natural order.
struct alignas(16) DequantTable {
  uint16_t multiplier[64];  // 0..32767
  int16_t shift[64];        // 4..11 (up to 19 for 16-bit entries)
};

// Mode 2 builds the table for the raw 64 entries (zig-zag order) into `out`,
// allocated from the platform heap. Returns 0, -1 (no memory) or -32 (a mode
// other than decompression).
StatusCode BuildDequantTable(int mode, const uint8_t raw[64], DequantTable*& out);
// The same values into a table the caller holds.
void ComputeDequantTable(const uint8_t raw[64], DequantTable& table);
// The same for 16-bit entries (extended frames); entries up to 255 give the
// tables above.
void ComputeDequantTable16(const uint16_t raw[64], DequantTable& table);

}  // namespace jpeg
