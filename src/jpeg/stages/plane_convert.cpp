/*
 * Turns rows of planar samples into interleaved B, G, R bytes and stretches subsampled rows to
 * full width. ConvertPlaneRow splits a row into chunks, works out planar red, green and blue in
 * scratch arrays, then interleaves them. On x86-64 with AVX2 the chunk goes through vector code,
 * with a scalar pass for the last few pixels; otherwise plain loops do the work. All paths use the
 * same fixed-point constants and rounding, so they must be changed together to keep giving
 * identical bytes. The lookup tables are filled once and only read afterwards.
 */
#include "jpeg/stages/plane_convert.h"

#include <algorithm>

#include "jpeg/stages/vector_level.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jpeg {
namespace {

constexpr int kScaleBits = 16;
constexpr int32_t kHalf = 1 << (kScaleBits - 1);
// Adding 0.5 and truncating rounds correctly for positive x only, so negative factors are written
// as -Fix(x). Fix(1.40200) is 91881.
constexpr int32_t Fix(double x) { return int32_t(x * (1 << kScaleBits) + 0.5); }

// The colour-difference terms of JFIF's Y Cb Cr, by sample value.
struct ChromaTerms8 {
  int16_t crRed[256], cbBlue[256];
  // The green terms keep their 16 fraction bits, because two of them are summed before one shift;
  // rounding each alone could put green off by one.
  int32_t crGreen[256], cbGreen[256];
  ChromaTerms8() {
    for (int i = 0; i < 256; ++i) {
      const int32_t x = i - 128;
      // The shift rounds down, so adding half first gives the nearest integer for negative
      // products too: x = -128 gives -179, x = 127 gives 178.
      crRed[i] = int16_t((Fix(1.40200) * x + kHalf) >> kScaleBits);
      cbBlue[i] = int16_t((Fix(1.77200) * x + kHalf) >> kScaleBits);
      crGreen[i] = -Fix(0.71414) * x;
      // The half for the green sum is added here only; crGreen leaves it out so that it counts
      // once.
      cbGreen[i] = -Fix(0.34414) * x + kHalf;
    }
  }
};
const ChromaTerms8 kTerms;

inline uint8_t Clamp(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// round(a x b / 255): a quotient of 255 never lies halfway, so no tie to break.
inline uint8_t Ink(uint32_t a, uint32_t b) {
  const uint32_t t = a * b + 128;
  // Adding t >> 8 corrects dividing by 256 instead of 255. For 255 x 255, t is 65153, t >> 8 is
  // 254, and 65407 >> 8 gives 255; without the correction it would be 254.
  return uint8_t((t + (t >> 8)) >> 8);
}

inline void YccPixel(uint8_t y, uint8_t cb, uint8_t cr, uint8_t& r, uint8_t& g, uint8_t& b) {
  r = Clamp(y + kTerms.crRed[cr]);
  g = Clamp(y + ((kTerms.cbGreen[cb] + kTerms.crGreen[cr]) >> kScaleBits));
  b = Clamp(y + kTerms.cbBlue[cb]);
}

// Pixels a chunk of the row converts through planar scratch rows.
constexpr uint32_t kChunk = 256;

#if defined(__x86_64__)
// Lets single functions use AVX2 while the rest of the file keeps the baseline instruction set.
// Call them only after UseAvx2() has returned true.
#define TARGET_AVX2 __attribute__((target("avx2")))

// Eight 32-bit lanes of samples x..x+7 of a row.
TARGET_AVX2 inline __m256i Samples(const uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Eight 32-bit lanes (0..255) as eight bytes.
TARGET_AVX2 inline void StoreBytes(uint8_t* p, __m256i v) {
  // The pack works within each 128-bit half, leaving the quadwords as low, low, high, high.
  // Selector 0x08 brings quadwords 0 and 2 together, so the eight words are in pixel order again.
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(_mm256_castsi256_si128(words), _mm_setzero_si128()));
}

// round(a x k / 255) on lanes, as Ink.
TARGET_AVX2 inline __m256i InkLanes(__m256i a, __m256i k) {
  const __m256i t = _mm256_add_epi32(_mm256_mullo_epi32(a, k), _mm256_set1_epi32(128));
  return _mm256_srli_epi32(_mm256_add_epi32(t, _mm256_srli_epi32(t, 8)), 8);
}

// The planar red, green and blue of samples 0..m-1 (m a multiple of 8), as
// the chunk loop of ConvertPlaneRow works them out.
TARGET_AVX2 void ChunkAvx2(PlaneTransform transform, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2,
                           const uint8_t* k, uint8_t* r, uint8_t* g, uint8_t* b, uint32_t m) {
  const bool ycc = transform == PLANES_YCBCR || transform == PLANES_YCCK;
  const bool inks = transform == PLANES_CMYK || transform == PLANES_YCCK;
  const __m256i half = _mm256_set1_epi32(kHalf), centre = _mm256_set1_epi32(128);
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255);
  // For values 0..255, XOR with 255 equals 255 - v, and XOR with 0 changes nothing, so one code
  // path serves both ink transforms.
  const __m256i flip = _mm256_set1_epi32(transform == PLANES_YCCK ? 255 : 0);
  for (uint32_t x = 0; x < m; x += 8) {
    __m256i red = Samples(c0 + x), green = Samples(c1 + x), blue = Samples(c2 + x);
    if (ycc) {
      // Copies are taken first because red, green and blue are overwritten below while y, cb and
      // cr are still needed.
      const __m256i y = red, cb = _mm256_sub_epi32(green, centre), cr = _mm256_sub_epi32(blue, centre);
      // A lambda is a function of its own, so it carries the target attribute itself.
      auto term = [&](__m256i sum) TARGET_AVX2 {
        const __m256i v = _mm256_add_epi32(y, _mm256_srai_epi32(_mm256_add_epi32(sum, half), kScaleBits));
        return _mm256_min_epi32(_mm256_max_epi32(v, zero), top);
      };
      red = term(_mm256_mullo_epi32(cr, _mm256_set1_epi32(Fix(1.40200))));
      green = term(_mm256_add_epi32(_mm256_mullo_epi32(cb, _mm256_set1_epi32(-Fix(0.34414))),
                                    _mm256_mullo_epi32(cr, _mm256_set1_epi32(-Fix(0.71414)))));
      blue = term(_mm256_mullo_epi32(cb, _mm256_set1_epi32(Fix(1.77200))));
    }
    if (inks) {
      // k is read for the ink transforms only; the others may pass null.
      const __m256i ink = Samples(k + x);
      red = InkLanes(_mm256_xor_si256(red, flip), ink);
      green = InkLanes(_mm256_xor_si256(green, flip), ink);
      blue = InkLanes(_mm256_xor_si256(blue, flip), ink);
    }
    StoreBytes(r + x, red);
    StoreBytes(g + x, green);
    StoreBytes(b + x, blue);
  }
}

// Sixteen pixels of planar blue, green and red as 48 bytes of B G R.
struct InterleaveMasks {
  alignas(16) int8_t m[3][3][16];  // output vector, then source (b, g, r)
  InterleaveMasks() {
    for (int o = 0; o < 3; ++o)
      for (int src = 0; src < 3; ++src)
        for (int j = 0; j < 16; ++j) {
          const int at = 16 * o + j;
          // An index of -1 makes the byte shuffle write zero, so the three shuffled planes can be
          // merged with OR. Output byte 16 (o = 1, j = 0) has 16 % 3 = 1 and 16 / 3 = 5: green of
          // pixel 5.
          m[o][src][j] = int8_t(at % 3 == src ? at / 3 : -1);
        }
  }
};
const InterleaveMasks kInterleave;

TARGET_AVX2 void InterleaveAvx2(const uint8_t* b, const uint8_t* g, const uint8_t* r, uint8_t* out, uint32_t m) {
  uint32_t x = 0;
  for (; x + 16 <= m; x += 16, out += 48) {
    const __m128i planes[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x))};
    for (int o = 0; o < 3; ++o) {
      __m128i v = _mm_setzero_si128();
      for (int src = 0; src < 3; ++src)
        v = _mm_or_si128(v, _mm_shuffle_epi8(planes[src],
                                             _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave.m[o][src]))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * o), v);
    }
  }
  for (; x < m; ++x, out += 3) out[0] = b[x], out[1] = g[x], out[2] = r[x];
}

