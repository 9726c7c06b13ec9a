/*
 * Turns a block of quantised coefficients into 64 samples with a two-pass inverse DCT in 16-bit
 * integers. Each path dequantises with a shift and a rounding multiply, transforms columns, then
 * rows, and ends with a saturating multiply by 8. The scalar, SSSE3 and AVX2 forms follow the same
 * steps, so a change of rounding, wrapping or order in one must be repeated in the others, or
 * samples would depend on the processor. The zig-zag entry points work in place. The natural-order
 * ones write to a separate block, use the reach to skip empty halves, and leave the coefficients
 * zero, as the block decoder needs them for its next block.
 */
#include "jpeg/stages/idct.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Gates all the x86 code below. The vector functions carry target attributes, so the rest of the
// file needs no special instruction set, and the choice among them is made at run time.
#define TORVIS_IDCT_SSSE3 1
#endif

namespace jpeg {
namespace {

// The three factors exceed 1 and so do not fit a signed 16-bit fraction of 1/32768; they are kept
// in units of 1/16384, and Mul makes up the missing factor of 2 by doubling its operand.
constexpr int16_t K1 = 23170;  // sqrt(2) in units of 1/16384
constexpr int16_t K2 = 30274;  // 2 cos(pi/8)
constexpr int16_t K3 = 12540;  // 2 sin(pi/8)

// Rounded v * k / 16384. With v = 100 and k = K1: 200 * 23170 + 16384 = 4650384, and shifting
// right by 15 gives 141. The doubling wraps once v leaves -16384..16383, exactly as the 16-bit
// vector addition in MulK does.
inline int16_t Mul(int16_t v, int16_t k) {
  int16_t twice = int16_t(uint16_t(v) << 1);
  return int16_t((int32_t(twice) * k + 0x4000) >> 15);
}

// Going through uint16_t makes the sum wrap modulo 65536 instead of saturating, which matches the
// lanes of _mm_add_epi16 for extreme coefficients too.
inline int16_t Add(int16_t a, int16_t b) { return int16_t(uint16_t(a) + uint16_t(b)); }
inline int16_t Sub(int16_t a, int16_t b) { return int16_t(uint16_t(a) - uint16_t(b)); }

// y[n] = x0 + sum x[k] cos((2n+1)k pi/16) / cos(k pi/16), all in 16 bits.
inline void Transform(const int16_t x[8], int16_t y[8]) {
  // Even half: inputs 0, 2, 4 and 6 give b0..b3, the parts that outputs n and 7 - n have in
  // common.
  int16_t a0 = Add(x[0], x[4]);
  int16_t a1 = Sub(x[0], x[4]);
  int16_t a2 = Add(x[2], x[6]);
  int16_t a3 = Mul(Sub(x[2], x[6]), K1);
  int16_t b0 = Add(a0, a2);
  int16_t b3 = Sub(a0, a2);
  int16_t d = Sub(a3, a2);
  int16_t b1 = Add(a1, d);
  int16_t b2 = Sub(a1, d);

  // Odd half: inputs 1, 3, 5 and 7 give s, e1, z and w, the parts that enter outputs n and 7 - n
  // with opposite signs. The 1 / cos(k pi/16) factors in the formula above are what reduce the
  // whole transform to five multiplications; the dequantisation table has to supply the matching
  // scale.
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

  // Each pair is even part plus and minus odd part: s for outputs 0 and 7, e1 for 1 and 6, z for 2
  // and 5, w for 3 and 4.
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

// Times 8 with clamping: 4095 gives 32760, while 4096 would give 32768 and becomes 32767. On the
// negative side -4096 still fits exactly as -32768, hence the uneven limits.
inline int16_t SaturateRow(int16_t v) {
  if (v > 4095) return 32767;
  if (v < -4096) return -32768;
  return int16_t(v * 8);
}

}  // namespace

namespace {

// The transform proper: natural-order coefficients in, samples out.
void IdctScalarCore(const int16_t* natural, int16_t* out, const DequantTable& table) {
  // Holds the dequantised coefficients, then the result of the column pass. All input is consumed
  // into it before `out` is written.
  int16_t ws[64];
  for (int i = 0; i < 64; ++i) {
    const int16_t x = natural[i];
    // Only a shortcut: a zero coefficient would also come out of the arithmetic below as 0.
    if (!x) {
      ws[i] = 0;
      continue;
    }
    // Dequantisation is x * 2^shift * multiplier / 32768, rounded, with the shifted value cut to
    // 16 bits. For x = 3, shift 4 and multiplier 16384, t is 48 and the result 24. The table is
    // indexed by natural position, like the coefficients.
    int16_t t = int16_t(uint16_t(x) << table.shift[i]);
    ws[i] = int16_t((int32_t(t) * int32_t(table.multiplier[i]) + 0x4000) >> 15);
  }
  int16_t in[8], res[8];
  // Columns go first, as in the vector forms. Both passes round inside Mul, so swapping them could
  // change low bits of the samples.
  for (int col = 0; col < 8; ++col) {
    for (int r = 0; r < 8; ++r) in[r] = ws[8 * r + col];
    Transform(in, res);
    for (int r = 0; r < 8; ++r) ws[8 * r + col] = res[r];
  }
  for (int row = 0; row < 8; ++row) {
    Transform(ws + 8 * row, res);
    for (int c = 0; c < 8; ++c) out[8 * row + c] = SaturateRow(res[c]);
  }
}

// A block with only its DC coefficient transforms to 64 equal samples: the
// dequantised value passes both passes unchanged.
int16_t DcOnlySample(int16_t dc, const DequantTable& table) {
  // With only x[0] set, Transform returns x[0] in all eight outputs, so one dequantisation and one
  // SaturateRow stand for the whole block. For dc = 10, shift 4 and multiplier 16384: t = 160,
  // dequantised 80, sample 640.
  if (!dc) return 0;
  int16_t t = int16_t(uint16_t(dc) << table.shift[0]);
  return SaturateRow(int16_t((int32_t(t) * int32_t(table.multiplier[0]) + 0x4000) >> 15));
}

}  // namespace

// In place: zig-zag coefficients in, natural-order samples out. The reordering needs its own
// buffer, since writing natural positions straight into block.c would overwrite entries not yet
// read.
void InverseDctScalar(CoefficientBlock& block, const DequantTable& table) {
  int16_t natural[64];
  for (int k = 0; k < 64; ++k) natural[kZigzag[k]] = block.c[k];
  IdctScalarCore(natural, block.c, table);
}

#ifdef TORVIS_IDCT_SSSE3
namespace {

// The same arithmetic on eight lanes: 16-bit sums wrap as in the scalar form,
// mul() is one rounding multiply-high of the doubled value, and the row
// pass's saturating times 8 is three saturating doublings.
#define TARGET_SSSE3 __attribute__((target("ssse3")))

// _mm_mulhrs_epi16 computes (a * b + 0x4000) >> 15, the same rounding as Mul. The constants are
// positive, so its one overflowing case, -32768 times -32768, cannot occur.
TARGET_SSSE3 inline __m128i MulK(__m128i v, __m128i k) { return _mm_mulhrs_epi16(_mm_add_epi16(v, v), k); }

// kFirstFour: x[4..7] are zero and not read; a sum or difference with zero
// is the other operand, so the shorter form gives the same lanes.
template <bool kFirstFour = false>
TARGET_SSSE3 inline void TransformLanes(__m128i x[8]) {
  const __m128i k1 = _mm_set1_epi16(K1), k2 = _mm_set1_epi16(K2), k3 = _mm_set1_epi16(K3);
  const __m128i zero = _mm_setzero_si128();
  // The flag is a compile-time constant, so the unused arm of each choice drops out and the
  // instantiation holds no run-time test.
  const __m128i x4 = kFirstFour ? zero : x[4], x5 = kFirstFour ? zero : x[5];
  const __m128i x6 = kFirstFour ? zero : x[6], x7 = kFirstFour ? zero : x[7];
  __m128i a0 = kFirstFour ? x[0] : _mm_add_epi16(x[0], x4);
  __m128i a1 = kFirstFour ? x[0] : _mm_sub_epi16(x[0], x4);
  __m128i a2 = kFirstFour ? x[2] : _mm_add_epi16(x[2], x6);
  __m128i a3 = MulK(kFirstFour ? x[2] : _mm_sub_epi16(x[2], x6), k1);
  __m128i b0 = _mm_add_epi16(a0, a2);
  __m128i b3 = _mm_sub_epi16(a0, a2);
  __m128i d = _mm_sub_epi16(a3, a2);
  __m128i b1 = _mm_add_epi16(a1, d);
  __m128i b2 = _mm_sub_epi16(a1, d);

  __m128i o1 = kFirstFour ? x[1] : _mm_add_epi16(x[1], x7);
  __m128i o7 = MulK(kFirstFour ? x[1] : _mm_sub_epi16(x[1], x7), k2);
  __m128i o3 = kFirstFour ? x[3] : _mm_add_epi16(x[3], x5);
  __m128i o5 = MulK(kFirstFour ? x[3] : _mm_sub_epi16(x[3], x5), k3);
  __m128i p = _mm_sub_epi16(o7, o1);
  __m128i q = _mm_sub_epi16(o5, o3);
  __m128i e1 = _mm_add_epi16(p, q);
  __m128i e2 = MulK(_mm_sub_epi16(p, q), k1);
  __m128i s = _mm_add_epi16(o1, o3);
  __m128i e3 = MulK(_mm_sub_epi16(o1, o3), k1);

  // From here x is overwritten with the results, which works because the sums above have already
  // taken in all the inputs. All eight vectors are written even with kFirstFour.
  x[0] = _mm_add_epi16(b0, s);
  x[7] = _mm_sub_epi16(b0, s);
  __m128i w = _mm_sub_epi16(e2, s);
  x[3] = _mm_add_epi16(b3, w);
  x[4] = _mm_sub_epi16(b3, w);
  x[1] = _mm_add_epi16(b1, e1);
  x[6] = _mm_sub_epi16(b1, e1);
  __m128i z = _mm_sub_epi16(e3, e1);
  x[2] = _mm_add_epi16(b2, z);
  x[5] = _mm_sub_epi16(b2, z);
}

// Three rounds of interleaving, by 16, 32 and 64 bits. t0 pairs rows 0 and 1, u0 holds columns 0
// and 1 of rows 0..3, and the last round joins it with rows 4..7, so r[0] becomes column 0 of all
// eight rows.
TARGET_SSSE3 inline void Transpose(__m128i r[8]) {
  __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]), t1 = _mm_unpackhi_epi16(r[0], r[1]);
  __m128i t2 = _mm_unpacklo_epi16(r[2], r[3]), t3 = _mm_unpackhi_epi16(r[2], r[3]);
  __m128i t4 = _mm_unpacklo_epi16(r[4], r[5]), t5 = _mm_unpackhi_epi16(r[4], r[5]);
  __m128i t6 = _mm_unpacklo_epi16(r[6], r[7]), t7 = _mm_unpackhi_epi16(r[6], r[7]);
  __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
  __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
  __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
  __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
  r[0] = _mm_unpacklo_epi64(u0, u4), r[1] = _mm_unpackhi_epi64(u0, u4);
  r[2] = _mm_unpacklo_epi64(u1, u5), r[3] = _mm_unpackhi_epi64(u1, u5);
  r[4] = _mm_unpacklo_epi64(u2, u6), r[5] = _mm_unpackhi_epi64(u2, u6);
  r[6] = _mm_unpacklo_epi64(u3, u7), r[7] = _mm_unpackhi_epi64(u3, u7);
}

// `scale` holds 2^shift per entry (from the table's shifts when null).
// kTopRows: rows 4..7 of the coefficients are zero; kLeftColumns: columns
// 4..7 are, so after the column pass rows 4..7 of the transposed block are.
template <bool kTopRows = false, bool kLeftColumns = false>
TARGET_SSSE3 void IdctSsse3Core(const int16_t* natural, int16_t* out, const DequantTable& table, const int16_t* scale) {
  // 2^shift per lane from the shift counts (4..11), as a multiplier.
  const __m128i lowBytes = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
  // A byte shuffle serves as a lookup of 2^n, one table per half of the 16-bit result: counts 0..7
  // set a bit in the low byte, 8..15 in the high byte.
  const __m128i highBytes = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m128i lowMask = _mm_set1_epi16(0x00FF);
  __m128i r[8];
  for (int i = 0; i < 8; ++i) {
    if (kTopRows && i >= 4) {
      r[i] = _mm_setzero_si128();  // dequantised zeros stay zero
      continue;
    }
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(natural + 8 * i));
    __m128i pow2;
    if (scale) {
      pow2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + 8 * i));
    } else {
      __m128i sh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.shift + 8 * i));
      // Copies the count into both bytes of its lane so that both lookups see it. For a count of 9
      // the low table gives 0 and the high table 2; keeping only the high byte of the latter
      // yields 0x0200, which is 512.
      __m128i idx = _mm_or_si128(sh, _mm_slli_epi16(sh, 8));
      pow2 = _mm_or_si128(_mm_and_si128(_mm_shuffle_epi8(lowBytes, idx), lowMask),
                          _mm_andnot_si128(lowMask, _mm_shuffle_epi8(highBytes, idx)));
    }
    // x << shift in 16 bits is x times 2^shift, low half.
    __m128i t = _mm_mullo_epi16(x, pow2);
    __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.multiplier + 8 * i));
    r[i] = _mm_mulhrs_epi16(t, m);
  }
  TransformLanes<kTopRows>(r);  // columns: lane c of r[i] is row i, column c
  Transpose(r);
  TransformLanes<kLeftColumns>(r);  // rows: lane i of r[n] is row i, output column n
  // Separate saturating doublings are needed because a plain shift would wrap: 5000 goes to 10000,
  // 20000, then 32767, the value SaturateRow gives.
  for (auto& v : r) {
    v = _mm_adds_epi16(v, v);
    v = _mm_adds_epi16(v, v);
    v = _mm_adds_epi16(v, v);
  }
  // After the row pass r[n] holds output column n, so a second transposition restores rows before
  // storing.
  Transpose(r);
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i), r[i]);
}

