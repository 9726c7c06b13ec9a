#include "jpeg/stages/colour_convert.h"

#include "jpeg/stages/vector_level.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TORVIS_CONVERT_SSSE3 1
#endif

namespace jpeg {
namespace {

// Truncation toward zero of num / den.
constexpr int32_t TruncDiv(int64_t num, int64_t den) { return int32_t(num / den); }

constexpr std::array<ChromaTerms, 1024> MakeCb() {
  std::array<ChromaTerms, 1024> t{};
  for (int i = 0; i < 1024; ++i) {
    int64_t s = i < 512 ? i : i - 1024;
    t[i].first = int16_t(TruncDiv(6400 + 5664 * s, 100));        // 64 + 56.64 s
    t[i].second = int16_t(TruncDiv(640000 - 109984 * s, 10000));  // 64 - 10.9984 s
  }
  return t;
}

constexpr std::array<ChromaTerms, 1024> MakeCr() {
  std::array<ChromaTerms, 1024> t{};
  for (int i = 0; i < 1024; ++i) {
    int64_t s = i < 512 ? i : i - 1024;
    t[i].first = int16_t(TruncDiv(-228576 * s, 10000));     // -22.8576 s
    int32_t red = TruncDiv(64000 + 44864 * s, 1000);         // 64 + 44.864 s
    // Where the product is a whole number the red term is one nearer zero.
    if (s != 0 && s % 125 == 0) red += red > 0 ? -1 : 1;
    t[i].second = int16_t(red);
  }
  return t;
}

constexpr auto kCb = MakeCb();
constexpr auto kCr = MakeCr();

// v >> 7 clamped to 0..255, for the range the sums can take.
constexpr int kClampOffset = 384;
constexpr std::array<uint8_t, 1024> MakeClamp() {
  std::array<uint8_t, 1024> t{};
  for (int i = 0; i < 1024; ++i) {
    int v = i - kClampOffset;
    t[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return t;
}
constexpr auto kClamp = MakeClamp();

inline uint8_t FastClamp(int32_t v) { return kClamp[(v >> 7) + kClampOffset]; }

template <int kBpp>
inline void PutColour(uint8_t* p, int32_t y, int32_t bB, int32_t gT, int32_t rR, int16_t rawY) {
  if constexpr (kBpp == 1) {
    p[0] = GreyValue(rawY);
  } else {
    uint8_t b = FastClamp(y + bB), g = FastClamp(y + gT), r = FastClamp(y + rR);
    if constexpr (kBpp == 2) {
      uint16_t w = uint16_t((b >> 3) | ((g >> 3) << 5) | ((r >> 3) << 10));
      p[0] = uint8_t(w);
      p[1] = uint8_t(w >> 8);
    } else {
      p[0] = b;
      p[1] = g;
      p[2] = r;
    }
  }
}

template <int kBpp>
inline void PutGrey(uint8_t* p, int16_t y) {
  uint8_t v = GreyValue(y);
  if constexpr (kBpp == 1) {
    p[0] = v;
  } else if constexpr (kBpp == 2) {
    uint16_t w = uint16_t((v >> 3) * 0x0421);
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
  } else {
    p[0] = p[1] = p[2] = v;
  }
}

template <int kBpp>
void ConvertGrey(const McuWorkspace& ws, int across, int down, uint8_t* const* rows) {
  for (int line = 0; line < 8 * down; ++line) {
    uint8_t* p = rows[line];
    for (int bx = 0; bx < across; ++bx) {
      const int16_t* src = ws.block[(line >> 3) * across + bx].c + (line & 7) * 8;
      for (int x = 0; x < 8; ++x, p += kBpp) PutGrey<kBpp>(p, src[x]);
    }
  }
}

// Colour members. For line `line`, chroma row and the luma blocks follow the
// member's layout; each chroma sample serves `kRep` pixels of the line.
template <ConvertMember kMember, int kBpp>
void ConvertColour(const McuWorkspace& ws, uint8_t* const* rows) {
  constexpr int kLumaBlocks = kMember == CONVERT_1X1 ? 1 : kMember == CONVERT_2X1 ? 2 : 4;
  constexpr int kLines = kMember == CONVERT_2X2 ? 16 : 8;
  constexpr int kWidth = kMember == CONVERT_1X1 ? 8 : kMember == CONVERT_2X1 || kMember == CONVERT_2X2 ? 16 : 32;
  const int16_t* cb = ws.block[kLumaBlocks].c;
  const int16_t* cr = ws.block[kLumaBlocks + 1].c;
  for (int line = 0; line < kLines; ++line) {
    uint8_t* p = rows[line];
    for (int x = 0; x < kWidth;) {
      // The chroma sample and the run of pixels it serves.
      int chroma, rep;
      if constexpr (kMember == CONVERT_1X1) {
        chroma = line * 8 + x, rep = 1;
      } else if constexpr (kMember == CONVERT_2X1) {
        chroma = line * 8 + (x >> 1), rep = 2;
      } else if constexpr (kMember == CONVERT_2X2) {
        chroma = (line >> 1) * 8 + (x >> 1), rep = 2;
      } else if constexpr (kMember == CONVERT_4X1_STANDARD) {
        chroma = line * 8 + (x >> 2), rep = 4;
      } else {  // CONVERT_4X1: the right half takes chroma rows 4..7
        chroma = ((line >> 1) + (x >= 16 ? 4 : 0)) * 8 + ((x & 15) >> 1), rep = 2;
      }
      const ChromaTerms cbT = kCb[ChromaIndex(cb[chroma])];
      const ChromaTerms crT = kCr[ChromaIndex(cr[chroma])];
      const int32_t bB = cbT.first, gT = int32_t(cbT.second) + crT.first, rR = crT.second;
      for (int j = 0; j < rep; ++j, ++x, p += kBpp) {
        int block;
        if constexpr (kMember == CONVERT_2X2)
          block = (line >> 3) * 2 + (x >> 3);
        else
          block = x >> 3;
        const int16_t y = ws.block[block].c[(line & 7) * 8 + (x & 7)];
        PutColour<kBpp>(p, LumaTerm(y), bB, gT, rR, y);
      }
    }
  }
}


#ifdef TORVIS_CONVERT_SSSE3
// Three-byte pixels on eight lanes. A saturating 16-bit sum keeps the side of
// the true sum, so (sum >> 7) packed with unsigned saturation is exactly the
// clamp; Y' = (Y >> 1) + 0x4000 never leaves 16 bits.
#define TARGET_SSSE3 __attribute__((target("ssse3")))

struct Terms {
  __m128i blue, green, red;  // eight chroma samples' terms
};

// The terms of chroma samples row*8 .. row*8+7.
TARGET_SSSE3 inline Terms ChromaRowScalar(const int16_t* cb, const int16_t* cr, int row) {
  alignas(16) int16_t b[8], g[8], r[8];
  for (int k = 0; k < 8; ++k) {
    const ChromaTerms cbT = kCb[ChromaIndex(cb[row * 8 + k])];
    const ChromaTerms crT = kCr[ChromaIndex(cr[row * 8 + k])];
    b[k] = cbT.first;
    g[k] = int16_t(cbT.second + crT.first);
    r[k] = crT.second;
  }
  return {_mm_load_si128(reinterpret_cast<const __m128i*>(b)), _mm_load_si128(reinterpret_cast<const __m128i*>(g)),
          _mm_load_si128(reinterpret_cast<const __m128i*>(r))};
}

#define TARGET_AVX2 __attribute__((target("avx2,fma")))

// The terms of chroma rows a and b: the low half of each vector for row a,
// the high half for row b.
struct Terms2 {
  __m256i blue, green, red;
};

// The tables' terms computed without them. With s = sample >> 6 each term is
// trunc(64 + k s) (Cr's green part trunc(k s)), taken as one rounding of
// k' s + 64 for a float k' beside k. A quotient that is not whole lies at
// least 1/625 from the next whole number, further than the rounding and k'
// move it. Whole quotients: k' lies just beyond k for blue, so the rounding
// cannot fall below them; just short of k for red, so whole products end one
// nearer zero, as in the table; the green parts are whole only at s = 0,
// where the sum is exact.
constexpr float kBlueSlope = 0x1.c51ebap+5f;     // 56.64 + 3.2e-6
constexpr float kCbGreenSlope = -0x1.5ff2e4p+3f; // -10.9984, nearest
constexpr float kCrGreenSlope = -0x1.6db8bap+4f; // -22.8576, nearest
constexpr float kRedSlope = 0x1.66e976p+5f;      // 44.864 - 5.4e-6

// 16 samples as s * 2^22 in float lanes: the sample with its low six bits
// cleared, in the high half of a 32-bit lane, is exact. The unpacking orders
// the lanes so that packing the results back restores the samples' order.
TARGET_AVX2 inline void SampleLanes(__m256i samples, __m256& lo, __m256& hi) {
  const __m256i top = _mm256_and_si256(samples, _mm256_set1_epi16(int16_t(0xFFC0)));
  lo = _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(_mm256_setzero_si256(), top));
  hi = _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(_mm256_setzero_si256(), top));
}

// trunc(base + slope s) on the lanes of SampleLanes, as 16-bit values.
TARGET_AVX2 inline __m256i TermLanes(__m256 lo, __m256 hi, float slope, float base) {
  const __m256 k = _mm256_set1_ps(slope * 0x1p-22f), b = _mm256_set1_ps(base);
  return _mm256_packs_epi32(_mm256_cvttps_epi32(_mm256_fmadd_ps(lo, k, b)),
                            _mm256_cvttps_epi32(_mm256_fmadd_ps(hi, k, b)));
}

struct TermLanes4 {
  __m256i blue, cbGreen, crGreen, red;
};

TARGET_AVX2 inline TermLanes4 ChromaTermLanes(__m256i cb, __m256i cr) {
  __m256 bLo, bHi, rLo, rHi;
  SampleLanes(cb, bLo, bHi);
  SampleLanes(cr, rLo, rHi);
  return {TermLanes(bLo, bHi, kBlueSlope, 64.0f), TermLanes(bLo, bHi, kCbGreenSlope, 64.0f),
          TermLanes(rLo, rHi, kCrGreenSlope, 0.0f), TermLanes(rLo, rHi, kRedSlope, 64.0f)};
}

TARGET_AVX2 inline __m256i LoadRows(const int16_t* samples, int a, int b) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + a * 8))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + b * 8)), 1);
}

