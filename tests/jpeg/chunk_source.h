#pragma once
// A byte source for the bit reader that hands out a buffer in fixed chunks,
// the last of which ends the data unit. Each chunk is a fresh allocation of
// exactly its size, so a read past the fill is caught by the address
// sanitizer.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "jpeg/stages/bit_reader.h"

namespace jpegtest {

struct ChunkSource {
  std::vector<uint8_t> data;
  size_t chunk = 7;
  size_t pos = 0;
  int fetches = 0;
  std::vector<uint8_t> fill;

  static StatusCode Fetch(void* context, const uint8_t** out, uint16_t* count, uint16_t* ended) {
    auto& s = *static_cast<ChunkSource*>(context);
    ++s.fetches;
    size_t n = std::min(s.chunk, s.data.size() - s.pos);
    s.fill = std::vector<uint8_t>(s.data.begin() + long(s.pos), s.data.begin() + long(s.pos + n));
    *out = s.fill.data();
    *count = uint16_t(n);
    s.pos += n;
    *ended = s.pos == s.data.size();
    return 0;
  }
  jpeg::UnitFetcher fetcher() { return jpeg::UnitFetcher{&Fetch, this}; }

  // A reader at the start of the data, as a scan starts.
  StatusCode Start(jpeg::BitReader& r) {
    r = jpeg::BitReader{};
    r.fetcher = fetcher();
    StatusCode st = jpeg::RefillInput(r);
    return st ? st : jpeg::ResyncAfterMarker(r);
  }
};

}  // namespace jpegtest
