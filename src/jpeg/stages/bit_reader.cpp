#include "jpeg/stages/bit_reader.h"

#include <algorithm>
#include <cstring>

namespace jpeg {
namespace {

// The next fill of the unit. A fetch that brings nothing while the unit goes
// on is asked once more (the source reports the second as an error); a source
// that keeps answering nothing ends the data rather than loop.
StatusCode Fetch(BitReader& r, bool& got) {
  got = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (r.unitEnded || !r.fetcher.fn) return 0;
    const uint8_t* data = nullptr;
    uint16_t count = 0;
    uint16_t ended = 0;
    StatusCode st = r.fetcher.fn(r.fetcher.context, &data, &count, &ended);
    if (st < 0) return st;
    r.unitEnded = ended;
    if (count > 0 && data) {
      r.readPos = data;
      r.dataEnd = data + count;
      got = true;
      return 0;
    }
  }
  return 0;
}

void Stop(BitReader& r, bool marker) {
  r.stopped = 1;
  r.markerMet = marker;
  r.padBits = 0;
}

// Pads with zeros once the data stopped. The count stays within the buffer:
// more pads than buffered bits already means no real bit is left, and an
// unbounded count would overflow on a long run of padding.
inline void PadZeros(BitReader& r) {
  r.padBits = std::min(r.padBits + (64 - r.bits), 64);
  r.bits = 64;
}

// One byte of data, with stuffing, markers and refills.
StatusCode LoadByte(BitReader& r) {
  bool got;
  if (r.readPos == r.dataEnd) {
    StatusCode st = Fetch(r, got);
    if (st) return st;
    if (!got) {
      Stop(r, false);
      return 0;
    }
  }
  uint8_t b = *r.readPos++;
  if (b == 0xFF) {
    if (r.readPos == r.dataEnd) {
      StatusCode st = Fetch(r, got);
      if (st) return st;
      if (!got) {  // a lone 0xFF at the end of the data carries no bits
        Stop(r, false);
        return 0;
      }
    }
    if (*r.readPos != 0) {
      Stop(r, true);
      return 0;
    }
    ++r.readPos;
  }
  r.buffer |= uint64_t(b) << (56 - r.bits);
  r.bits += 8;
  return 0;
}

}  // namespace

StatusCode FillBits(BitReader& r) {
  while (r.bits <= 56) {
    if (r.stopped) {
      PadZeros(r);
      return 0;
    }
    StatusCode st = LoadByte(r);
    if (st) return st;
  }
  return 0;
}

StatusCode ConsumeBits(BitReader& r, int n) {
  if (n < 0 || n > 32) n = n < 0 ? 0 : 32;
  if (n > r.bits) {
    StatusCode st = FillBits(r);
    if (st) return st;
  }
  r.buffer <<= n;
  r.bits -= n;
  return r.bits < 32 ? FillBits(r) : 0;
}

StatusCode RefillInput(BitReader& r) {
  r.unitEnded = 0;
  r.buffer = 0;
  r.bits = 0;
  r.padBits = 0;
  r.stopped = 0;
  r.markerMet = 0;
  r.readPos = r.dataEnd = nullptr;
  if (!r.fetcher.fn) return STATUS_DATA_ENDED;
  const uint8_t* data = nullptr;
  uint16_t count = 0;
  uint16_t ended = 0;
  StatusCode st = r.fetcher.fn(r.fetcher.context, &data, &count, &ended);
  if (st < 0) return st;
  r.unitEnded = ended;
  if (!data) count = 0;
  if (ended && count < 4) return STATUS_DATA_ENDED;
  r.readPos = data;
  r.dataEnd = data + count;
  return 0;
}

StatusCode ResyncAfterMarker(BitReader& r) {
  r.buffer = 0;
  r.bits = 0;
  r.padBits = 0;
  r.stopped = 0;
  r.markerMet = 0;
  for (;;) {
    if (r.readPos == r.dataEnd) {
      StatusCode st = RefillInput(r);
      if (st) return st;
    }
    if (*r.readPos != 0xFF) break;
    ++r.readPos;
    if (r.readPos == r.dataEnd) {
      StatusCode st = RefillInput(r);
      if (st) return st;
    }
    uint8_t next = *r.readPos;
    if (next == 0x00) {  // a stuffed data byte: its bits come first
      ++r.readPos;
      r.buffer = uint64_t(0xFF) << 56;
      r.bits = 8;
      break;
    }
    // Another marker; 0xFF fill bytes before a marker code are skipped.
    if (next != 0xFF) ++r.readPos;
  }
  return FillBits(r);
}

StatusCode ReadMarkerCode(BitReader& r, uint8_t& code) {
  code = 0;
  if (r.readPos == r.dataEnd) return 0;
  code = *r.readPos++;
  if (r.readPos == r.dataEnd && !r.unitEnded) {
    bool got;
    StatusCode st = Fetch(r, got);
    if (st) return st;
  }
  return 0;
}

}  // namespace jpeg
