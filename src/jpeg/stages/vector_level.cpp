#include "jpeg/stages/vector_level.h"

namespace jpeg {

VectorLevel DetectVectorLevel() {
#if defined(__x86_64__) || defined(__i386__)
  // The AVX2 forms also use fused multiply-adds.
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? VectorLevel::kAvx2
         : __builtin_cpu_supports("ssse3")                                ? VectorLevel::kSsse3
                                                                          : VectorLevel::kScalar;
#else
  return VectorLevel::kScalar;
#endif
}

}  // namespace jpeg
