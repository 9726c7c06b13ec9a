#include "jpeg/params.h"

namespace jpeg {

const DecoderParams kDecoderParamsTemplate{};

const PixelLayout PixelLayoutTable[kPixelLayoutCount] = {
    {{8, 0, 0, 0}, {0, 0, 0, 0}, 1, 1},
    {{5, 5, 5, 0}, {0, 0, 1, 0}, 3, 2},
    {{8, 8, 8, 0}, {0, 0, 0, 0}, 3, 3},
    {{8, 8, 8, 0}, {0, 0, 8, 0}, 3, 4},
};

const SamplingPattern SamplingPatternTable[kSamplingPatternCount] = {
    {{2, 1, 1, 0}, {1, 1, 1, 0}, 3, 16, 8},
    {{1, 1, 1, 0}, {1, 1, 1, 0}, 3, 8, 8},
    {{2, 1, 1, 0}, {2, 1, 1, 0}, 3, 16, 16},
    {{4, 1, 1, 0}, {1, 1, 1, 0}, 3, 32, 8},
};

namespace {
bool SameWords(const uint16_t* a, const uint16_t* b) {
  for (int i = 0; i < 4; ++i)
    if (a[i] != b[i]) return false;
  return true;
}
}  // namespace

int FindPixelLayout(const uint16_t bits[4], const uint16_t pad[4]) {
  for (int r = 0; r < kPixelLayoutCount; ++r)
    if (SameWords(bits, PixelLayoutTable[r].channelBits) && SameWords(pad, PixelLayoutTable[r].channelPad)) return r;
  return -1;
}

int FindSamplingPattern(const uint16_t h[4], const uint16_t v[4]) {
  for (int r = 0; r < kSamplingPatternCount; ++r)
    if (SameWords(h, SamplingPatternTable[r].hSampling) && SameWords(v, SamplingPatternTable[r].vSampling)) return r;
  return -1;
}

}  // namespace jpeg