// Vector counterpart of InverseDctScalar, with the same reordering through a buffer. It passes no
// scale array, so the powers of two are derived from table.shift.
TARGET_SSSE3 void InverseDctSsse3(CoefficientBlock& block, const DequantTable& table) {
  alignas(16) int16_t natural[64];
  for (int k = 0; k < 64; ++k) natural[kZigzag[k]] = block.c[k];
  IdctSsse3Core(natural, block.c, table, nullptr);
}

// Two blocks at once: the low half of each vector holds block a's row, the
// high half block b's. Every step works within its half, so each block goes
// through the same arithmetic as on eight lanes.
#define TARGET_AVX2 __attribute__((target("avx2")))

TARGET_AVX2 inline __m256i MulK2(__m256i v, __m256i k) { return _mm256_mulhrs_epi16(_mm256_add_epi16(v, v), k); }

// Must stay step for step equal to TransformLanes; otherwise a block's samples would depend on
// whether it was decoded in a pair.
template <bool kFirstFour = false>
TARGET_AVX2 inline void TransformLanes2(__m256i x[8]) {
  const __m256i k1 = _mm256_set1_epi16(K1), k2 = _mm256_set1_epi16(K2), k3 = _mm256_set1_epi16(K3);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i x4 = kFirstFour ? zero : x[4], x5 = kFirstFour ? zero : x[5];
  const __m256i x6 = kFirstFour ? zero : x[6], x7 = kFirstFour ? zero : x[7];
  __m256i a0 = kFirstFour ? x[0] : _mm256_add_epi16(x[0], x4);
  __m256i a1 = kFirstFour ? x[0] : _mm256_sub_epi16(x[0], x4);
  __m256i a2 = kFirstFour ? x[2] : _mm256_add_epi16(x[2], x6);
  __m256i a3 = MulK2(kFirstFour ? x[2] : _mm256_sub_epi16(x[2], x6), k1);
  __m256i b0 = _mm256_add_epi16(a0, a2);
  __m256i b3 = _mm256_sub_epi16(a0, a2);
  __m256i d = _mm256_sub_epi16(a3, a2);
  __m256i b1 = _mm256_add_epi16(a1, d);
  __m256i b2 = _mm256_sub_epi16(a1, d);

  __m256i o1 = kFirstFour ? x[1] : _mm256_add_epi16(x[1], x7);
  __m256i o7 = MulK2(kFirstFour ? x[1] : _mm256_sub_epi16(x[1], x7), k2);
  __m256i o3 = kFirstFour ? x[3] : _mm256_add_epi16(x[3], x5);
  __m256i o5 = MulK2(kFirstFour ? x[3] : _mm256_sub_epi16(x[3], x5), k3);
  __m256i p = _mm256_sub_epi16(o7, o1);
  __m256i q = _mm256_sub_epi16(o5, o3);
  __m256i e1 = _mm256_add_epi16(p, q);
  __m256i e2 = MulK2(_mm256_sub_epi16(p, q), k1);
  __m256i s = _mm256_add_epi16(o1, o3);
  __m256i e3 = MulK2(_mm256_sub_epi16(o1, o3), k1);

  x[0] = _mm256_add_epi16(b0, s);
  x[7] = _mm256_sub_epi16(b0, s);
  __m256i w = _mm256_sub_epi16(e2, s);
  x[3] = _mm256_add_epi16(b3, w);
  x[4] = _mm256_sub_epi16(b3, w);
  x[1] = _mm256_add_epi16(b1, e1);
  x[6] = _mm256_sub_epi16(b1, e1);
  __m256i z = _mm256_sub_epi16(e3, e1);
  x[2] = _mm256_add_epi16(b2, z);
  x[5] = _mm256_sub_epi16(b2, z);
}