TARGET_AVX2 inline Terms2 ChromaRows2(const int16_t* cb, const int16_t* cr, int a, int b) {
  const TermLanes4 t = ChromaTermLanes(LoadRows(cb, a, b), LoadRows(cr, a, b));
  return {t.blue, _mm256_add_epi16(t.cbGreen, t.crGreen), t.red};
}

TARGET_AVX2 void ChromaTermsAvx2(const int16_t* cb, const int16_t* cr, ChromaTerms* cbTerms, ChromaTerms* crTerms) {
  const TermLanes4 t = ChromaTermLanes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cb)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cr)));
  alignas(32) int16_t v[4][16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(v[0]), t.blue);
  _mm256_store_si256(reinterpret_cast<__m256i*>(v[1]), t.cbGreen);
  _mm256_store_si256(reinterpret_cast<__m256i*>(v[2]), t.crGreen);
  _mm256_store_si256(reinterpret_cast<__m256i*>(v[3]), t.red);
  for (int i = 0; i < 16; ++i) {
    cbTerms[i] = {v[0][i], v[1][i]};
    crTerms[i] = {v[2][i], v[3][i]};
  }
}

// Row a's terms (low halves) or row b's (high halves) in both halves.
template <bool kHigh>
TARGET_AVX2 inline Terms2 BothHalves(const Terms2& t) {
  constexpr int kSel = kHigh ? 0x11 : 0x00;
  return {_mm256_permute2x128_si256(t.blue, t.blue, kSel), _mm256_permute2x128_si256(t.green, t.green, kSel),
          _mm256_permute2x128_si256(t.red, t.red, kSel)};
}

