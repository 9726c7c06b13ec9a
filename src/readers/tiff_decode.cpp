#include "readers/tiff_decode.h"

#include <algorithm>
#include <array>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/files.h"
#include "platform/memory.h"

// ---------------------------------------------------------------- bit order

namespace {

constexpr std::array<uint8_t, 256> MakeReversedBytes() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80 >> b;
    t[size_t(i)] = uint8_t(r);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kReversedBytes = MakeReversedBytes();

}  // namespace

void ReverseTiffBits(uint8_t* data, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) data[i] = kReversedBytes[data[i]];
}

// ---------------------------------------------------------------- byte input

StatusCode OpenTiffByteInput(TiffByteInput& input, int16_t file, bool reverseBits) {
  input = TiffByteInput{};
  input.file = file;
  input.reverseBits = reverseBits;
  for (uint32_t size = 32768; size >= 512; size /= 2) {
    input.buffer = static_cast<uint8_t*>(platform::FarAlloc(size));
    if (input.buffer) {
      input.size = size;
      input.owned = true;
      return STATUS_OK;
    }
  }
  return STATUS_NO_MEMORY;
}

void CloseTiffByteInput(TiffByteInput& input) {
  if (input.owned) platform::FarFree(input.buffer);
  input = TiffByteInput{};
}

void MemoryTiffByteInput(TiffByteInput& input, const uint8_t* data, uint32_t count) {
  input = TiffByteInput{};
  // Memory input is only ever read.
  input.buffer = const_cast<uint8_t*>(data);
  input.size = input.fill = count;
}

bool SeekTiffByteInput(TiffByteInput& input, uint32_t offset) {
  input.fill = input.position = 0;
  input.ended = false;
  if (input.file < 0 || offset > 0x7FFFFFFFu) return false;
  return platform::FileSeek(input.file, int32_t(offset), 0) == int32_t(offset);
}

static bool Refill(TiffByteInput& input) {
  if (input.ended || input.file < 0) {
    input.ended = true;
    return false;
  }
  input.fill = platform::FileRead(input.file, input.buffer, input.size);
  input.position = 0;
  if (input.fill == 0) {
    input.ended = true;
    return false;
  }
  if (input.reverseBits) ReverseTiffBits(input.buffer, input.fill);
  return true;
}

// The next byte, or -1 once the input has ended.
static inline int NextByte(TiffByteInput& input) {
  if (input.position >= input.fill && !Refill(input)) return -1;
  return input.buffer[input.position++];
}

uint32_t ReadTiffBytes(TiffByteInput& input, uint8_t* destination, uint32_t count) {
  uint32_t got = 0;
  while (got < count) {
    if (input.position >= input.fill && destination && count - got >= input.size && input.file >= 0 &&
        !input.ended) {
      // A large read with nothing buffered goes straight to its destination.
      const uint32_t want = count - got;
      const uint32_t n = platform::FileRead(input.file, destination + got, want);
      if (input.reverseBits) ReverseTiffBits(destination + got, n);
      got += n;
      if (n < want) input.ended = true;
      break;
    }
    if (input.position >= input.fill && !Refill(input)) break;
    uint32_t take = std::min(count - got, input.fill - input.position);
    if (destination) std::memcpy(destination + got, input.buffer + input.position, take);
    input.position += take;
    got += take;
  }
  return got;
}

uint32_t PeekTiffBytes(TiffByteInput& input, const uint8_t** data) {
  if (input.position >= input.fill && !Refill(input)) return 0;
  *data = input.buffer + input.position;
  return input.fill - input.position;
}

// ---------------------------------------------------------------- PackBits

uint32_t DecodePackBitsRow(uint8_t* destination, TiffByteInput& input, uint32_t rowLength) {
  uint32_t consumed = 0, written = 0;
  while (written < rowLength) {
    int c = NextByte(input);
    if (c < 0) break;
    ++consumed;
    if (c < 128) {
      // A literal cut at the row's end still consumes all its bytes.
      uint32_t count = uint32_t(c) + 1, fit = std::min(count, rowLength - written);
      uint32_t got = ReadTiffBytes(input, destination + written, fit);
      written += got;
      consumed += got;
      if (got < fit) break;
      consumed += ReadTiffBytes(input, nullptr, count - fit);
    } else if (c > 128) {
      int v = NextByte(input);
      if (v < 0) break;
      ++consumed;
      uint32_t count = std::min(uint32_t(257 - c), rowLength - written);
      std::memset(destination + written, v, count);
      written += count;
    }
  }
  // What the input no longer has reads as 0.
  if (written < rowLength) std::memset(destination + written, 0, rowLength - written);
  return consumed;
}