// The AVX2 unpack instructions interleave within each 128-bit half and never across, so this
// transposes two separate 8 x 8 blocks, a's in the low halves and b's in the high ones.
TARGET_AVX2 inline void Transpose2(__m256i r[8]) {
  __m256i t0 = _mm256_unpacklo_epi16(r[0], r[1]), t1 = _mm256_unpackhi_epi16(r[0], r[1]);
  __m256i t2 = _mm256_unpacklo_epi16(r[2], r[3]), t3 = _mm256_unpackhi_epi16(r[2], r[3]);
  __m256i t4 = _mm256_unpacklo_epi16(r[4], r[5]), t5 = _mm256_unpackhi_epi16(r[4], r[5]);
  __m256i t6 = _mm256_unpacklo_epi16(r[6], r[7]), t7 = _mm256_unpackhi_epi16(r[6], r[7]);
  __m256i u0 = _mm256_unpacklo_epi32(t0, t2), u1 = _mm256_unpackhi_epi32(t0, t2);
  __m256i u2 = _mm256_unpacklo_epi32(t1, t3), u3 = _mm256_unpackhi_epi32(t1, t3);
  __m256i u4 = _mm256_unpacklo_epi32(t4, t6), u5 = _mm256_unpackhi_epi32(t4, t6);
  __m256i u6 = _mm256_unpacklo_epi32(t5, t7), u7 = _mm256_unpackhi_epi32(t5, t7);
  r[0] = _mm256_unpacklo_epi64(u0, u4), r[1] = _mm256_unpackhi_epi64(u0, u4);
  r[2] = _mm256_unpacklo_epi64(u1, u5), r[3] = _mm256_unpackhi_epi64(u1, u5);
  r[4] = _mm256_unpacklo_epi64(u2, u6), r[5] = _mm256_unpackhi_epi64(u2, u6);
  r[6] = _mm256_unpacklo_epi64(u3, u7), r[7] = _mm256_unpackhi_epi64(u3, u7);
}