TARGET_AVX2 inline Terms2 Lower2(const Terms2& t) {
  return {_mm256_unpacklo_epi16(t.blue, t.blue), _mm256_unpacklo_epi16(t.green, t.green),
          _mm256_unpacklo_epi16(t.red, t.red)};
}
TARGET_AVX2 inline Terms2 Upper2(const Terms2& t) {
  return {_mm256_unpackhi_epi16(t.blue, t.blue), _mm256_unpackhi_epi16(t.green, t.green),
          _mm256_unpackhi_epi16(t.red, t.red)};
}

TARGET_AVX2 inline __m256i Channel2(__m256i y0, __m256i y1, __m256i t0, __m256i t1) {
  return _mm256_packus_epi16(_mm256_srai_epi16(_mm256_adds_epi16(y0, t0), 7),
                             _mm256_srai_epi16(_mm256_adds_epi16(y1, t1), 7));
}

// Luma of line `la` (low half) and line `lb` (high half), each eight samples.
TARGET_AVX2 inline __m256i LumaLanes2(const int16_t* la, const int16_t* lb) {
  const __m256i v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(la))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(lb)), 1);
  return _mm256_add_epi16(_mm256_srai_epi16(v, 1), _mm256_set1_epi16(0x4000));
}

// Blue, green, red bytes of each half into three vectors of 48 bytes a half.
TARGET_AVX2 inline void InterleaveBgr2(__m256i b, __m256i g, __m256i r, __m256i o[3]) {
  const __m256i b0 = _mm256_setr_epi8(0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5, 0, -1, -1, 1, -1, -1,
                                      2, -1, -1, 3, -1, -1, 4, -1, -1, 5);
  const __m256i g0 = _mm256_setr_epi8(-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, -1, 0, -1, -1, 1,
                                      -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1);
  const __m256i r0 = _mm256_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, -1, 0, -1, -1,
                                      1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m256i b1 = _mm256_setr_epi8(-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1, -1, -1, 6, -1, -1,
                                      7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1);
  const __m256i g1 = _mm256_setr_epi8(5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, 5, -1, -1, 6, -1,
                                      -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10);
  const __m256i r1 = _mm256_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, -1, 5, -1, -1, 6,
                                      -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1);
  const __m256i b2 = _mm256_setr_epi8(-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1, -1, 11, -1, -1,
                                      12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1);
  const __m256i g2 = _mm256_setr_epi8(-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1, -1, 11, -1,
                                      -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1);
  const __m256i r2 = _mm256_setr_epi8(10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, 10, -1, -1, 11,
                                      -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15);
  o[0] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(b, b0), _mm256_shuffle_epi8(g, g0)),
                         _mm256_shuffle_epi8(r, r0));
  o[1] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(b, b1), _mm256_shuffle_epi8(g, g1)),
                         _mm256_shuffle_epi8(r, r1));
  o[2] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(b, b2), _mm256_shuffle_epi8(g, g2)),
                         _mm256_shuffle_epi8(r, r2));
}

