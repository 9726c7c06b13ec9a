/*
 * Checks the integer inverse DCT and its dequantiser tables against fixed values, then against a
 * floating-point reference, then one form against another. Coefficients enter in zig-zag order and
 * are replaced in place by samples in row order, held as 256 times their distance from mid-grey.
 * Since the input is overwritten, a test that needs it twice copies it first. The pair form
 * differs: it takes natural order, writes to separate blocks and clears its input. Random tests
 * use fixed seeds, so a reported trial number can be reproduced.
 */
#include "jpeg/stages/idct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "platform/memory.h"
#include "support/test_machine.h"

namespace {

using jpeg::CoefficientBlock;
using jpeg::DequantTable;

// One quantiser at every position makes the zig-zag order of the raw bytes irrelevant.
DequantTable Table(uint8_t q) {
  uint8_t raw[64];
  std::memset(raw, q, 64);
  DequantTable t;
  jpeg::ComputeDequantTable(raw, t);
  return t;
}

TEST(Dequant, UnitQuantiserValues) {
  DequantTable t = Table(1);
  // The values checked here fit multiplier = q x cosine scale x 2^(17 - shift). With q = 1 and
  // shift 4 that is 8192 x scale: scale 1 at index 0, about 1.387 at index 1, and 1.387 squared at
  // index 9.
  EXPECT_EQ(t.multiplier[0], 8192);
  EXPECT_EQ(t.multiplier[1], 11363);
  EXPECT_EQ(t.multiplier[9], 15760);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(t.shift[i], 4) << i;
}

TEST(Dequant, ZeroQuantiserGivesZeroMultiplierAndLargeOnesAreCapped) {
  uint8_t raw[64] = {};
  raw[1] = 255;  // natural index 1
  DequantTable t;
  jpeg::ComputeDequantTable(raw, t);
  EXPECT_EQ(t.multiplier[0], 0);
  EXPECT_EQ(t.shift[0], 4);
  // The top set bit of 255 is bit 7, so the shift is 4 + 7.
  EXPECT_EQ(t.shift[1], 11);
  // 255 x c[1] x c[0] x 128 + 0.5
  EXPECT_EQ(t.multiplier[1], 22636);  // 22636.99 truncated
}

TEST(Dequant, BuildsFromTheHeap) {
  TestMachine machine;
  uint8_t raw[64];
  for (int k = 0; k < 64; ++k) raw[k] = uint8_t(k + 1);
  DequantTable* t = nullptr;
  ASSERT_EQ(jpeg::BuildDequantTable(2, raw, t), 0);
  // Zig-zag position 2 is natural index 8.
  DequantTable expect;
  jpeg::ComputeDequantTable(raw, expect);
  EXPECT_EQ(0, std::memcmp(t, &expect, sizeof expect));
  // Position 2 holds 3, whose top set bit is bit 1, hence 4 + 1 = 5.
  EXPECT_EQ(t->shift[8], 11 - 6);  // q = 3
  platform::FarFree(t);
  EXPECT_EQ(jpeg::BuildDequantTable(1, raw, t), STATUS_BAD_TABLE_KIND);
}

TEST(InverseDct, DcOnlyBlocksAreFlat) {
  struct Case {
    int16_t dc;
    uint8_t q;
    // A lone DC gives dc x q / 8 levels, stored as dc x q x 32: 10 x 16 x 32 = 5120. For 100 x 16
    // the result, 51200, exceeds 16 bits and has to saturate, not wrap.
    int16_t expect;
  } cases[] = {{10, 16, 5120}, {0, 16, 0}, {-4, 1, -128}, {100, 16, 32767}, {-100, 16, -32768}, {64, 0, 0}};
  for (const auto& c : cases) {
    DequantTable t = Table(c.q);
    CoefficientBlock b{};
    b.c[0] = c.dc;
    jpeg::InverseDct(b, t);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(b.c[i], c.expect) << c.dc << " x " << int(c.q) << " at " << i;
  }
}

// Samples x 256 relative to 128, from the floating-point definition.
void FloatIdct(const int16_t zigzag[64], uint8_t q, double out[64]) {
  double coef[64] = {};
  for (int k = 0; k < 64; ++k) coef[jpeg::kZigzag[k]] = zigzag[k] * double(q);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
          double cu = u ? 1 : 1 / std::sqrt(2.0), cv = v ? 1 : 1 / std::sqrt(2.0);
          s += cu * cv * coef[8 * v + u] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
        }
      // DC 10 with q 16 checks the scale: 160 x 1/2 / 4 = 20 levels, stored as 5120. Nothing is
      // clamped here.
      out[8 * y + x] = s / 4 * 256;
    }
}

TEST(InverseDct, SingleAcCoefficientFollowsItsCosine) {
  DequantTable t = Table(8);
  CoefficientBlock b{};
  b.c[1] = 20;  // horizontal frequency 1
  int16_t in[64];
  std::memcpy(in, b.c, sizeof in);
  jpeg::InverseDct(b, t);
  double ref[64];
  FloatIdct(in, 8, ref);
  for (int i = 0; i < 64; ++i) {
    // 128 is half a sample level. The reference peaks near 7102 at the left edge and mirrors to
    // -7102 at the right.
    EXPECT_NEAR(b.c[i], ref[i], 128) << i;
    EXPECT_EQ(b.c[i], b.c[i % 8]) << "rows equal, " << i;
  }
  EXPECT_GT(b.c[0], 0);
  EXPECT_LT(b.c[7], 0);
}

