/*
 * Converts three- or four-byte pixels to 15-bit colours sixteen at a time with AVX2. Two groups of
 * eight pixels are loaded and shuffled to one pixel per 32-bit lane, reduced to five bits a
 * channel by shifts and masks, then packed together into 16-bit words. Whole blocks only are done,
 * and the caller finishes the row from the returned count.
 */
#include "colour/packed.h"

namespace colour_packed {

#if defined(__x86_64__) || defined(__i386__)
namespace {

// Eight pixels' colours in 32-bit lanes holding blue, green, red.
__attribute__((target("avx2"), always_inline)) inline __m256i Colours555OfLanes(__m256i x) {
  // Each shift moves a channel's top five bits straight to their place: blue from bits 3-7 to 0-4,
  // green from 11-15 to 5-9, red from 19-23 to 10-14. Blue 64, green 128, red 255 give 8 + 512 +
  // 31744 = 32264.
  const __m256i b = _mm256_and_si256(_mm256_srli_epi32(x, 3), _mm256_set1_epi32(0x1F));
  const __m256i g = _mm256_and_si256(_mm256_srli_epi32(x, 6), _mm256_set1_epi32(0x3E0));
  const __m256i r = _mm256_and_si256(_mm256_srli_epi32(x, 9), _mm256_set1_epi32(0x7C00));
  return _mm256_or_si256(_mm256_or_si256(b, g), r);
}

// Three-byte pixels come four to a 16-byte half: eight read 28 bytes.
__attribute__((target("avx2"), always_inline)) inline __m256i Eight3(const uint8_t* p, __m256i spread) {
  const __m256i x = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12), reinterpret_cast<const __m128i*>(p));
  return Colours555OfLanes(_mm256_shuffle_epi8(x, spread));
}

__attribute__((target("avx2"), always_inline)) inline __m256i Eight4(const uint8_t* p, __m256i spread) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return Colours555OfLanes(_mm256_shuffle_epi8(x, spread));
}

}  // namespace

__attribute__((target("avx2"))) uint32_t Colours555Avx2(const uint8_t* row, uint32_t count, unsigned step,
                                                         uint8_t blueFirst, uint16_t* out) {
  // Each 32-bit lane receives blue, green, red, whichever way round they are stored.
  const __m256i spread3 =
      blueFirst ? _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7,
                                   8, -1, 9, 10, 11, -1)
                : _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7,
                                   6, -1, 11, 10, 9, -1);
  const __m256i spread4 =
      blueFirst ? _mm256_setr_epi8(0, 1, 2, -1, 4, 5, 6, -1, 8, 9, 10, -1, 12, 13, 14, -1, 0, 1, 2, -1, 4, 5, 6, -1, 8,
                                   9, 10, -1, 12, 13, 14, -1)
                : _mm256_setr_epi8(2, 1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1, 2, 1, 0, -1, 6, 5, 4, -1, 10,
                                   9, 8, -1, 14, 13, 12, -1);
  const size_t bytes = size_t(count) * step;
  uint32_t i = 0;
  if (step == 3) {
    // A block holds 48 bytes, but its second half starts at byte 24 and reads 28, hence 52: 17
    // pixels (51 bytes) get no block, 18 get one.
    for (; size_t(i) * 3 + 52 <= bytes; i += 16) {
      const uint8_t* p = row + size_t(i) * 3;
      // The pack works within 128-bit halves and leaves pixels 0-3, 8-11, 4-7, 12-15; the permute
      // swaps the middle quarters back into row order. No colour exceeds 0x7FFF, so saturation
      // changes nothing.
      const __m256i packed = _mm256_packus_epi32(Eight3(p, spread3), Eight3(p + 24, spread3));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
  } else if (step == 4) {
    for (; size_t(i) * 4 + 64 <= bytes; i += 16) {
      const uint8_t* p = row + size_t(i) * 4;
      const __m256i packed = _mm256_packus_epi32(Eight4(p, spread4), Eight4(p + 32, spread4));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
  }
  return i;
}
#endif

}  // namespace colour_packed