// 16 pixels on each of two lines: luma blocks `left` and `right` at lines la
// (low halves) and lb (high halves), with their terms per pixel.
TARGET_AVX2 inline void Emit16x2(uint8_t* outA, uint8_t* outB, const int16_t* leftA, const int16_t* leftB,
                                 const int16_t* rightA, const int16_t* rightB, const Terms2& t0, const Terms2& t1) {
  const __m256i y0 = LumaLanes2(leftA, leftB), y1 = LumaLanes2(rightA, rightB);
  __m256i o[3];
  InterleaveBgr2(Channel2(y0, y1, t0.blue, t1.blue), Channel2(y0, y1, t0.green, t1.green),
                 Channel2(y0, y1, t0.red, t1.red), o);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(outA), _mm256_permute2x128_si256(o[0], o[1], 0x20));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(outA + 32), _mm256_castsi256_si128(o[2]));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(outB), _mm256_permute2x128_si256(o[0], o[1], 0x31));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(outB + 32), _mm256_extracti128_si256(o[2], 1));
}

template <ConvertMember kMember>
TARGET_AVX2 void ConvertColour3Avx2(const McuWorkspace& ws, uint8_t* const* rows) {
  constexpr int kLumaBlocks = kMember == CONVERT_1X1 ? 1 : kMember == CONVERT_2X1 ? 2 : 4;
  const int16_t* cb = ws.block[kLumaBlocks].c;
  const int16_t* cr = ws.block[kLumaBlocks + 1].c;
  auto luma = [&](int block, int line) { return ws.block[block].c + (line & 7) * 8; };
  if constexpr (kMember == CONVERT_1X1) {
    // Four lines a pass: lines L and L+2 in the low and high halves of the
    // first operand, L+1 and L+3 in the second; each half of the result is
    // then 24 bytes of one line and 24 of the next.
    for (int line = 0; line < 8; line += 4) {
      const Terms2 tA = ChromaRows2(cb, cr, line, line + 2), tB = ChromaRows2(cb, cr, line + 1, line + 3);
      const __m256i yA = LumaLanes2(luma(0, line), luma(0, line + 2));
      const __m256i yB = LumaLanes2(luma(0, line + 1), luma(0, line + 3));
      __m256i o[3];
      InterleaveBgr2(Channel2(yA, yB, tA.blue, tB.blue), Channel2(yA, yB, tA.green, tB.green),
                     Channel2(yA, yB, tA.red, tB.red), o);
      for (int half = 0; half < 2; ++half) {
        const __m128i o0 = half ? _mm256_extracti128_si256(o[0], 1) : _mm256_castsi256_si128(o[0]);
        const __m128i o1 = half ? _mm256_extracti128_si256(o[1], 1) : _mm256_castsi256_si128(o[1]);
        const __m128i o2 = half ? _mm256_extracti128_si256(o[2], 1) : _mm256_castsi256_si128(o[2]);
        uint8_t* upper = rows[line + 2 * half];
        uint8_t* lower = rows[line + 2 * half + 1];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(upper), o0);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(upper + 16), o1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(lower), _mm_unpackhi_epi64(o1, o1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lower + 8), o2);
      }
    }
  } else if constexpr (kMember == CONVERT_2X1) {
    for (int line = 0; line < 8; line += 2) {
      const Terms2 t = ChromaRows2(cb, cr, line, line + 1);
      Emit16x2(rows[line], rows[line + 1], luma(0, line), luma(0, line + 1), luma(1, line), luma(1, line + 1),
               Lower2(t), Upper2(t));
    }
  } else if constexpr (kMember == CONVERT_2X2) {
    for (int pair = 0; pair < 8; pair += 2) {
      const Terms2 both = ChromaRows2(cb, cr, pair, pair + 1);
      const int top = pair < 4 ? 0 : 2;
      const Terms2 t0 = BothHalves<false>(both), t1 = BothHalves<true>(both);
      for (int k = 0; k < 2; ++k) {
        const Terms2& t = k ? t1 : t0;
        const int line = 2 * (pair + k);
        Emit16x2(rows[line], rows[line + 1], luma(top, line), luma(top, line + 1), luma(top + 1, line),
                 luma(top + 1, line + 1), Lower2(t), Upper2(t));
      }
    }
  } else if constexpr (kMember == CONVERT_4X1) {
    for (int line = 0; line < 8; line += 2) {
      const Terms2 both = ChromaRows2(cb, cr, line >> 1, 4 + (line >> 1));
      const Terms2 left = BothHalves<false>(both), right = BothHalves<true>(both);
      Emit16x2(rows[line], rows[line + 1], luma(0, line), luma(0, line + 1), luma(1, line), luma(1, line + 1),
               Lower2(left), Upper2(left));
      Emit16x2(rows[line] + 48, rows[line + 1] + 48, luma(2, line), luma(2, line + 1), luma(3, line),
               luma(3, line + 1), Lower2(right), Upper2(right));
    }
  } else {  // CONVERT_4X1_STANDARD: each sample four times
    for (int line = 0; line < 8; line += 2) {
      const Terms2 t = ChromaRows2(cb, cr, line, line + 1);
      const Terms2 lo = Lower2(t), hi = Upper2(t);
      for (int q = 0; q < 2; ++q) {
        const Terms2& h = q ? hi : lo;
        Emit16x2(rows[line] + 48 * q, rows[line + 1] + 48 * q, luma(2 * q, line), luma(2 * q, line + 1),
                 luma(2 * q + 1, line), luma(2 * q + 1, line + 1), Lower2(h), Upper2(h));
      }
    }
  }
}

