/*
 * Averages source pixels over whole-pixel boxes that tile the picture without gap or overlap,
 * building one output row at a time.
 */
#include "api/scale.h"

#include <algorithm>
#include <vector>

namespace api {

machine::Picture ShrinkToFit(const machine::Picture& picture, int maxSide) {
  const int w = picture.width, h = picture.height;
  if (maxSide < 1) maxSide = 1;
  // Past this test maxSide is below the longer side, so neither side grows and no box below is
  // empty, which keeps the divisor n above zero.
  if (w <= 0 || h <= 0 || (w <= maxSide && h <= maxSide)) return picture;
  const int longer = std::max(w, h);
  machine::Picture out;
  // Rounded to the nearest pixel, never below one.
  out.width = std::max(1, int((int64_t(w) * maxSide + longer / 2) / longer));
  // A 1000 x 3 picture at maxSide 100 gives (300 + 500) / 1000 = 0 here, raised to 1.
  out.height = std::max(1, int((int64_t(h) * maxSide + longer / 2) / longer));
  out.rgb.resize(size_t(out.width) * out.height * 3);

  // Column boxes: output column x covers source columns [first[x], first[x + 1]).
  std::vector<int> first(size_t(out.width) + 1);
  // 5 columns into 2 give edges 0, 2, 5: boxes of 2 and 3 columns.
  for (int x = 0; x <= out.width; ++x) first[x] = int(int64_t(x) * w / out.width);
  std::vector<uint64_t> sums(size_t(out.width) * 3);  // a box may hold the whole picture
  for (int y = 0; y < out.height; ++y) {
    const int top = int(int64_t(y) * h / out.height), bottom = int(int64_t(y + 1) * h / out.height);
    std::fill(sums.begin(), sums.end(), 0);
    for (int sy = top; sy < bottom; ++sy) {
      const uint8_t* row = picture.rgb.data() + size_t(sy) * w * 3;
      for (int x = 0; x < out.width; ++x) {
        uint32_t r = 0, g = 0, b = 0;
        for (int sx = first[x]; sx < first[x + 1]; ++sx) {
          r += row[3 * sx];
          g += row[3 * sx + 1];
          b += row[3 * sx + 2];
        }
        sums[3 * x] += r;
        sums[3 * x + 1] += g;
        sums[3 * x + 2] += b;
      }
    }
    uint8_t* dst = out.rgb.data() + size_t(y) * out.width * 3;
    for (int x = 0; x < out.width; ++x) {
      const uint64_t n = uint64_t(first[x + 1] - first[x]) * uint64_t(bottom - top);
      // Adding n / 2 rounds to nearest: a sum of 7 over 4 pixels gives (7 + 2) / 4 = 2.
      for (int c = 0; c < 3; ++c) dst[3 * x + c] = uint8_t((sums[3 * x + c] + n / 2) / n);
    }
  }
  return out;
}

}  // namespace api
