#include "readers/inflate.h"

#include <cstring>

namespace {

constexpr int kMaxBits = 15;
constexpr int kTableBits = 15;  // every code is looked up in one step

// A canonical Huffman code as a table indexed by the next 15 input bits
// (least significant first, as Deflate packs them): symbol and length.
struct Table {
  uint16_t entry[1 << kTableBits];  // symbol << 4 | length; 0 where no code fits
  bool Build(const uint8_t* lengths, int count) {
    int perLength[kMaxBits + 1] = {};
    for (int i = 0; i < count; ++i) ++perLength[lengths[i]];
    perLength[0] = 0;
    int code = 0, next[kMaxBits + 1] = {};
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = (left << 1) - perLength[len];
      if (left < 0) return false;  // more codes than the lengths allow
      code = (code + perLength[len - 1]) << 1;
      next[len] = code;
    }
    std::memset(entry, 0, sizeof entry);
    for (int s = 0; s < count; ++s) {
      const int len = lengths[s];
      if (!len) continue;
      int c = next[len]++, reversed = 0;
      for (int i = 0; i < len; ++i) reversed |= ((c >> i) & 1) << (len - 1 - i);
      for (int at = reversed; at < (1 << kTableBits); at += 1 << len) entry[at] = uint16_t(s << 4 | len);
    }
    return true;
  }
};

struct Bits {
  const uint8_t* p;
  const uint8_t* end;
  uint64_t buffer = 0;
  int count = 0;
  int past = 0;  // zero bytes put in after the end of the data

  void Fill() {
    while (count <= 56) {
      uint64_t byte = 0;
      if (p < end) byte = *p++;
      else ++past;
      buffer |= byte << count;
      count += 8;
    }
  }
  // Some of the zeros after the end were taken: the data ended early.
  bool Overrun() const { return count < 8 * past; }
  uint32_t Peek(int n) {
    if (count < n) Fill();
    return uint32_t(buffer & ((uint64_t(1) << n) - 1));
  }
  void Drop(int n) {
    buffer >>= n;
    count -= n;
  }
  uint32_t Take(int n) {
    const uint32_t v = Peek(n);
    Drop(n);
    return v;
  }
};

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Inflater {
  Bits bits;
  uint8_t* out;
  size_t capacity, at = 0;
  Table lit, dist;

  int Decode(const Table& t) {
    const uint16_t e = t.entry[bits.Peek(kTableBits)];
    if (!(e & 15)) return -1;
    bits.Drop(e & 15);
    return e >> 4;
  }

  // 1: go on; 0: the output is full; -1: broken.
  int Codes() {
    for (;;) {
      if (bits.Overrun()) return -1;
      const int sym = Decode(lit);
      if (sym < 0) return -1;
      if (sym < 256) {
        if (at == capacity) return 0;
        out[at++] = uint8_t(sym);
        continue;
      }
      if (sym == 256) return 1;
      const int li = sym - 257;
      if (li >= 29) return -1;
      const uint32_t length = kLengthBase[li] + bits.Take(kLengthExtra[li]);
      const int di = Decode(dist);
      if (di < 0 || di >= 30) return -1;
      const uint32_t distance = kDistBase[di] + bits.Take(kDistExtra[di]);
      if (distance > at) return -1;
      for (uint32_t i = 0; i < length; ++i) {
        if (at == capacity) return 0;
        out[at] = out[at - distance];
        ++at;
      }
    }
  }

  bool FixedTables() {
    uint8_t l[288];
    for (int i = 0; i < 144; ++i) l[i] = 8;
    for (int i = 144; i < 256; ++i) l[i] = 9;
    for (int i = 256; i < 280; ++i) l[i] = 7;
    for (int i = 280; i < 288; ++i) l[i] = 8;
    uint8_t d[30];
    std::memset(d, 5, sizeof d);
    return lit.Build(l, 288) && dist.Build(d, 30);
  }

  bool DynamicTables() {
    const int nlen = int(bits.Take(5)) + 257, ndist = int(bits.Take(5)) + 1, ncode = int(bits.Take(4)) + 4;
    if (nlen > 286 || ndist > 30) return false;
    uint8_t codeLengths[19] = {};
    for (int i = 0; i < ncode; ++i) codeLengths[kCodeLengthOrder[i]] = uint8_t(bits.Take(3));
    if (!lit.Build(codeLengths, 19)) return false;
    uint8_t lengths[286 + 30] = {};
    for (int i = 0; i < nlen + ndist;) {
      const int sym = Decode(lit);
      if (sym < 0 || bits.Overrun()) return false;
      if (sym < 16) {
        lengths[i++] = uint8_t(sym);
        continue;
      }
      int repeat = 0;
      uint8_t value = 0;
      if (sym == 16) {
        if (i == 0) return false;
        value = lengths[i - 1];
        repeat = 3 + int(bits.Take(2));
      } else if (sym == 17) {
        repeat = 3 + int(bits.Take(3));
      } else {
        repeat = 11 + int(bits.Take(7));
      }
      if (i + repeat > nlen + ndist) return false;
      while (repeat--) lengths[i++] = value;
    }
    if (lengths[256] == 0) return false;  // no end of block
    return lit.Build(lengths, nlen) && dist.Build(lengths + nlen, ndist);
  }
};