TARGET_SSSE3 inline Terms ChromaRow(const int16_t* cb, const int16_t* cr, int row) {
  return ChromaRowScalar(cb, cr, row);
}

// Each of the first four (lo) or last four (hi) samples twice.
TARGET_SSSE3 inline Terms Twice(const Terms& t, bool hi) {
  if (hi) return {_mm_unpackhi_epi16(t.blue, t.blue), _mm_unpackhi_epi16(t.green, t.green), _mm_unpackhi_epi16(t.red, t.red)};
  return {_mm_unpacklo_epi16(t.blue, t.blue), _mm_unpacklo_epi16(t.green, t.green), _mm_unpacklo_epi16(t.red, t.red)};
}

TARGET_SSSE3 inline __m128i Channel(__m128i y0, __m128i y1, __m128i t0, __m128i t1) {
  return _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(y0, t0), 7), _mm_srai_epi16(_mm_adds_epi16(y1, t1), 7));
}

TARGET_SSSE3 inline __m128i LumaLanes(const int16_t* y) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  return _mm_add_epi16(_mm_srai_epi16(v, 1), _mm_set1_epi16(0x4000));
}

// Blue, green, red of 16 pixels as 48 bytes in three vectors.
TARGET_SSSE3 inline void InterleaveBgr(__m128i b, __m128i g, __m128i r, __m128i o[3]) {
  const __m128i b0 = _mm_setr_epi8(0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5);
  const __m128i g0 = _mm_setr_epi8(-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1);
  const __m128i r0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m128i b1 = _mm_setr_epi8(-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1);
  const __m128i g1 = _mm_setr_epi8(5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10);
  const __m128i r1 = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1);
  const __m128i b2 = _mm_setr_epi8(-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1);
  const __m128i g2 = _mm_setr_epi8(-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1);
  const __m128i r2 = _mm_setr_epi8(10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15);
  o[0] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, b0), _mm_shuffle_epi8(g, g0)), _mm_shuffle_epi8(r, r0));
  o[1] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, b1), _mm_shuffle_epi8(g, g1)), _mm_shuffle_epi8(r, r1));
  o[2] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, b2), _mm_shuffle_epi8(g, g2)), _mm_shuffle_epi8(r, r2));
}

