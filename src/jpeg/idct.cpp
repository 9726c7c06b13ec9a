#include "jpeg/idct.h"

#include <cstring>

namespace jpeg {
namespace {

constexpr int16_t K1 = 23170;  // sqrt(2) in units of 1/16384
constexpr int16_t K2 = 30274;  // 2 cos(pi/8)
constexpr int16_t K3 = 12540;  // 2 sin(pi/8)

inline int16_t Mul(int16_t v, int16_t k) {
  int16_t twice = int16_t(uint16_t(v) << 1);
  return int16_t((int32_t(twice) * k + 0x4000) >> 15);
}

inline int16_t Add(int16_t a, int16_t b) { return int16_t(uint16_t(a) + uint16_t(b)); }
inline int16_t Sub(int16_t a, int16_t b) { return int16_t(uint16_t(a) - uint16_t(b)); }

// y[n] = x0 + sum x[k] cos((2n+1)k pi/16) / cos(k pi/16), all in 16 bits.
inline void Transform(const int16_t x[8], int16_t y[8]) {
  int16_t a0 = Add(x[0], x[4]);
  int16_t a1 = Sub(x[0], x[4]);
  int16_t a2 = Add(x[2], x[6]);
  int16_t a3 = Mul(Sub(x[2], x[6]), K1);
  int16_t b0 = Add(a0, a2);
  int16_t b3 = Sub(a0, a2);
  int16_t d = Sub(a3, a2);
  int16_t b1 = Add(a1, d);
  int16_t b2 = Sub(a1, d);

  int16_t o1 = Add(x[1], x[7]);
  int16_t o7 = Mul(Sub(x[1], x[7]), K2);
  int16_t o3 = Add(x[3], x[5]);
  int16_t o5 = Mul(Sub(x[3], x[5]), K3);
  int16_t p = Sub(o7, o1);
  int16_t q = Sub(o5, o3);
  int16_t e1 = Add(p, q);
  int16_t e2 = Mul(Sub(p, q), K1);
  int16_t s = Add(o1, o3);
  int16_t e3 = Mul(Sub(o1, o3), K1);

  y[0] = Add(b0, s);
  y[7] = Sub(b0, s);
  int16_t w = Sub(e2, s);
  y[3] = Add(b3, w);
  y[4] = Sub(b3, w);
  y[1] = Add(b1, e1);
  y[6] = Sub(b1, e1);
  int16_t z = Sub(e3, e1);
  y[2] = Add(b2, z);
  y[5] = Sub(b2, z);
}

inline int16_t SaturateRow(int16_t v) {
  if (v > 4095) return 32767;
  if (v < -4096) return -32768;
  return int16_t(v * 8);
}

}  // namespace

void InverseDctScalar(CoefficientBlock& block, const DequantTable& table) {
  int16_t ws[64];
  std::memset(ws, 0, sizeof ws);
  for (int k = 0; k < 64; ++k) {
    int16_t x = block.c[k];
    if (!x) continue;
    const int i = kZigzag[k];
    int16_t t = int16_t(uint16_t(x) << table.shift[i]);
    ws[i] = int16_t((int32_t(t) * int32_t(table.multiplier[i]) + 0x4000) >> 15);
  }
  int16_t in[8], out[8];
  for (int col = 0; col < 8; ++col) {
    for (int r = 0; r < 8; ++r) in[r] = ws[8 * r + col];
    Transform(in, out);
    for (int r = 0; r < 8; ++r) ws[8 * r + col] = out[r];
  }
  for (int row = 0; row < 8; ++row) {
    Transform(ws + 8 * row, out);
    for (int c = 0; c < 8; ++c) block.c[8 * row + c] = SaturateRow(out[c]);
  }
}

void InverseDct(CoefficientBlock& block, const DequantTable& table) { InverseDctScalar(block, table); }

}  // namespace jpeg