TEST(InverseDct, RandomBlocksStayCloseToTheDefinition) {
  std::mt19937 rng(3);
  int over = 0, total = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    uint8_t q = uint8_t(1 + rng() % 40);
    DequantTable t = Table(q);
    CoefficientBlock b{};
    b.c[0] = int16_t(int(rng() % 200) - 100);
    // Dividing by 1 + k / 8 shrinks the higher frequencies, from at most 20 down to 2 at k = 63.
    for (int k = 1; k < 64; ++k)
      if (rng() % 4 == 0) b.c[k] = int16_t(int(rng() % 41) - 20) / (1 + k / 8);
    int16_t in[64];
    std::memcpy(in, b.c, sizeof in);
    double ref[64];
    FloatIdct(in, q, ref);
    bool saturates = false;
    // The reference does not saturate, so blocks near the 16-bit limits cannot be compared and
    // stay out of the total too.
    for (double v : ref) saturates |= v > 32000 || v < -32000;
    if (saturates) continue;
    jpeg::InverseDct(b, t);
    for (int i = 0; i < 64; ++i) {
      double e = std::fabs(b.c[i] - ref[i]);
      ASSERT_LT(e, 192) << trial << " at " << i;
      over += e > 128;
      ++total;
    }
  }
  // The 16-bit arithmetic is a touch coarser than half a level at times.
  EXPECT_LT(over, total / 1000);
}

TEST(InverseDct, VectorAndScalarFormsAgreeBitForBit) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 20000; ++trial) {
    uint8_t raw[64];
    for (auto& q : raw) q = uint8_t(rng() % 4 == 0 ? 1 + rng() % 255 : 1 + rng() % 16);
    DequantTable t;
    jpeg::ComputeDequantTable(raw, t);
    CoefficientBlock a{};
    // Extreme values too: wrapping sums and the saturation are part of the arithmetic.
    for (int k = 0; k < 64; ++k)
      if (rng() % 3 == 0) a.c[k] = int16_t(trial % 7 == 0 ? int16_t(rng()) : int16_t(int(rng() % 2047) - 1023));
    CoefficientBlock b = a;
    jpeg::InverseDct(a, t);
    jpeg::InverseDctScalar(b, t);
    ASSERT_EQ(0, std::memcmp(a.c, b.c, 128)) << trial;
  }
}

// Pairs of blocks of different tables, in every quadrant pattern, on every
// level this processor runs: the samples of the scalar definition, and the
// coefficients left cleared.
TEST(InverseDct, PairsAgreeWithTheScalarFormInEveryQuadrant) {
  std::mt19937 rng(11);
  // Bits of a natural index give its place: bit 2 means columns 4 to 7, bit 5 means rows 4 to 7.
  const uint8_t patterns[] = {jpeg::kReachRightColumns | jpeg::kReachLowerRows, jpeg::kReachRightColumns,
                              jpeg::kReachLowerRows, 1};
  for (auto level : {jpeg::VectorLevel::kScalar, jpeg::VectorLevel::kSsse3, jpeg::VectorLevel::kAvx2}) {
    // Relies on the levels being ordered from least to most capable.
    if (level > jpeg::BestVectorLevel()) continue;
    for (int trial = 0; trial < 4000; ++trial) {
      DequantTable t[2];
      alignas(16) int16_t scale[2][64];
      CoefficientBlock in[2], expected[2];
      uint8_t reach[2];
      for (int n = 0; n < 2; ++n) {
        uint8_t raw[64];
        for (auto& q : raw) q = uint8_t(1 + rng() % (n ? 255 : 20));
        jpeg::ComputeDequantTable(raw, t[n]);
        for (int i = 0; i < 64; ++i) scale[n][i] = int16_t(1 << t[n].shift[i]);
        // Coefficients only where the block's pattern allows; the pair's
        // patterns differ, as a luma and a chroma block may.
        reach[n] = patterns[(trial + 3 * n) % 4];
        in[n] = CoefficientBlock{};
        for (int i = 0; i < 64; ++i) {
          const bool right = (i & 7) >= 4, lower = i >= 32;
          if ((right && !(reach[n] & jpeg::kReachRightColumns)) || (lower && !(reach[n] & jpeg::kReachLowerRows)))
            continue;
          if (rng() % 3 == 0) in[n].c[i] = int16_t(trial % 5 == 0 ? int16_t(rng()) : int16_t(int(rng() % 2047) - 1023));
        }
        // The pattern only limited the choice; the reach passed on is the OR of the indices
        // actually filled. Index 0 is left out, so a DC-only block has reach 0.
        reach[n] = 0;
        for (int i = 1; i < 64; ++i)
          if (in[n].c[i]) reach[n] |= uint8_t(i);
        // The scalar form expects zig-zag order, and must get its copy before the pair call clears
        // the input.
        for (int k = 0; k < 64; ++k) expected[n].c[k] = in[n].c[jpeg::kZigzag[k]];
        jpeg::InverseDctScalar(expected[n], t[n]);
      }
      CoefficientBlock out[2];
      jpeg::InverseDctReachPair(level, in[0], reach[0], out[0], t[0], scale[0], in[1], reach[1], out[1], t[1],
                                scale[1]);
      for (int n = 0; n < 2; ++n) {
        ASSERT_EQ(0, std::memcmp(out[n].c, expected[n].c, 128)) << "level " << int(level) << " trial " << trial;
        for (int16_t v : in[n].c) ASSERT_EQ(v, 0);
      }
    }
  }
}

}  // namespace