// 16 grey bytes as 48 bytes of three equal channels (or the first 24 with `half`).
TARGET_SSSE3 inline void StoreGrey3(uint8_t* out, __m128i v, bool half) {
  const __m128i g0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
  const __m128i g1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(v, g0));
  const __m128i o1 = _mm_shuffle_epi8(v, g1);
  if (half) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), o1);
    return;
  }
  const __m128i g2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), o1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_shuffle_epi8(v, g2));
}

// 16 pixels from two runs of 8 luma samples and their terms.
TARGET_SSSE3 inline void Emit16(uint8_t* out, const int16_t* ya, const int16_t* yb, const Terms& ta, const Terms& tb) {
  __m128i y0 = LumaLanes(ya), y1 = LumaLanes(yb);
  __m128i o[3];
  InterleaveBgr(Channel(y0, y1, ta.blue, tb.blue), Channel(y0, y1, ta.green, tb.green),
                Channel(y0, y1, ta.red, tb.red), o);
  for (int i = 0; i < 3; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), o[i]);
}

template <ConvertMember kMember>
TARGET_SSSE3 void ConvertColour3(const McuWorkspace& ws, uint8_t* const* rows) {
  constexpr int kLumaBlocks = kMember == CONVERT_1X1 ? 1 : kMember == CONVERT_2X1 ? 2 : 4;
  const int16_t* cb = ws.block[kLumaBlocks].c;
  const int16_t* cr = ws.block[kLumaBlocks + 1].c;
  auto luma = [&](int block, int line) { return ws.block[block].c + (line & 7) * 8; };
  if constexpr (kMember == CONVERT_1X1) {
    // Two lines share the sixteen lanes: the first 24 bytes are the upper
    // line, the last 24 the lower.
    for (int line = 0; line < 8; line += 2) {
      const Terms t0 = ChromaRow(cb, cr, line), t1 = ChromaRow(cb, cr, line + 1);
      const __m128i y0 = LumaLanes(luma(0, line)), y1 = LumaLanes(luma(0, line + 1));
      __m128i o[3];
      InterleaveBgr(Channel(y0, y1, t0.blue, t1.blue), Channel(y0, y1, t0.green, t1.green),
                    Channel(y0, y1, t0.red, t1.red), o);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[line]), o[0]);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[line] + 16), o[1]);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[line + 1]), _mm_unpackhi_epi64(o[1], o[1]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[line + 1] + 8), o[2]);
    }
  } else if constexpr (kMember == CONVERT_2X1) {
    for (int line = 0; line < 8; ++line) {
      Terms t = ChromaRow(cb, cr, line);
      Emit16(rows[line], luma(0, line), luma(1, line), Twice(t, false), Twice(t, true));
    }
  } else if constexpr (kMember == CONVERT_2X2) {
    for (int pair = 0; pair < 8; ++pair) {
      Terms t = ChromaRow(cb, cr, pair);
      Terms lo = Twice(t, false), hi = Twice(t, true);
      const int top = pair < 4 ? 0 : 2;
      for (int line = 2 * pair; line < 2 * pair + 2; ++line) Emit16(rows[line], luma(top, line), luma(top + 1, line), lo, hi);
    }
  } else if constexpr (kMember == CONVERT_4X1) {
    for (int line = 0; line < 8; ++line) {
      Terms left = ChromaRow(cb, cr, line >> 1), right = ChromaRow(cb, cr, 4 + (line >> 1));
      Emit16(rows[line], luma(0, line), luma(1, line), Twice(left, false), Twice(left, true));
      Emit16(rows[line] + 48, luma(2, line), luma(3, line), Twice(right, false), Twice(right, true));
    }
  } else {  // CONVERT_4X1_STANDARD: each sample four times
    for (int line = 0; line < 8; ++line) {
      Terms t = ChromaRow(cb, cr, line);
      Terms lo = Twice(t, false), hi = Twice(t, true);
      for (int q = 0; q < 2; ++q) {
        const Terms& h = q ? hi : lo;
        Emit16(rows[line] + 48 * q, luma(2 * q, line), luma(2 * q + 1, line), Twice(h, false), Twice(h, true));
      }
    }
  }
}

