#pragma once
// Which vector instructions the decoding stages use. Every stage keeps a
// plain scalar form, the definition its vector forms agree with bit for bit.
#include <cstdint>

namespace jpeg {

// kAvx2 includes FMA.
enum class VectorLevel : uint8_t { kScalar = 0, kSsse3 = 1, kAvx2 = 2 };

// The best level this processor runs, found once.
VectorLevel DetectVectorLevel();
// Asked once a block by the stages: inline, so the answer costs a load.
inline VectorLevel BestVectorLevel() {
  static const VectorLevel best = DetectVectorLevel();
  return best;
}

}  // namespace jpeg