// ---------------------------------------------------------------- LZW

StatusCode StartTiffLzw(TiffLzwState& state, uint32_t outputSize) {
  StopTiffLzw(state);
  if (outputSize > 0x7FFFFFFEu) return STATUS_NO_MEMORY;
  state.table = static_cast<TiffLzwEntry*>(platform::FarAlloc(kTiffLzwTableSize * sizeof(TiffLzwEntry)));
  state.codeCapacity = outputSize + 1;
  state.codes = static_cast<uint16_t*>(platform::FarAlloc(state.codeCapacity * 2u));
  if (!state.table || !state.codes) {
    StopTiffLzw(state);
    return STATUS_NO_MEMORY;
  }
  for (uint16_t i = 0; i < kTiffLzwTableSize; ++i) state.table[i] = TiffLzwEntry{0, 1, uint8_t(i), 0};
  return STATUS_OK;
}

void StopTiffLzw(TiffLzwState& state) {
  platform::FarFree(state.table);
  platform::FarFree(state.codes);
  state = TiffLzwState{};
}

// Unpacks the strip's codes up to the end code, the end of the input or the
// end of the code array; returns their count.
static uint32_t UnpackLzwCodes(const TiffLzwState& state, const uint8_t* input, uint32_t inputLength) {
  uint16_t* codes = state.codes;
  const uint32_t capacity = state.codeCapacity;
  uint32_t n = 0, pos = 0, acc = 0;
  unsigned bits = 0, width = 9, counter = kTiffLzwFirst;
  while (n < capacity) {
    while (bits < width) {
      if (pos >= inputLength) return n;
      acc = (acc << 8) | input[pos++];
      bits += 8;
    }
    bits -= width;
    const uint16_t code = uint16_t((acc >> bits) & ((1u << width) - 1));
    codes[n++] = code;
    if (code == kTiffLzwEnd) return n;
    if (code == kTiffLzwClear) {
      width = 9;
      counter = kTiffLzwFirst;
      continue;
    }
    // The counter runs one ahead of the table's next entry, so the width
    // grows when that entry reaches 511, 1023 and 2047; 12 bits is the most.
    if (counter < kTiffLzwTableSize) {
      ++counter;
      if (counter == 512 || counter == 1024 || counter == 2048) ++width;
    }
  }
  return n;
}

// Copies `length` bytes from earlier output at `from` to `out` (from +
// length <= out). Eight bytes at a time while the capacity leaves room for
// the overshoot, which later output overwrites.
static inline void CopyEarlier(uint8_t* output, uint32_t from, uint32_t out, uint32_t length, uint32_t capacity) {
  if (out + length + 8 <= capacity) {
    for (uint32_t i = 0; i < length; i += 8) {
      uint64_t v;
      std::memcpy(&v, output + from + i, 8);
      std::memcpy(output + out + i, &v, 8);
    }
  } else {
    const uint32_t n = std::min(length, capacity - out);
    for (uint32_t i = 0; i < n; ++i) output[out + i] = output[from + i];
  }
}

// On a cache line of its own: the time of the loop below moved by a tenth
// with where the linker happened to place it.
#if defined(__x86_64__)
#define TIFF_LZW_PLACED __attribute__((aligned(64)))
#else
#define TIFF_LZW_PLACED
#endif
TIFF_LZW_PLACED int16_t DecodeTiffLzwStrip(TiffLzwState& state, const uint8_t* input, uint32_t inputLength,
                                           uint8_t* output, uint32_t outputCapacity, uint32_t* written) {
  if (written) *written = 0;
  if (!state.table || !state.codes || outputCapacity == 0) return 0;
  const uint32_t n = UnpackLzwCodes(state, input, inputLength);
  const uint16_t* codes = state.codes;
  if (n == 0 || codes[0] != kTiffLzwClear) return 0;

  TiffLzwEntry* table = state.table;
  uint32_t out = 0;
  uint32_t next = kTiffLzwFirst;
  bool havePrevious = false;
  // The previous code's string: where it stands, its length, its first character.
  uint32_t prevAt = 0, prevLength = 0;
  uint8_t prevFirst = 0;
  int16_t result = 0;
  for (uint32_t i = 1; i < n; ++i) {
    const uint16_t code = codes[i];
    if (code == kTiffLzwEnd) {
      result = 1;
      break;
    }
    if (code == kTiffLzwClear) {
      next = kTiffLzwFirst;
      havePrevious = false;
      continue;
    }
    const uint32_t at = out;
    uint32_t length;
    uint8_t first;
    if (code < 256) {
      first = uint8_t(code);
      length = 1;
      output[out] = first;
    } else if (!havePrevious) {
      break;  // after a clear only single characters are known
    } else if (code < next) {
      const TiffLzwEntry& e = table[code];
      first = e.first;
      length = e.length;
      CopyEarlier(output, e.position, out, length, outputCapacity);
    } else if (code == next) {
      // The previous string and its own first character.
      first = prevFirst;
      length = prevLength + 1;
      CopyEarlier(output, prevAt, out, prevLength, outputCapacity);
      if (out + prevLength < outputCapacity) output[out + prevLength] = prevFirst;
    } else {
      break;  // a code the table does not hold yet
    }
    out = std::min(out + length, outputCapacity);
    if (havePrevious) {
      if (next >= kTiffLzwTableSize) break;  // no room for the new entry
      // The previous string and this one's first character stand together.
      table[next++] = TiffLzwEntry{prevAt, uint16_t(prevLength + 1), prevFirst, 0};
    }
    havePrevious = true;
    prevAt = at;
    prevLength = length;
    prevFirst = first;
    if (out >= outputCapacity) {
      result = 1;
      break;
    }
  }
  if (written) *written = out;
  return result;
}