bool UseAvx2() {
  // The level is looked up on the first call and kept for the rest of the process.
  static const bool avx2 = BestVectorLevel() == VectorLevel::kAvx2;
  return avx2;
}
#endif

}  // namespace

// Reference conversion, one pixel at a time, also used for grey rows and AVX2 tails. It reads c[0]
// alone for grey and c[3] only for the ink transforms, and writes 3 * n bytes.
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
  // Grey leaves early because the chunk loop reads c[1] and c[2] for every transform.
  if (transform == PLANES_GREY) {
    ConvertPlaneRowScalar(transform, c, bgr, n);
    return;
  }
  // Plain loops over a chunk of each channel that the compiler can widen
  // (the Y Cb Cr terms computed as the tables hold them), then the interleave.
  uint8_t r[kChunk], g[kChunk], b[kChunk];
  // A row of 600 pixels runs as chunks of 256, 256 and 88; n = 0 writes nothing.
  for (uint32_t at = 0; at < n; at += kChunk) {
    const uint32_t m = std::min(kChunk, n - at);
    const uint8_t *c0 = c[0] + at, *c1 = c[1] + at, *c2 = c[2] + at;
#if defined(__x86_64__)
    if (UseAvx2()) {
      // ChunkAvx2 loads and stores eight samples at a time, so it gets the multiple of 8: m = 90
      // gives 88 and leaves 2. Only the last chunk can have a remainder, as 256 is divisible by 8.
      const uint32_t whole = m & ~7u;
      // The comparison relies on PLANES_YCCK not being numbered below PLANES_CMYK, and on
      // three-channel transforms being below it.
      ChunkAvx2(transform, c0, c1, c2, transform >= PLANES_CMYK ? c[3] + at : nullptr, r, g, b, whole);
      if (whole < m) {
        const uint8_t* tail[4] = {c0 + whole, c1 + whole, c2 + whole, transform >= PLANES_CMYK ? c[3] + at + whole : nullptr};
        // At most seven pixels remain, so 24 bytes are enough.
        uint8_t bgr3[3 * 8];
        ConvertPlaneRowScalar(transform, tail, bgr3, m - whole);
        for (uint32_t x = whole; x < m; ++x) {
          // The tail is split back into the planar arrays so that one interleave covers the whole
          // chunk.
          b[x] = bgr3[3 * (x - whole)], g[x] = bgr3[3 * (x - whole) + 1], r[x] = bgr3[3 * (x - whole) + 2];
        }
      }
      InterleaveAvx2(b, g, r, bgr + size_t(at) * 3, m);
      continue;
    }
#endif
    // For CMYK these are still inks; the black channel is multiplied in further down.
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

// Repeats samples to fill n output pixels, without interpolation. hMax must not be zero, and row
// must hold n * h / hMax samples, rounded up.
void WidenPlaneRow(const uint8_t* row, uint16_t h, uint16_t hMax, uint8_t* out, uint32_t n) {
  if (h * 2 == hMax) {
    uint32_t x = 0;
#if defined(__SSE2__)
    // Each sample twice: a byte unpacked with itself.
    for (; x + 32 <= n; x += 32) {
      // Sixteen samples make exactly the 32 outputs of this step, so the load stays within the
      // samples the row needs.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + (x >> 1)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi8(v, v));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 16), _mm_unpackhi_epi8(v, v));
    }
#endif
    for (; x + 1 < n; x += 2) out[x] = out[x + 1] = row[x >> 1];
    // With odd n the last sample is used once: n = 5 ends with row[2].
    if (n & 1) out[n - 1] = row[(n - 1) >> 1];
    return;
  }
  // Other ratios take the sample at floor(x * h / hMax): h = 2, hMax = 3 reads samples 0, 0, 1, 2,
  // 2, 3. Equal factors give a plain copy. The 64-bit product cannot overflow.
  for (uint32_t x = 0; x < n; ++x) out[x] = row[uint32_t(uint64_t(x) * h / hMax)];
}

}  // namespace jpeg
