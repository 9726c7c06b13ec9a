#include "jpeg/stages/plane_convert.h"

#include <algorithm>

namespace jpeg {
namespace {

constexpr int kScaleBits = 16;
constexpr int32_t kHalf = 1 << (kScaleBits - 1);
constexpr int32_t Fix(double x) { return int32_t(x * (1 << kScaleBits) + 0.5); }

// The colour-difference terms of JFIF's Y Cb Cr, by sample value.
struct ChromaTerms8 {
  int16_t crRed[256], cbBlue[256];
  int32_t crGreen[256], cbGreen[256];
  ChromaTerms8() {
    for (int i = 0; i < 256; ++i) {
      const int32_t x = i - 128;
      crRed[i] = int16_t((Fix(1.40200) * x + kHalf) >> kScaleBits);
      cbBlue[i] = int16_t((Fix(1.77200) * x + kHalf) >> kScaleBits);
      crGreen[i] = -Fix(0.71414) * x;
      cbGreen[i] = -Fix(0.34414) * x + kHalf;
    }
  }
};
const ChromaTerms8 kTerms;

inline uint8_t Clamp(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// round(a x b / 255): a quotient of 255 never lies halfway, so no tie to break.
inline uint8_t Ink(uint32_t a, uint32_t b) {
  const uint32_t t = a * b + 128;
  return uint8_t((t + (t >> 8)) >> 8);
}

inline void YccPixel(uint8_t y, uint8_t cb, uint8_t cr, uint8_t& r, uint8_t& g, uint8_t& b) {
  r = Clamp(y + kTerms.crRed[cr]);
  g = Clamp(y + ((kTerms.cbGreen[cb] + kTerms.crGreen[cr]) >> kScaleBits));
  b = Clamp(y + kTerms.cbBlue[cb]);
}

// Pixels a chunk of the row converts through planar scratch rows.
constexpr uint32_t kChunk = 256;

}  // namespace

void ConvertPlaneRowScalar(PlaneTransform transform, const uint8_t* const* c, uint8_t* bgr, uint32_t n) {
  for (uint32_t x = 0; x < n; ++x, bgr += 3) {
    uint8_t r = 0, g = 0, b = 0;
    switch (transform) {
      case PLANES_GREY: r = g = b = c[0][x]; break;
      case PLANES_YCBCR: YccPixel(c[0][x], c[1][x], c[2][x], r, g, b); break;
      case PLANES_RGB: r = c[0][x], g = c[1][x], b = c[2][x]; break;
      case PLANES_CMYK:
        r = Ink(c[0][x], c[3][x]), g = Ink(c[1][x], c[3][x]), b = Ink(c[2][x], c[3][x]);
        break;
      case PLANES_YCCK:
        // Y Cb Cr gives the inverse of the stored inks.
        YccPixel(c[0][x], c[1][x], c[2][x], r, g, b);
        r = Ink(255 - r, c[3][x]), g = Ink(255 - g, c[3][x]), b = Ink(255 - b, c[3][x]);
        break;
    }
    bgr[0] = b, bgr[1] = g, bgr[2] = r;
  }
}

void ConvertPlaneRow(PlaneTransform transform, const uint8_t* const* c, uint8_t* bgr, uint32_t n) {
  if (transform == PLANES_GREY) {
    ConvertPlaneRowScalar(transform, c, bgr, n);
    return;
  }
  // Plain loops over a chunk of each channel that the compiler can widen
  // (the Y Cb Cr terms computed as the tables hold them), then the interleave.
  uint8_t r[kChunk], g[kChunk], b[kChunk];
  for (uint32_t at = 0; at < n; at += kChunk) {
    const uint32_t m = std::min(kChunk, n - at);
    const uint8_t *c0 = c[0] + at, *c1 = c[1] + at, *c2 = c[2] + at;
    if (transform == PLANES_RGB || transform == PLANES_CMYK) {
      for (uint32_t x = 0; x < m; ++x) r[x] = c0[x], g[x] = c1[x], b[x] = c2[x];
    } else {
      for (uint32_t x = 0; x < m; ++x) {
        const int32_t y = c0[x], cb = c1[x] - 128, cr = c2[x] - 128;
        r[x] = Clamp(y + ((Fix(1.40200) * cr + kHalf) >> kScaleBits));
        g[x] = Clamp(y + ((-Fix(0.34414) * cb - Fix(0.71414) * cr + kHalf) >> kScaleBits));
        b[x] = Clamp(y + ((Fix(1.77200) * cb + kHalf) >> kScaleBits));
      }
    }
    if (transform == PLANES_CMYK || transform == PLANES_YCCK) {
      const uint8_t* k = c[3] + at;
      const uint8_t flip = transform == PLANES_YCCK ? 255 : 0;  // Y Cb Cr gives the inverse of the inks
      for (uint32_t x = 0; x < m; ++x) r[x] = Ink(uint8_t(r[x] ^ flip), k[x]);
      for (uint32_t x = 0; x < m; ++x) g[x] = Ink(uint8_t(g[x] ^ flip), k[x]);
      for (uint32_t x = 0; x < m; ++x) b[x] = Ink(uint8_t(b[x] ^ flip), k[x]);
    }
    uint8_t* out = bgr + size_t(at) * 3;
    for (uint32_t x = 0; x < m; ++x, out += 3) out[0] = b[x], out[1] = g[x], out[2] = r[x];
  }
}

void WidenPlaneRow(const uint8_t* row, uint16_t h, uint16_t hMax, uint8_t* out, uint32_t n) {
  if (h * 2 == hMax) {
    for (uint32_t x = 0; x + 1 < n; x += 2) out[x] = out[x + 1] = row[x >> 1];
    if (n & 1) out[n - 1] = row[(n - 1) >> 1];
    return;
  }
  for (uint32_t x = 0; x < n; ++x) out[x] = row[uint32_t(uint64_t(x) * h / hMax)];
}

}  // namespace jpeg