// The window holds the longest string and the 8 bytes a copy may run past
// it behind the write point: at least this much room is kept.
constexpr uint32_t kLzwRoom = kTiffLzwTableSize + 16;

StatusCode OpenTiffLzwStream(TiffLzwStream& stream) {
  const uint32_t wanted = std::clamp<uint32_t>(stream.windowSize, 2 * kLzwRoom, kTiffLzwWindow);
  CloseTiffLzwStream(stream);
  stream.table = static_cast<TiffLzwLink*>(platform::FarAlloc(kTiffLzwTableSize * sizeof(TiffLzwLink)));
  if (!stream.table) return STATUS_NO_MEMORY;
  for (uint16_t i = 0; i < 256; ++i) stream.table[i] = TiffLzwLink{-1, uint8_t(i), uint8_t(i), 1};
  // A smaller window where memory is short: strings slide out sooner.
  stream.places = static_cast<uint16_t*>(platform::FarAlloc(kTiffLzwTableSize * sizeof(uint16_t)));
  for (uint32_t size = wanted; stream.places; size /= 2) {
    size = std::max(size, 2 * kLzwRoom);
    stream.window = static_cast<uint8_t*>(platform::FarAlloc(size));
    stream.windowSize = size;
    if (stream.window || size == 2 * kLzwRoom) break;
  }
  if (!stream.window) {
    platform::FarFree(stream.places);
    stream.places = nullptr;
    stream.windowSize = kLzwRoom;
    stream.window = static_cast<uint8_t*>(platform::FarAlloc(kLzwRoom));
  }
  if (!stream.window) {
    CloseTiffLzwStream(stream);
    return STATUS_NO_MEMORY;
  }
  return STATUS_OK;
}

void CloseTiffLzwStream(TiffLzwStream& stream) {
  platform::FarFree(stream.table);
  platform::FarFree(stream.places);
  platform::FarFree(stream.window);
  stream = TiffLzwStream{};
}

void StartTiffLzwStrip(TiffLzwStream& stream, TiffByteInput& input, uint32_t stripBytes) {
  stream.input = &input;
  stream.bytesLeft = stripBytes;
  stream.acc = 0;
  stream.bits = 0;
  stream.width = 9;
  stream.counter = kTiffLzwFirst;
  stream.next = kTiffLzwFirst;
  stream.prev = -1;
  stream.readAt = stream.writeAt = 0;
  stream.prevAt = stream.prevLength = 0;
  stream.prevFirst = 0;
  stream.started = stream.finished = stream.damaged = false;
}