// Grey: the high byte of each sample plus 128, on sixteen lanes (two blocks'
// rows at a time).
template <int kBpp>
TARGET_SSSE3 void ConvertGreySsse3(const McuWorkspace& ws, int across, int down, uint8_t* const* rows) {
  const __m128i flip = _mm_set1_epi8(int8_t(0x80));
  for (int line = 0; line < 8 * down; ++line) {
    uint8_t* p = rows[line];
    const int first = (line >> 3) * across;
    for (int bx = 0; bx < across; bx += 2) {
      const bool pair = bx + 1 < across;
      const int16_t* a = ws.block[first + bx].c + (line & 7) * 8;
      const int16_t* b = pair ? ws.block[first + bx + 1].c + (line & 7) * 8 : a;
      const __m128i v = _mm_xor_si128(
          _mm_packs_epi16(_mm_srai_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)), 8),
                          _mm_srai_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 8)),
          flip);
      if constexpr (kBpp == 1) {
        if (pair) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
        else _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
        p += pair ? 16 : 8;
      } else if constexpr (kBpp == 2) {
        // Five bits a channel: (v >> 3) times 0x0421.
        const __m128i k = _mm_set1_epi16(0x0421);
        const __m128i lo = _mm_mullo_epi16(_mm_srli_epi16(_mm_unpacklo_epi8(v, _mm_setzero_si128()), 3), k);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), lo);
        if (pair) {
          const __m128i hi = _mm_mullo_epi16(_mm_srli_epi16(_mm_unpackhi_epi8(v, _mm_setzero_si128()), 3), k);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), hi);
        }
        p += pair ? 32 : 16;
      } else {
        StoreGrey3(p, v, !pair);
        p += pair ? 48 : 24;
      }
    }
  }
}

// Grey as three-byte pixels, two lines a pass: a block's two rows are one
// vector of 16 samples, and each half of the packed bytes serves one line.
TARGET_AVX2 void ConvertGrey3Avx2(const McuWorkspace& ws, int across, int down, uint8_t* const* rows) {
  const __m256i flip = _mm256_set1_epi8(int8_t(0x80));
  const __m256i g0 = _mm256_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3,
                                      3, 4, 4, 4, 5);
  const __m256i g1 = _mm256_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, -1, -1, -1, -1, -1, -1, -1, -1, 5, 5, 6, 6, 6, 7, 7, 7,
                                      -1, -1, -1, -1, -1, -1, -1, -1);
  for (int line = 0; line < 8 * down; line += 2) {
    const int first = (line >> 3) * across;
    uint8_t* upper = rows[line];
    uint8_t* lower = rows[line + 1];
    for (int bx = 0; bx < across; ++bx, upper += 24, lower += 24) {
      const __m256i y = _mm256_srai_epi16(
          _mm256_load_si256(reinterpret_cast<const __m256i*>(ws.block[first + bx].c + (line & 7) * 8)), 8);
      const __m256i v = _mm256_xor_si256(_mm256_packs_epi16(y, y), flip);
      const __m256i o0 = _mm256_shuffle_epi8(v, g0), o1 = _mm256_shuffle_epi8(v, g1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(upper), _mm256_castsi256_si128(o0));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(upper + 16), _mm256_castsi256_si128(o1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lower), _mm256_extracti128_si256(o0, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(lower + 16), _mm256_extracti128_si256(o1, 1));
    }
  }
}
#endif

template <int kBpp>
void ConvertWithDepth(const McuWorkspace& ws, const ConvertShape& shape, uint8_t* const* rows) {
  switch (shape.member) {
    case CONVERT_GREY: return ConvertGrey<kBpp>(ws, shape.lumaAcross, shape.lumaDown, rows);
    case CONVERT_1X1: return ConvertColour<CONVERT_1X1, kBpp>(ws, rows);
    case CONVERT_2X1: return ConvertColour<CONVERT_2X1, kBpp>(ws, rows);
    case CONVERT_2X2: return ConvertColour<CONVERT_2X2, kBpp>(ws, rows);
    case CONVERT_4X1: return ConvertColour<CONVERT_4X1, kBpp>(ws, rows);
    case CONVERT_4X1_STANDARD: return ConvertColour<CONVERT_4X1_STANDARD, kBpp>(ws, rows);
  }
}

}  // namespace

