#pragma once
// Internal to src/colour: the walk over a row of deep pixels that yields each
// pixel's 15-bit colour (r5 << 10) | (g5 << 5) | b5, the layout of a 16-bit
// pixel. Tables indexed by this value need no key per pixel; the key order is
// one fixed reordering of it, made once per table.
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace colour_packed {

template <typename Sink>
inline void ByBytes(const uint8_t* row, uint32_t begin, uint32_t count, unsigned step, uint8_t blueFirst, Sink& sink) {
  const unsigned ri = blueFirst ? 2 : 0, bi = blueFirst ? 0 : 2;
  for (uint32_t i = begin; i < count; ++i) {
    const uint8_t* p = row + size_t(i) * step;
    sink(i, unsigned(p[ri] >> 3) << 10 | unsigned(p[1] >> 3) << 5 | unsigned(p[bi] >> 3));
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The top five bits of three bytes gathered from one 32-bit load; a three-byte
// row's last pixel, whose load would run past the row, goes by bytes.
template <typename Sink>
__attribute__((target("bmi2"))) inline void Gathered(const uint8_t* row, uint32_t count, unsigned step,
                                                     uint8_t blueFirst, Sink& sink) {
  const uint32_t whole = step == 4 ? count : (count > 0 ? count - 1 : 0);
  uint32_t i = 0;
  if (blueFirst) {
    for (; i < whole; ++i) {
      uint32_t w;
      std::memcpy(&w, row + size_t(i) * step, 4);
      sink(i, unsigned(_pext_u32(w, 0xF8F8F8u)));
    }
  } else {
    // Red first: reversed, the bytes stand blue, green, red from bit 8 up.
    for (; i < whole; ++i) {
      uint32_t w;
      std::memcpy(&w, row + size_t(i) * step, 4);
      sink(i, unsigned(_pext_u32(__builtin_bswap32(w), 0xF8F8F800u)));
    }
  }
  ByBytes(row, i, count, step, blueFirst, sink);
}
inline const bool kHaveBmi2 = __builtin_cpu_supports("bmi2");
#endif

#if defined(__x86_64__) || defined(__i386__)
// The colours of the row's pixels into `out`, sixteen at a time with AVX2,
// for as long as whole blocks fit: the number done (packed.cpp).
uint32_t Colours555Avx2(const uint8_t* row, uint32_t count, unsigned step, uint8_t blueFirst, uint16_t* out);
inline const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

// The colours of `count` pixels of a 24- or 32-bit row (step 3 or 4) into `out`.
inline void Colours555(const uint8_t* row, uint32_t count, unsigned step, uint8_t blueFirst, uint16_t* out,
                       bool fast) {
  uint32_t done = 0;
  auto sink = [&out, &done](uint32_t i, unsigned c) { out[done + i] = uint16_t(c); };
#if defined(__x86_64__) || defined(__i386__)
  if (fast && kHaveAvx2) done = Colours555Avx2(row, count, step, blueFirst, out);
  if (fast && kHaveBmi2) return Gathered(row + size_t(done) * step, count - done, step, blueFirst, sink);
#endif
  ByBytes(row + size_t(done) * step, 0, count - done, step, blueFirst, sink);
}

// Hands sink(i, colour) every pixel of a 16-, 24- or 32-bit row; other depths
// yield nothing.
template <typename Sink>
inline void ForEachColour(const uint8_t* row, uint32_t count, int16_t bitsPerPixel, uint8_t blueFirst, Sink sink,
                          bool fast = true) {
  if (bitsPerPixel == 16) {
    for (uint32_t i = 0; i < count; ++i)
      sink(i, (unsigned(row[2 * i]) | unsigned(row[2 * i + 1]) << 8) & 0x7FFFu);
    return;
  }
  if (bitsPerPixel != 24 && bitsPerPixel != 32) return;
  const unsigned step = unsigned(bitsPerPixel) / 8;
#if defined(__x86_64__) || defined(__i386__)
  if (fast && kHaveBmi2) return Gathered(row, count, step, blueFirst, sink);
#else
  (void)fast;
#endif
  ByBytes(row, 0, count, step, blueFirst, sink);
}

// The colours of a 24- or 32-bit row a stretch at a time: stretch(at,
// colours, n) for pixels at..at+n-1, so the caller's loop over them is loads
// and stores alone.
template <typename Stretch>
inline void ForEachStretch555(const uint8_t* row, uint32_t count, unsigned step, uint8_t blueFirst, bool fast,
                              Stretch stretch) {
  constexpr uint32_t kStretch = 1024;
  alignas(32) uint16_t colours[kStretch];
  for (uint32_t at = 0; at < count; at += kStretch) {
    const uint32_t n = count - at < kStretch ? count - at : kStretch;
    Colours555(row + size_t(at) * step, n, step, blueFirst, colours, fast);
    stretch(at, static_cast<const uint16_t*>(colours), n);
  }
}

}  // namespace colour_packed