namespace {

// Moves the window's last half to its start, so that a string of any length
// fits behind the write point; table entries whose strings were dropped are
// marked to be spelled from their links.
void SlideLzwWindow(TiffLzwStream& s) {
  if (!s.places) {
    s.readAt = s.writeAt = 0;  // everything was given out; nothing refers back
    return;
  }
  const uint32_t keep = s.windowSize / 2;
  if (s.writeAt <= keep) return;
  const uint32_t shift = s.writeAt - keep;
  std::memmove(s.window, s.window + shift, keep);
  for (uint32_t i = kTiffLzwFirst; i < s.next; ++i) {
    uint16_t& at = s.places[i];
    at = at != kTiffLzwGone && at >= shift ? uint16_t(at - shift) : kTiffLzwGone;
  }
  s.readAt -= std::min(s.readAt, shift);
  s.writeAt = keep;
  s.prevAt -= shift;  // the previous string is never longer than what is kept
}

// Expands codes into the window until it has no room for another string or
// the strip ends (`finished` then set, `damaged` where it ended badly).
void FillLzwWindow(TiffLzwStream& s) {
  if (s.writeAt + kLzwRoom > s.windowSize) SlideLzwWindow(s);
  TiffByteInput& in = *s.input;
  // The input's buffered bytes of this strip, taken through a local pointer.
  const uint8_t* p = nullptr;
  const uint8_t* end = nullptr;
  uint32_t taken = 0;  // bytes read through `p` not yet taken from the input
  uint64_t acc = s.acc;
  unsigned bits = s.bits;
  uint8_t* const w = s.window;
  TiffLzwLink* const t = s.table;
  uint16_t* const places = s.places;
  uint32_t at = s.writeAt;
  bool codeRead = false;  // the last code came whole from the bits
  for (;;) {
    if (at + kLzwRoom > s.windowSize) break;
    // The next code, with the widths of the strip decoder.
    while (bits < s.width) {
      if (p == end) {
        // Bytes read so far leave the input; a fresh look at what it holds.
        TakeTiffBytes(in, taken);
        s.bytesLeft -= taken;
        taken = 0;
        const uint8_t* data = nullptr;
        uint32_t have = s.bytesLeft ? PeekTiffBytes(in, &data) : 0;
        have = std::min(have, s.bytesLeft);
        if (have == 0) {
          p = end = nullptr;
          break;
        }
        p = data;
        end = data + have;
      }
      // Whole bytes while the accumulator has room for them.
      while (p != end && bits <= 56) {
        const uint32_t b = *p++;
        ++taken;
        if (s.oldStyle) acc |= uint64_t(b) << bits;
        else acc = (acc << 8) | b;
        bits += 8;
      }
    }
    if (bits < s.width) {
      s.damaged = true;  // no end code
      s.finished = true;
      codeRead = false;
      break;
    }
    uint32_t code;
    bits -= s.width;
    if (s.oldStyle) {
      code = uint32_t(acc & ((1u << s.width) - 1));
      acc >>= s.width;
    } else {
      code = uint32_t((acc >> bits) & ((1u << s.width) - 1));
    }
    codeRead = true;
    if (code == kTiffLzwClear) {
      s.width = 9;
      s.counter = kTiffLzwFirst;
    } else if (code != kTiffLzwEnd && s.counter < kTiffLzwTableSize) {
      ++s.counter;
      const unsigned late = s.oldStyle ? 1 : 0;
      if (s.counter == 512 + late || s.counter == 1024 + late || s.counter == 2048 + late) ++s.width;
    }

    if (!s.started) {
      s.started = true;
      if (code != kTiffLzwClear) {
        s.damaged = s.finished = true;
        break;
      }
      continue;
    }
    if (code == kTiffLzwEnd) {
      s.finished = true;
      break;
    }
    if (code == kTiffLzwClear) {
      s.next = kTiffLzwFirst;
      s.prev = -1;
      continue;
    }
    uint32_t length;
    uint8_t first;
    if (code < 256) {
      first = uint8_t(code);
      length = 1;
      w[at] = first;
    } else if (s.prev < 0) {
      s.damaged = s.finished = true;  // after a clear only single characters are known
      break;
    } else if (code < s.next) {
      const TiffLzwLink& e = t[code];
      first = e.first;
      length = e.length;
      if (places && places[code] != kTiffLzwGone) {
        // One copy from earlier output, 8 bytes at a time (the room behind
        // the write point takes the overshoot, which later output overwrites).
        const uint8_t* from = w + places[code];
        for (uint32_t i = 0; i < length; i += 8) {
          uint64_t v;
          std::memcpy(&v, from + i, 8);
          std::memcpy(w + at + i, &v, 8);
        }
      } else {
        uint32_t c = code;
        for (uint32_t j = length; j-- > 0; c = uint32_t(t[c].prefix)) w[at + j] = t[c].last;
      }
    } else if (code == s.next) {
      // The previous string and its own first character.
      first = s.prevFirst;
      length = s.prevLength + 1;
      if (places) {
        const uint8_t* from = w + s.prevAt;
        for (uint32_t i = 0; i < s.prevLength; i += 8) {
          uint64_t v;
          std::memcpy(&v, from + i, 8);
          std::memcpy(w + at + i, &v, 8);
        }
      } else {
        uint32_t c = uint32_t(s.prev);
        for (uint32_t j = s.prevLength; j-- > 0; c = uint32_t(t[c].prefix)) w[at + j] = t[c].last;
      }
      w[at + s.prevLength] = first;
    } else {
      s.damaged = s.finished = true;  // a code the table does not hold yet
      break;
    }
    if (s.prev >= 0) {
      if (s.next >= kTiffLzwTableSize) {
        s.damaged = s.finished = true;  // no room for the new entry; this string still goes out
      } else {
        if (places) places[s.next] = uint16_t(s.prevAt);
        t[s.next++] = TiffLzwLink{int16_t(s.prev), first, s.prevFirst, uint16_t(s.prevLength + 1)};
      }
    }
    s.prev = int32_t(code);
    s.prevAt = at;
    s.prevLength = length;
    s.prevFirst = first;
    at += length;
    if (s.finished) break;
  }
  // What was taken from the input leaves it; whole bytes still in the
  // accumulator after a code was read count as not taken, as a reader that
  // takes bytes only when a code needs them would leave them.
  TakeTiffBytes(in, taken);
  s.bytesLeft -= taken;
  if (s.finished && codeRead) s.bytesLeft += bits / 8;
  s.acc = acc;
  s.bits = bits;
  s.writeAt = at;
}

}  // namespace

