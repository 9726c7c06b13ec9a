#pragma once
// Bits of an entropy-coded segment, most significant first, with 0xFF 0x00
// stuffing removed. Once a marker (0xFF and a non-zero byte) is met or the data
// unit is exhausted, zero bits follow.
#include <cstdint>

#include "platform/status.h"

namespace jpeg {

// Hands out the next unread bytes of the current data unit (the stream's
// FetchUnit request). `unitEnded` becomes 1 when these bytes exhaust the unit.
struct UnitFetcher {
  using Fn = StatusCode (*)(void* context, const uint8_t** data, uint16_t* count, uint16_t* unitEnded);
  Fn fn = nullptr;
  void* context = nullptr;
};

struct BitReader {
  // Look-ahead bits, the next one in bit 63. `bits` counts the valid ones;
  // at least 32 are kept between blocks. After the data stopped, `padBits` of
  // them are zeros that no byte supplied.
  uint64_t buffer = 0;
  int32_t bits = 0;
  int32_t padBits = 0;
  const uint8_t* readPos = nullptr;
  const uint8_t* dataEnd = nullptr;
  uint16_t unitEnded = 0;
  uint16_t stopped = 0;    // no more bytes are loaded
  uint16_t markerMet = 0;  // stopped at a marker; readPos rests on its code byte
  UnitFetcher fetcher;
};

// Real bits still ahead of the marker (or of the end of the data).
inline int32_t BitsBeforeStop(const BitReader& r) {
  int32_t real = r.bits - r.padBits;
  return real > 0 ? real : 0;
}

// The marker flag as the decoder sees it: a marker lies within the 32 bits of
// look-ahead. Valid after EnsureLookahead.
inline bool MarkerFlag(const BitReader& r) { return r.markerMet && BitsBeforeStop(r) <= 32; }

// Loads bytes until more than 56 bits are buffered or the data stopped.
StatusCode FillBits(BitReader& r);

// Makes sure the marker flag reflects the 32 bits after the current position.
inline StatusCode EnsureLookahead(BitReader& r) { return r.bits > 32 || r.stopped ? 0 : FillBits(r); }

// Removes n (0..32) bits and keeps 32 bits of look-ahead.
StatusCode ConsumeBits(BitReader& r, int n);
// The next 32 bits, first in bit 31 (valid after a fill).
inline uint32_t Accumulator(const BitReader& r) { return uint32_t(r.buffer >> 32); }

// Scan start: fetches the unit's bytes; -62 when the unit has ended with fewer
// than 4 bytes.
StatusCode RefillInput(BitReader& r);
// Steps over markers at the read position and loads 32 bits.
StatusCode ResyncAfterMarker(BitReader& r);
// Takes the marker code byte the reader stopped on.
StatusCode ReadMarkerCode(BitReader& r, uint8_t& code);

// Bytes buffered after the read position.
inline uint32_t BufferedBytes(const BitReader& r) { return uint32_t(r.dataEnd - r.readPos); }

}  // namespace jpeg