const std::array<ChromaTerms, 1024> ChromaTableCb = kCb;
const std::array<ChromaTerms, 1024> ChromaTableCr = kCr;

void ChromaTermsAt(VectorLevel level, const int16_t* cb, const int16_t* cr, ChromaTerms* cbTerms,
                   ChromaTerms* crTerms) {
#ifdef TORVIS_CONVERT_SSSE3
  if (level >= VectorLevel::kAvx2) return ChromaTermsAvx2(cb, cr, cbTerms, crTerms);
#else
  (void)level;
#endif
  for (int i = 0; i < 16; ++i) {
    cbTerms[i] = kCb[ChromaIndex(cb[i])];
    crTerms[i] = kCr[ChromaIndex(cr[i])];
  }
}

void ConvertMcu(const McuWorkspace& ws, const ConvertShape& shape, uint8_t* const* rows) {
  ConvertMcuAt(BestVectorLevel(), ws, shape, rows);
}

void ConvertMcuAt(VectorLevel level, const McuWorkspace& ws, const ConvertShape& shape, uint8_t* const* rows) {
#ifdef TORVIS_CONVERT_SSSE3
  if (level >= VectorLevel::kAvx2 && shape.bytesPerPixel == 3) {
    switch (shape.member) {
      case CONVERT_GREY: return ConvertGrey3Avx2(ws, shape.lumaAcross, shape.lumaDown, rows);
      case CONVERT_1X1: return ConvertColour3Avx2<CONVERT_1X1>(ws, rows);
      case CONVERT_2X1: return ConvertColour3Avx2<CONVERT_2X1>(ws, rows);
      case CONVERT_2X2: return ConvertColour3Avx2<CONVERT_2X2>(ws, rows);
      case CONVERT_4X1: return ConvertColour3Avx2<CONVERT_4X1>(ws, rows);
      case CONVERT_4X1_STANDARD: return ConvertColour3Avx2<CONVERT_4X1_STANDARD>(ws, rows);
      default: break;
    }
  }
  if (level >= VectorLevel::kSsse3) {
    if (shape.member == CONVERT_GREY) {
      switch (shape.bytesPerPixel) {
        case 1: return ConvertGreySsse3<1>(ws, shape.lumaAcross, shape.lumaDown, rows);
        case 2: return ConvertGreySsse3<2>(ws, shape.lumaAcross, shape.lumaDown, rows);
        case 3: return ConvertGreySsse3<3>(ws, shape.lumaAcross, shape.lumaDown, rows);
        default: break;
      }
    } else if (shape.bytesPerPixel == 3) {
      switch (shape.member) {
        case CONVERT_1X1: return ConvertColour3<CONVERT_1X1>(ws, rows);
        case CONVERT_2X1: return ConvertColour3<CONVERT_2X1>(ws, rows);
        case CONVERT_2X2: return ConvertColour3<CONVERT_2X2>(ws, rows);
        case CONVERT_4X1: return ConvertColour3<CONVERT_4X1>(ws, rows);
        case CONVERT_4X1_STANDARD: return ConvertColour3<CONVERT_4X1_STANDARD>(ws, rows);
        default: break;
      }
    }
  }
#else
  (void)level;
#endif
  ConvertMcuScalar(ws, shape, rows);
}

void ConvertMcuScalar(const McuWorkspace& ws, const ConvertShape& shape, uint8_t* const* rows) {
  switch (shape.bytesPerPixel) {
    case 1: return ConvertWithDepth<1>(ws, shape, rows);
    case 2: return ConvertWithDepth<2>(ws, shape, rows);
    case 3: return ConvertWithDepth<3>(ws, shape, rows);
    case 4: return ConvertWithDepth<4>(ws, shape, rows);
    default: return;
  }
}

void AverageRows(uint8_t* destination, const uint8_t* a, const uint8_t* b, uint32_t length, uint16_t bytesPerPixel) {
  if (bytesPerPixel != 2) {
    for (uint32_t i = 0; i < length; ++i) destination[i] = uint8_t((a[i] + b[i]) >> 1);
    return;
  }
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    const uint16_t u = uint16_t(a[i] | (a[i + 1] << 8)), v = uint16_t(b[i] | (b[i + 1] << 8));
    uint16_t w = 0;
    for (int shift = 0; shift <= 10; shift += 5)
      w = uint16_t(w | ((((u >> shift) & 31) + ((v >> shift) & 31)) >> 1) << shift);
    destination[i] = uint8_t(w);
    destination[i + 1] = uint8_t(w >> 8);
  }
}

}  // namespace jpeg