uint32_t ReadTiffLzwStream(TiffLzwStream& s, uint8_t* destination, uint32_t count) {
  uint32_t got = 0;
  while (got < count) {
    if (s.readAt < s.writeAt) {
      const uint32_t n = std::min(count - got, s.writeAt - s.readAt);
      std::memcpy(destination + got, s.window + s.readAt, n);
      s.readAt += n;
      got += n;
      continue;
    }
    if (s.finished || !s.window) break;
    FillLzwWindow(s);
  }
  return got;
}

// ---------------------------------------------------------------- predictor

void UndoPredictorScalar(const uint8_t* input, uint8_t* output, uint32_t values, uint32_t stride) {
  if (values == 0 || stride == 0) return;
  const uint32_t head = std::min(values, stride);
  for (uint32_t i = 0; i < head; ++i) output[i] = input[i];
  if (stride == 1) {
    uint8_t v = output[0];
    for (uint32_t i = 1; i < values; ++i) output[i] = v = uint8_t(v + input[i]);
  } else if (stride == 3 && values >= 3) {
    // The sums run in registers, one a channel.
    uint8_t r = output[0], g = output[1], b = output[2];
    const uint32_t whole = values - values % 3;
    for (uint32_t i = 3; i < whole; i += 3) {
      output[i] = r = uint8_t(r + input[i]);
      output[i + 1] = g = uint8_t(g + input[i + 1]);
      output[i + 2] = b = uint8_t(b + input[i + 2]);
    }
    for (uint32_t i = whole > 3 ? whole : 3; i < values; ++i) output[i] = uint8_t(output[i - 3] + input[i]);
  } else {
    for (uint32_t i = stride; i < values; ++i) output[i] = uint8_t(output[i - stride] + input[i]);
  }
}

#if defined(__x86_64__)
namespace {

// From byte `i` on, with the row's sum so far in `carry` (spread over the
// pixels of a step). The last bytes short of a vector come from a load that
// ends with the row, moved down into place.
__attribute__((target("ssse3"))) void UndoPredictorSsse3From(const uint8_t* input, uint8_t* output, uint32_t values,
                                                              uint32_t stride, uint32_t i, __m128i carry) {
  if (stride == 3) {
    // Four pixels (12 bytes) a step, stored as 8 and 4 bytes: a store over
    // the next step's load would stall it when rows are undone in place.
    const __m128i spread = _mm_setr_epi8(9, 10, 11, 9, 10, 11, 9, 10, 11, 9, 10, 11, -128, -128, -128, -128);
    for (; i + 16 <= values; i += 12) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i));
      __m128i s = _mm_add_epi8(v, _mm_slli_si128(v, 3));
      s = _mm_add_epi8(s, _mm_slli_si128(s, 6));
      const __m128i before = carry;
      carry = _mm_add_epi8(carry, _mm_shuffle_epi8(s, spread));
      s = _mm_add_epi8(s, before);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(output + i), s);
      const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
      std::memcpy(output + i + 8, &last, 4);
    }
    // The tail's fifth pixel takes the carry too.
    carry = _mm_shuffle_epi8(carry, _mm_setr_epi8(0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, -128));
  } else {
    const __m128i spread = stride == 1   ? _mm_set1_epi8(15)
                           : stride == 2 ? _mm_setr_epi8(14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15)
                                         : _mm_setr_epi8(12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15);
    for (; i + 16 <= values; i += 16) {
      __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i));
      if (stride == 1) s = _mm_add_epi8(s, _mm_slli_si128(s, 1));
      if (stride <= 2) s = _mm_add_epi8(s, _mm_slli_si128(s, 2));
      s = _mm_add_epi8(s, _mm_slli_si128(s, 4));
      s = _mm_add_epi8(s, _mm_slli_si128(s, 8));
      const __m128i before = carry;
      carry = _mm_add_epi8(carry, _mm_shuffle_epi8(s, spread));
      s = _mm_add_epi8(s, before);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i), s);
    }
  }
  const uint32_t rest = values - i;  // fewer than 16; the row holds at least 16
  if (rest == 0) return;
  const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i wanted = _mm_cmpgt_epi8(_mm_set1_epi8(char(rest)), lanes);
  const __m128i down = _mm_or_si128(_mm_add_epi8(lanes, _mm_set1_epi8(char(16 - rest))),
                                    _mm_andnot_si128(wanted, _mm_set1_epi8(char(0x80))));
  __m128i s = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + values - 16)), down);
  if (stride == 3) {
    s = _mm_add_epi8(s, _mm_slli_si128(s, 3));
    s = _mm_add_epi8(s, _mm_slli_si128(s, 6));
    s = _mm_add_epi8(s, _mm_slli_si128(s, 12));
  } else {
    if (stride == 1) s = _mm_add_epi8(s, _mm_slli_si128(s, 1));
    if (stride <= 2) s = _mm_add_epi8(s, _mm_slli_si128(s, 2));
    s = _mm_add_epi8(s, _mm_slli_si128(s, 4));
    s = _mm_add_epi8(s, _mm_slli_si128(s, 8));
  }
  alignas(16) uint8_t tail[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(tail), _mm_add_epi8(s, carry));
  std::memcpy(output + i, tail, rest);
}

