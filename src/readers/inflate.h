#pragma once
// A whole zlib stream inflated into a buffer, for builds that link neither
// zlib nor libdeflate (the WebAssembly page): the Deflate format's stored,
// fixed and dynamic blocks, and the Adler-32 check at the end.
#include <cstddef>
#include <cstdint>

enum class InflateResult {
  kDone,   // the stream ended (its check matched); `produced` bytes
  kFull,   // `capacity` bytes were produced before the stream ended
  kBroken  // not a zlib stream, a code no table has, or data ending early
};

InflateResult InflateZlib(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity, size_t& produced);