// Row of `a` in the low half, row of `b` in the high half. The loads accept any alignment.
TARGET_AVX2 inline __m256i Rows2(const void* a, const void* b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
}

// Natural-order coefficients of both blocks in, samples out; the blocks'
// coefficients are cleared. The quadrant flags hold for both blocks.
template <bool kTopRows, bool kLeftColumns>
TARGET_AVX2 void IdctAvx2Pair(int16_t* ca, int16_t* cb, int16_t* outA, int16_t* outB, const DequantTable& ta,
                              const int16_t* sa, const DequantTable& tb, const int16_t* sb) {
  __m256i r[8];
  for (int i = 0; i < 8; ++i) {
    if (kTopRows && i >= 4) {
      r[i] = _mm256_setzero_si256();
      continue;
    }
    const __m256i x = Rows2(ca + 8 * i, cb + 8 * i);
    // Each block has its own scale and multiplier, so the two may use different quantisation
    // tables. Unlike IdctSsse3Core, there is no fallback to the shift counts: both scale pointers
    // must be valid.
    const __m256i t = _mm256_mullo_epi16(x, Rows2(sa + 8 * i, sb + 8 * i));
    r[i] = _mm256_mulhrs_epi16(t, Rows2(ta.multiplier + 8 * i, tb.multiplier + 8 * i));
  }
  TransformLanes2<kTopRows>(r);
  Transpose2(r);
  TransformLanes2<kLeftColumns>(r);
  for (auto& v : r) {
    v = _mm256_adds_epi16(v, v);
    v = _mm256_adds_epi16(v, v);
    v = _mm256_adds_epi16(v, v);
  }
  Transpose2(r);
  for (int i = 0; i < 8; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(outA + 8 * i), _mm256_castsi256_si128(r[i]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(outB + 8 * i), _mm256_extracti128_si256(r[i], 1));
  }
  // Clearing comes after the samples are stored, so an output block must not share memory with
  // either coefficient block, or its samples would be wiped.
  const __m256i zero = _mm256_setzero_si256();
  const int rows = kTopRows ? 4 : 8;  // rows 4..7 outside the reach are zero already
  for (int i = 0; i < rows; i += 2) {
    // Each store clears 16 values, two rows, which is why i advances by 2. It needs 32-byte
    // alignment, which CoefficientBlock declares.
    _mm256_store_si256(reinterpret_cast<__m256i*>(ca + 8 * i), zero);
    _mm256_store_si256(reinterpret_cast<__m256i*>(cb + 8 * i), zero);
  }
}