// A prefix sum by doubling shifts within each step's pixels; the row's sum
// so far (the carry, the same for every pixel) is added to them. The carry
// grows by the step's own last pixel spread over the pixels, so only one add
// lies on the chain from step to step.
__attribute__((target("ssse3"))) void UndoPredictorSsse3(const uint8_t* input, uint8_t* output, uint32_t values,
                                                          uint32_t stride) {
  if (values < 16 || stride == 0 || stride > 4) return UndoPredictorScalar(input, output, values, stride);
  UndoPredictorSsse3From(input, output, values, stride, 0, _mm_setzero_si128());
}

// Twice the step in the two halves of a 256-bit register (AVX2 shifts and
// shuffles stay within halves): each half summed as above, then the low
// half's last pixel added to the high half, and the carry to both.
__attribute__((target("avx2"))) void UndoPredictorAvx2(const uint8_t* input, uint8_t* output, uint32_t values,
                                                        uint32_t stride) {
  if (stride != 1 && stride != 3) return UndoPredictorSsse3(input, output, values, stride);
  const uint32_t half = stride == 3 ? 12 : 16, step = 2 * half;
  const __m256i spread = stride == 3 ? _mm256_setr_epi8(9, 10, 11, 9, 10, 11, 9, 10, 11, 9, 10, 11, -128, -128, -128, -128,
                                                        9, 10, 11, 9, 10, 11, 9, 10, 11, 9, 10, 11, -128, -128, -128, -128)
                                     : _mm256_set1_epi8(15);
  __m256i carry = _mm256_setzero_si256();
  uint32_t i = 0;
  for (; i + half + 16 <= values; i += step) {
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i + half)), 1);
    __m256i s;
    if (stride == 3) {
      s = _mm256_add_epi8(v, _mm256_slli_si256(v, 3));
      s = _mm256_add_epi8(s, _mm256_slli_si256(s, 6));
    } else {
      s = _mm256_add_epi8(v, _mm256_slli_si256(v, 1));
      s = _mm256_add_epi8(s, _mm256_slli_si256(s, 2));
      s = _mm256_add_epi8(s, _mm256_slli_si256(s, 4));
      s = _mm256_add_epi8(s, _mm256_slli_si256(s, 8));
    }
    const __m256i last = _mm256_shuffle_epi8(s, spread);            // each half's last pixel, spread
    const __m256i low = _mm256_permute2x128_si256(last, last, 0x08);  // the low half's, in the high half
    const __m256i both = _mm256_add_epi8(last, low);                 // high half: the whole step's sum
    s = _mm256_add_epi8(_mm256_add_epi8(s, low), carry);
    carry = _mm256_add_epi8(carry, _mm256_permute2x128_si256(both, both, 0x11));
    const __m128i a = _mm256_castsi256_si128(s), b = _mm256_extracti128_si256(s, 1);
    if (stride == 3) {
      // 12 bytes of each half, stored so that no store covers a later load.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(output + i), a);
      const int32_t a2 = _mm_cvtsi128_si32(_mm_srli_si128(a, 8));
      std::memcpy(output + i + 8, &a2, 4);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(output + i + 12), b);
      const int32_t b2 = _mm_cvtsi128_si32(_mm_srli_si128(b, 8));
      std::memcpy(output + i + 20, &b2, 4);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i + 16), b);
    }
  }
  if (i == 0) return UndoPredictorSsse3(input, output, values, stride);
  UndoPredictorSsse3From(input, output, values, stride, i, _mm256_castsi256_si128(carry));
}

}  // namespace
#endif

