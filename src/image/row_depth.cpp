#include "image/row_depth.h"

namespace {

uint8_t Widen5(uint8_t c5) { return uint8_t(c5 ? (c5 << 3) | 7 : 0); }

}  // namespace

uint32_t ConvertRowDepth(uint8_t* row, uint32_t n, int from, int to) {
  if (from < 1 || from > 4 || to < 1 || to > 4) return 0;
  if (from == to) return n * uint32_t(to);
  auto convert = [&](uint32_t i) {
    const uint8_t* s = row + i * uint32_t(from);
    uint8_t blue, green, red, fourth = 0;
    switch (from) {
      case 1:
        blue = green = red = s[0];
        break;
      case 2: {
        uint16_t w = uint16_t(s[0] | (s[1] << 8));
        uint8_t b5 = w & 31, g5 = (w >> 5) & 31, r5 = (w >> 10) & 31;
        if (to == 1) {
          row[i] = uint8_t(((r5 + g5 + b5 + 2) / 3) << 3);
          return;
        }
        blue = Widen5(b5), green = Widen5(g5), red = Widen5(r5);
        break;
      }
      default:
        blue = s[0], green = s[1], red = s[2], fourth = from == 4 ? s[3] : 0;
        break;
    }
    uint8_t* d = row + i * uint32_t(to);
    if (to == 1) {
      d[0] = from == 1 ? blue : uint8_t((blue + green + red + 2) / 3);
    } else if (to == 2) {
      uint16_t w = from == 1 ? uint16_t((blue >> 3) * 0x0421)
                             : uint16_t((blue >> 3) | (green & 0xF8) << 2 | (red & 0xF8) << 7 | (fourth & 0x80 ? 0x8000 : 0));
      d[0] = uint8_t(w), d[1] = uint8_t(w >> 8);
    } else {
      d[0] = blue, d[1] = green, d[2] = red;
      if (to == 4) d[3] = 0;
    }
  };
  // Widening runs from the last pixel back so no source pixel is overwritten unread.
  if (to > from) {
    for (uint32_t i = n; i-- > 0;) convert(i);
  } else {
    for (uint32_t i = 0; i < n; ++i) convert(i);
  }
  return n * uint32_t(to);
}