// Asked once during static initialisation. It guards the SSSE3 functions, which would be illegal
// instructions on a processor lacking them.
const bool kHaveSsse3 = __builtin_cpu_supports("ssse3");

}  // namespace

void InverseDct(CoefficientBlock& block, const DequantTable& table) {
  if (kHaveSsse3) InverseDctSsse3(block, table);
  else InverseDctScalar(block, table);
}

// Takes natural-order coefficients and leaves them all zero. `reach` must cover each AC
// coefficient set: one it leaves out may be ignored by the transform and also survive the
// clearing, spoiling the next block decoded there.
void InverseDctReach(CoefficientBlock& coefficients, uint8_t reach, CoefficientBlock& out, const DequantTable& table,
                     const int16_t* scale) {
  // No AC coefficient is set, so filling the output with one value is enough and only entry 0
  // needs clearing.
  if (!reach) {
    const int16_t v = DcOnlySample(coefficients.c[0], table);
    for (auto& s : out.c) s = v;
    coefficients.c[0] = 0;
    return;
  }
  if (kHaveSsse3) {
    // A natural position is 8 * row + column, so bit 32 marks rows 4..7 and bit 4 columns 4..7.
    // Coefficients at positions 19 and 9 give a reach of 27, with both bits clear, and the
    // shortest form is used.
    const bool top = !(reach & kReachLowerRows), left = !(reach & kReachRightColumns);
    if (top && left) IdctSsse3Core<true, true>(coefficients.c, out.c, table, scale);
    else if (top) IdctSsse3Core<true, false>(coefficients.c, out.c, table, scale);
    else if (left) IdctSsse3Core<false, true>(coefficients.c, out.c, table, scale);
    else IdctSsse3Core(coefficients.c, out.c, table, scale);
    // Plain stores: a string store's start-up costs more than the 128 bytes,
    // and rows 4..7 outside the reach are zero already.
    const __m128i zero = _mm_setzero_si128();
    auto* rows = reinterpret_cast<__m128i*>(coefficients.c);
    for (int i = 0; i < 4; ++i) _mm_store_si128(rows + i, zero);
    // Only `top` shortens the clearing: each store covers a full row, so an empty right half saves
    // nothing.
    if (!top)
      for (int i = 4; i < 8; ++i) _mm_store_si128(rows + i, zero);
    return;
  }
  // The scalar form always runs the full transform and takes its shifts from the table, so neither
  // the quadrant bits nor `scale` matter here.
  IdctScalarCore(coefficients.c, out.c, table);
  std::memset(coefficients.c, 0, sizeof coefficients.c);
}
#else
void InverseDct(CoefficientBlock& block, const DequantTable& table) { InverseDctScalar(block, table); }