void UndoPredictorAt(int level, const uint8_t* input, uint8_t* output, uint32_t values, uint32_t stride) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2"), ssse3 = __builtin_cpu_supports("ssse3");
  if (level >= 2 && avx2) return UndoPredictorAvx2(input, output, values, stride);
  if (level >= 1 && ssse3) return UndoPredictorSsse3(input, output, values, stride);
#endif
  (void)level;
  UndoPredictorScalar(input, output, values, stride);
}

void UndoPredictor(const uint8_t* input, uint8_t* output, uint32_t values, uint32_t stride) {
  UndoPredictorAt(2, input, output, values, stride);
}

void UndoPredictor8(uint32_t width, const uint8_t* input, uint8_t* output) { UndoPredictor(input, output, width, 1); }

void UndoPredictor24(uint32_t width, const uint8_t* input, uint8_t* output) {
  UndoPredictor(input, output, 3 * width, 3);
}

// ---------------------------------------------------------------- Modified Huffman

namespace {

// ITU-T T.4 code words by index: terminating runs 0..63, make-up runs of
// 64..1728, then the extended make-up runs of 1792..2560 both colours share.
constexpr const char* kWhiteCodes[kFaxCodeCount] = {
    // terminating 0..63
    "00110101", "000111", "0111", "1000", "1011", "1100", "1110", "1111",
    "10011", "10100", "00111", "01000", "001000", "000011", "110100", "110101",
    "101010", "101011", "0100111", "0001100", "0001000", "0010111", "0000011", "0000100",
    "0101000", "0101011", "0010011", "0100100", "0011000", "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
    // make-up 64..1728
    "11011", "10010", "010111", "0110111", "00110110", "00110111", "01100100", "01100101",
    "01101000", "01100111", "011001100", "011001101", "011010010", "011010011", "011010100", "011010101",
    "011010110", "011010111", "011011000", "011011001", "011011010", "011011011", "010011000", "010011001",
    "010011010", "011000", "010011011",
    // extended make-up 1792..2560
    "00000001000", "00000001100", "00000001101", "000000010010", "000000010011", "000000010100",
    "000000010101", "000000010110", "000000010111", "000000011100", "000000011101", "000000011110",
    "000000011111"};

constexpr const char* kBlackCodes[kFaxCodeCount] = {
    // terminating 0..63
    "0000110111", "010", "11", "10", "011", "0011", "0010", "00011",
    "000101", "000100", "0000100", "0000101", "0000111", "00000100", "00000111", "000011000",
    "0000010111", "0000011000", "0000001000", "00001100111", "00001101000", "00001101100", "00000110111",
    "00000101000", "00000010111", "00000011000", "000011001010", "000011001011", "000011001100",
    "000011001101", "000001101000", "000001101001", "000001101010", "000001101011", "000011010010",
    "000011010011", "000011010100", "000011010101", "000011010110", "000011010111", "000001101100",
    "000001101101", "000011011010", "000011011011", "000001010100", "000001010101", "000001010110",
    "000001010111", "000001100100", "000001100101", "000001010010", "000001010011", "000000100100",
    "000000110111", "000000111000", "000000100111", "000000101000", "000001011000", "000001011001",
    "000000101011", "000000101100", "000001011010", "000001100110", "000001100111",
    // make-up 64..1728
    "0000001111", "000011001000", "000011001001", "000001011011", "000000110011", "000000110100",
    "000000110101", "0000001101100", "0000001101101", "0000001001010", "0000001001011", "0000001001100",
    "0000001001101", "0000001110010", "0000001110011", "0000001110100", "0000001110101", "0000001110110",
    "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101",
    // extended make-up 1792..2560
    "00000001000", "00000001100", "00000001101", "000000010010", "000000010011", "000000010100",
    "000000010101", "000000010110", "000000010111", "000000011100", "000000011101", "000000011110",
    "000000011111"};

struct FaxCode {
  uint16_t bits;
  uint8_t length;
};

constexpr std::array<FaxCode, kFaxCodeCount> Parse(const char* const* words) {
  std::array<FaxCode, kFaxCodeCount> t{};
  for (int i = 0; i < kFaxCodeCount; ++i) {
    uint16_t bits = 0;
    uint8_t length = 0;
    for (const char* p = words[i]; *p; ++p, ++length) bits = uint16_t((bits << 1) | (*p == '1'));
    t[size_t(i)] = FaxCode{bits, length};
  }
  return t;
}
constexpr std::array<FaxCode, kFaxCodeCount> kFaxCodes[2] = {Parse(kWhiteCodes), Parse(kBlackCodes)};

void FillFaxLookup(uint8_t* lookup, const std::array<FaxCode, kFaxCodeCount>& codes) {
  std::memset(lookup, kFaxInvalid, kFaxLookupSize);
  for (uint8_t i = 0; i < kFaxCodeCount; ++i) {
    const unsigned spare = 13u - codes[i].length;
    const unsigned start = unsigned(codes[i].bits) << spare;
    std::memset(lookup + start, i, size_t(1) << spare);
  }
}

// Sets `count` bits from bit `start` of the row, MSB first.
void SetBlackBits(uint8_t* row, uint32_t start, uint32_t count) {
  uint32_t end = start + count;
  while (start < end && (start & 7)) {
    row[start >> 3] |= uint8_t(0x80 >> (start & 7));
    ++start;
  }
  if (end - start >= 8) {
    std::memset(row + (start >> 3), 0xFF, (end - start) >> 3);
    start += (end - start) & ~7u;
  }
  while (start < end) {
    row[start >> 3] |= uint8_t(0x80 >> (start & 7));
    ++start;
  }
}

}  // namespace

