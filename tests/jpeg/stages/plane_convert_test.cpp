#include "jpeg/stages/plane_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "jpeg/stages/dequant.h"
#include "jpeg/stages/idct.h"

namespace {

using namespace jpeg;

// The row form agrees with the per-pixel form for every transform and length.
TEST(PlaneConvert, RowFormAgreesWithThePixelForm) {
  std::mt19937 rng(32);
  for (PlaneTransform t : {PLANES_GREY, PLANES_YCBCR, PLANES_RGB, PLANES_CMYK, PLANES_YCCK}) {
    for (uint32_t n : {1u, 7u, 255u, 256u, 257u, 1000u}) {
      std::vector<uint8_t> c[4];
      for (auto& p : c) {
        p.resize(n);
        for (auto& v : p) v = uint8_t(rng());
      }
      const uint8_t* rows[4] = {c[0].data(), c[1].data(), c[2].data(), c[3].data()};
      std::vector<uint8_t> a(3 * n), b(3 * n);
      ConvertPlaneRow(t, rows, a.data(), n);
      ConvertPlaneRowScalar(t, rows, b.data(), n);
      EXPECT_EQ(a, b) << int(t) << " " << n;
    }
  }
}

// Blue, green, red of one pixel of each transform.
TEST(PlaneConvert, KnownPixels) {
  struct Case {
    PlaneTransform t;
    uint8_t c[4];
    uint8_t bgr[3];
  } cases[] = {
      {PLANES_GREY, {77, 0, 0, 0}, {77, 77, 77}},
      {PLANES_YCBCR, {128, 128, 128, 0}, {128, 128, 128}},
      {PLANES_YCBCR, {76, 85, 255, 0}, {0, 0, 254}},   // JFIF's red
      {PLANES_RGB, {10, 20, 30, 0}, {30, 20, 10}},
      // Inks stored inverted: 255 is none, so 255 everywhere is white.
      {PLANES_CMYK, {255, 255, 255, 255}, {255, 255, 255}},
      {PLANES_CMYK, {0, 255, 255, 255}, {255, 255, 0}},     // full cyan
      {PLANES_CMYK, {255, 255, 255, 0}, {0, 0, 0}},         // full black
      {PLANES_CMYK, {128, 255, 255, 128}, {128, 128, 64}},  // round(128 x 128 / 255) = 64
      {PLANES_YCCK, {0, 128, 128, 255}, {255, 255, 255}},   // Y 0: no cyan, magenta or yellow
      {PLANES_YCCK, {255, 128, 128, 255}, {0, 0, 0}},
  };
  for (const Case& k : cases) {
    const uint8_t* rows[4] = {&k.c[0], &k.c[1], &k.c[2], &k.c[3]};
    uint8_t out[3];
    ConvertPlaneRowScalar(k.t, rows, out, 1);
    EXPECT_EQ(out[0], k.bgr[0]) << int(k.t);
    EXPECT_EQ(out[1], k.bgr[1]) << int(k.t);
    EXPECT_EQ(out[2], k.bgr[2]) << int(k.t);
  }
}

TEST(PlaneConvert, WidenReplicatesEachSampleOverThePixelsItCovers) {
  const uint8_t row[4] = {1, 2, 3, 4};
  struct Case {
    uint16_t h, hMax;
    uint32_t n;
    std::vector<uint8_t> want;
  } cases[] = {
      {1, 2, 7, {1, 1, 2, 2, 3, 3, 4}},
      {1, 3, 7, {1, 1, 1, 2, 2, 2, 3}},
      {1, 4, 6, {1, 1, 1, 1, 2, 2}},
      {2, 3, 6, {1, 1, 2, 3, 3, 4}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.n);
    WidenPlaneRow(row, c.h, c.hMax, out.data(), c.n);
    EXPECT_EQ(out, c.want) << c.h << "/" << c.hMax;
  }
  // Rows long enough for the vector form, against the definition.
  std::vector<uint8_t> wide(600);
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = uint8_t(i * 7 + 3);
  for (uint32_t n : {31u, 32u, 33u, 999u, 1000u}) {
    std::vector<uint8_t> out(n), want(n);
    for (uint32_t x = 0; x < n; ++x) want[x] = wide[x / 2];
    WidenPlaneRow(wide.data(), 1, 2, out.data(), n);
    EXPECT_EQ(out, want) << n;
  }
}

// 16-bit entries up to 255 give the 8-bit tables; larger ones keep the DC's
// value: 2 x 300 dequantised is 600, a flat block 75 above mid-grey.
TEST(DequantWide, SixteenBitEntries) {
  uint8_t narrow[64];
  uint16_t wide[64];
  for (int k = 0; k < 64; ++k) narrow[k] = uint8_t(1 + 4 * k), wide[k] = narrow[k];
  DequantTable a, b;
  ComputeDequantTable(narrow, a);
  ComputeDequantTable16(wide, b);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);

  for (uint16_t q : {300, 600, 1000}) {
    for (int k = 0; k < 64; ++k) wide[k] = q;
    DequantTable t;
    ComputeDequantTable16(wide, t);
    CoefficientBlock block{};
    block.c[0] = int16_t(q == 300 ? 2 : 1);
    const int dc = block.c[0] * q;  // dequantised
    InverseDctScalar(block, t);
    EXPECT_NEAR((block.c[0] >> 8) + 128, 128 + dc / 8, 1) << q;
    EXPECT_NEAR((block.c[63] >> 8) + 128, 128 + dc / 8, 1) << q;
  }
}

}  // namespace
