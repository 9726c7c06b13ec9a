/*
 * Turns 64 raw quantiser entries in zig-zag order into a multiplier and a shift per coefficient in
 * natural order. The 8-bit entry points widen their bytes and share the 16-bit arithmetic.
 */
#include "jpeg/stages/dequant.h"

#include <cmath>

#include "platform/memory.h"

namespace jpeg {

const uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

// cos(u pi / 16) for u > 0, 1/sqrt(2) for u = 0, to the digits the tables use.
constexpr double kScale[8] = {0.70710679065997, 0.98078528105666, 0.92387953507478,
                              0.83146961788496, 0.70710679065997, 0.55557024694407,
                              0.38268345093153, 0.19509034501116};

// 7 - floor(log2 q), 7 for q = 0: q x 2^e lies in 128..255 (e is negative
// for the 16-bit entries of extended frames).
int Exponent(uint16_t q) {
  if (q < 2) return 7;
  int e = 7;
  while (q >= 2) {
    q >>= 1;
    --e;
  }
  return e;
}

}  // namespace

void ComputeDequantTable(const uint8_t raw[64], DequantTable& table) {
  uint16_t wide[64];
  for (int k = 0; k < 64; ++k) wide[k] = raw[k];
  ComputeDequantTable16(wide, table);
}

void ComputeDequantTable16(const uint16_t raw[64], DequantTable& table) {
  uint16_t natural[64];
  // Position 2 in zig-zag order, for example, lands at natural index 8: row 1, column 0.
  for (int k = 0; k < 64; ++k) natural[kZigzag[k]] = raw[k];
  for (int r = 0; r < 8; ++r) {
    for (int u = 0; u < 8; ++u) {
      const int i = 8 * r + u;
      const uint16_t q = natural[i];
      const int s = Exponent(q);
      // For q = 16 at index 0, s is 3, so 128 x 0.5 x 128 + 0.5 truncates to 8192, with shift 8.
      double value = std::ldexp(double(q), s) * kScale[u] * kScale[r] * 128.0 + 0.5;
      if (value > 32767.0) value = 32767.0;
      table.multiplier[i] = uint16_t(value);
      // Takes the 2^s back out, so multiplier / 2^shift is about q x both scales / 16 whatever s
      // was.
      table.shift[i] = int16_t(11 - s);
    }
  }
}

StatusCode BuildDequantTable(int mode, const uint8_t raw[64], DequantTable*& out) {
  // Cleared first, so every failure leaves null; on success the caller owns the table and releases
  // it with platform::FarFree.
  out = nullptr;
  if (mode != 2) return STATUS_BAD_TABLE_KIND;
  auto* table = static_cast<DequantTable*>(platform::FarAlloc(sizeof(DequantTable)));
  if (!table) return STATUS_NO_MEMORY;
  ComputeDequantTable(raw, *table);
  out = table;
  return 0;
}

}  // namespace jpeg
