#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "machine/core/picture.h"
#include "machine/vga/vga_card.h"
#include "support/png.h"

// How a scanned-out screen matches a picture shown at its bottom left.
struct ScreenMatch {
  double meanError = 0;  // per channel, over the picture's place
  int maxError = 0;      // the largest channel difference there
  long strays = 0;       // pixels outside it that are not the background
};

// The colour of an empty screen: DAC entry 0 in a 256-colour mode, black in
// a 15-bit one.
inline std::array<uint8_t, 3> ScreenBackground(const machine::VgaCard& vga) {
  std::array<uint8_t, 3> c{0, 0, 0};
  if (vga.mode().bpp == 8)
    for (int i = 0; i < 3; ++i) c[i] = uint8_t(vga.Dac(0, i) << 2 | vga.Dac(0, i) >> 4);
  return c;
}

// Compares the `w` x `h` pixels at the screen's bottom left (moved right by
// `left` and up by `lift`) with the reference sampled to that size, and
// everything else with the background. A squeezed view may pick each pixel
// one step either way.
inline ScreenMatch MatchScreen(const machine::Picture& s, const ReferencePicture& ref, int w, int h,
                               const std::array<uint8_t, 3>& background, int left = 0, int lift = 0) {
  ScreenMatch m;
  const int top = s.height - lift - h;
  const int reach = (w != ref.width || h != ref.height) ? 1 : 0;
  double error = 0;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const uint8_t* px = &s.rgb[(size_t(y) * s.width + x) * 3];
      if (x >= left && x < left + w && y >= top && y < top + h) {
        const int rx = (x - left) * ref.width / w, ry = (y - top) * ref.height / h;
        int best = 3 * 256, bestMax = 256;
        for (int dy = -reach; dy <= reach; ++dy)
          for (int dx = -reach; dx <= reach; ++dx) {
            const int sx = std::clamp(rx + dx, 0, ref.width - 1), sy = std::clamp(ry + dy, 0, ref.height - 1);
            const uint8_t* r = &ref.rgb[(size_t(sy) * ref.width + sx) * 3];
            int e = 0, most = 0;
            for (int c = 0; c < 3; ++c) {
              const int d = std::abs(int(px[c]) - int(r[c]));
              e += d;
              most = std::max(most, d);
            }
            if (e < best) best = e, bestMax = most;
          }
        error += best;
        m.maxError = std::max(m.maxError, bestMax);
      } else if (px[0] != background[0] || px[1] != background[1] || px[2] != background[2]) {
        ++m.strays;
      }
    }
  m.meanError = w && h ? error / (3.0 * w * h) : 0;
  return m;
}