uint32_t Adler32(const uint8_t* p, size_t n) {
  uint32_t a = 1, b = 0;
  while (n) {
    const size_t chunk = n < 5552 ? n : 5552;  // the most before the sums must be reduced
    for (size_t i = 0; i < chunk; ++i) {
      a += p[i];
      b += a;
    }
    a %= 65521;
    b %= 65521;
    p += chunk;
    n -= chunk;
  }
  return b << 16 | a;
}

}  // namespace

InflateResult InflateZlib(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity, size_t& produced) {
  produced = 0;
  if (inSize < 2 || (in[0] & 15) != 8 || (in[0] >> 4) > 7 || (in[0] << 8 | in[1]) % 31 != 0 || (in[1] & 0x20))
    return InflateResult::kBroken;
  static thread_local Inflater* reuse = nullptr;  // 128 KB of tables, kept per thread
  if (!reuse) reuse = new Inflater{};
  Inflater& f = *reuse;
  f.bits = Bits{in + 2, in + inSize};
  f.out = out;
  f.capacity = capacity;
  f.at = 0;
  for (bool last = false; !last;) {
    last = f.bits.Take(1);
    const uint32_t type = f.bits.Take(2);
    int r = 1;
    if (type == 0) {
      // A stored block starts at the next byte: drop the partial byte.
      f.bits.Drop(f.bits.count % 8);
      const uint32_t len = f.bits.Take(16), nlen = f.bits.Take(16);
      if (f.bits.Overrun() || (len ^ 0xFFFF) != nlen) return InflateResult::kBroken;
      for (uint32_t i = 0; i < len; ++i) {
        const uint8_t byte = uint8_t(f.bits.Take(8));
        if (f.bits.Overrun()) return InflateResult::kBroken;
        if (f.at == capacity) {
          r = 0;
          break;
        }
        out[f.at++] = byte;
      }
    } else if (type == 1) {
      if (!f.FixedTables()) return InflateResult::kBroken;
      r = f.Codes();
    } else if (type == 2) {
      if (!f.DynamicTables()) return InflateResult::kBroken;
      r = f.Codes();
    } else {
      return InflateResult::kBroken;
    }
    produced = f.at;
    if (r < 0) return InflateResult::kBroken;
    if (r == 0) return InflateResult::kFull;
  }
  // The Adler-32 of what came out, big-endian, after the last block's byte.
  f.bits.Drop(f.bits.count % 8);
  uint32_t check = 0;
  for (int i = 0; i < 4; ++i) check = check << 8 | f.bits.Take(8);
  if (f.bits.Overrun() || check != Adler32(out, f.at)) return InflateResult::kBroken;
  return InflateResult::kDone;
}