// Keeps the same contract as the x86 form, including the cleared coefficients; `scale` is not
// used, and `reach` only tells DC-only blocks from the rest.
void InverseDctReach(CoefficientBlock& coefficients, uint8_t reach, CoefficientBlock& out, const DequantTable& table,
                     const int16_t* scale) {
  if (!reach) {
    const int16_t v = DcOnlySample(coefficients.c[0], table);
    for (auto& s : out.c) s = v;
    coefficients.c[0] = 0;
    return;
  }
  IdctScalarCore(coefficients.c, out.c, table);
  std::memset(coefficients.c, 0, sizeof coefficients.c);
}
#endif

void InverseDctReachPair(VectorLevel level, CoefficientBlock& a, uint8_t reachA, CoefficientBlock& outA,
                         const DequantTable& tableA, const int16_t* scaleA, CoefficientBlock& b, uint8_t reachB,
                         CoefficientBlock& outB, const DequantTable& tableB, const int16_t* scaleB) {
#ifdef TORVIS_IDCT_SSSE3
  // The pair form runs only when both blocks have AC coefficients. If either is DC-only, both go
  // through InverseDctReach below, where that block takes the one-value fill.
  if (level >= VectorLevel::kAvx2 && reachA && reachB) {
    // One instantiation serves both blocks, so a half may be skipped only if it is empty in both.
    // Reaches 9 and 36 combine to 45, which has both quadrant bits set and selects the full
    // transform.
    const uint8_t reach = reachA | reachB;
    const bool top = !(reach & kReachLowerRows), left = !(reach & kReachRightColumns);
    if (top && left) IdctAvx2Pair<true, true>(a.c, b.c, outA.c, outB.c, tableA, scaleA, tableB, scaleB);
    else if (top) IdctAvx2Pair<true, false>(a.c, b.c, outA.c, outB.c, tableA, scaleA, tableB, scaleB);
    else if (left) IdctAvx2Pair<false, true>(a.c, b.c, outA.c, outB.c, tableA, scaleA, tableB, scaleB);
    else IdctAvx2Pair<false, false>(a.c, b.c, outA.c, outB.c, tableA, scaleA, tableB, scaleB);
    return;
  }
#else
  (void)level;
#endif
  InverseDctReach(a, reachA, outA, tableA, scaleA);
  InverseDctReach(b, reachB, outB, tableB, scaleB);
}

void InverseDctNatural(CoefficientBlock& coefficients, bool dcOnly, CoefficientBlock& out, const DequantTable& table,
                       const int16_t* scale) {
  // Without a known reach, both quadrant bits are set, which selects the full transform and clears
  // all eight rows; 0 selects the DC-only fill.
  InverseDctReach(coefficients, dcOnly ? 0 : uint8_t(kReachLowerRows | kReachRightColumns), out, table, scale);
}

}  // namespace jpeg