uint8_t FaxCodeLength(int colour, uint8_t index) {
  return index < kFaxCodeCount ? kFaxCodes[colour != 0][index].length : 0;
}

uint16_t FaxCodeBits(int colour, uint8_t index) {
  return index < kFaxCodeCount ? kFaxCodes[colour != 0][index].bits : 0;
}

StatusCode StartModifiedHuffman(TiffFaxState& state) {
  StopModifiedHuffman(state);
  state.white = static_cast<uint8_t*>(platform::FarAlloc(kFaxLookupSize));
  state.black = static_cast<uint8_t*>(platform::FarAlloc(kFaxLookupSize));
  if (!state.white || !state.black) {
    StopModifiedHuffman(state);
    return STATUS_NO_MEMORY;
  }
  FillFaxLookup(state.white, kFaxCodes[0]);
  FillFaxLookup(state.black, kFaxCodes[1]);
  return STATUS_OK;
}

void StopModifiedHuffman(TiffFaxState& state) {
  platform::FarFree(state.white);
  platform::FarFree(state.black);
  state = TiffFaxState{};
}

int16_t DecodeModifiedHuffmanRows(const TiffFaxState& state, const uint8_t* input, uint32_t inputLength,
                                  uint8_t* output, uint32_t rowCount, uint32_t width, uint32_t rowLength,
                                  uint32_t* rowsDecoded, uint32_t* bytesUsed) {
  if (rowsDecoded) *rowsDecoded = 0;
  if (bytesUsed) *bytesUsed = 0;
  if (!state.white || !state.black) return 0;
  const uint8_t* lookup[2] = {state.white, state.black};
  const uint64_t totalBits = uint64_t(inputLength) * 8;
  uint64_t bit = 0;
  for (uint32_t r = 0; r < rowCount; ++r) {
    uint8_t* row = output + uint64_t(r) * rowLength;
    std::memset(row, 0, rowLength);
    int colour = 0;
    uint32_t x = 0, pending = 0;
    while (x < width) {
      if (bit >= totalBits) return 0;
      // The next 13 bits; bits past the input read as 0 (no code is all zeros).
      const uint64_t byte = bit >> 3;
      uint32_t window = uint32_t(input[byte]) << 16;
      if (byte + 1 < inputLength) window |= uint32_t(input[byte + 1]) << 8;
      if (byte + 2 < inputLength) window |= input[byte + 2];
      const uint32_t peek = (window >> (11 - (bit & 7))) & 0x1FFF;
      const uint8_t index = lookup[colour][peek];
      if (index == kFaxInvalid) return 0;
      bit += kFaxCodes[colour][index].length;
      if (index >= 64) {
        pending = std::min<uint32_t>(pending + uint32_t(index - 63) * 64, 1u << 30);
        continue;
      }
      // A run past the row's end is cut there.
      const uint32_t run = std::min<uint32_t>(pending + index, width - x);
      pending = 0;
      if (colour) SetBlackBits(row, x, run);
      x += run;
      colour ^= 1;
    }
    bit = (bit + 7) & ~uint64_t(7);
    if (rowsDecoded) *rowsDecoded = r + 1;
    if (bytesUsed) *bytesUsed = uint32_t(std::min<uint64_t>(bit >> 3, inputLength));
  }
  return 1;
}
