#include "jpeg/stages/huffman.h"

#include <cstdlib>
#include <cstring>

#include "platform/memory.h"

namespace jpeg {

namespace {

// The fastAc entry of the `bits`-bit window w in a table with first level L.
int32_t ShortCode(const uint16_t* table, int L, uint32_t w, int bits) {
  const int subBits = 16 - L;
  const uint32_t window = w << (16 - bits);
  uint16_t e = table[window >> subBits];
  if (e & 0x8000) e = table[(1u << L) + uint32_t(e & 0x7FFF) * (1u << subBits) + (window & ((1u << subBits) - 1))];
  const int n = e >> 8, rs = e & 0xFF, size = rs & 15;
  if (n == 0 || n > bits) return 0;
  if (rs == 0) return (kFastAcEnd << 8) | n;
  if (size == 0 || n + size > bits) return 0;
  const uint32_t raw = (w >> (bits - n - size)) & ((1u << size) - 1);
  const int32_t value = raw < (1u << (size - 1)) ? int32_t(raw) - (1 << size) + 1 : int32_t(raw);
  return int32_t(uint32_t(value) << 16) | ((rs >> 4) << 8) | (n + size);
}

// The fastDc entry of the kFastDcBits-bit window w in a DC table.
int16_t FastDcEntry(const uint16_t* table, int L, uint32_t w) {
  const uint32_t window = w << (16 - kFastDcBits);
  const uint16_t e = table[window >> (16 - L)];  // kFastDcBits <= L: a first-level entry
  const int n = e >> 8, s = e & 0xFF;
  if (e & 0x8000 || n == 0 || n + s > kFastDcBits) return 0;
  int32_t value = 0;
  if (s) {
    const uint32_t raw = (w >> (kFastDcBits - n - s)) & ((1u << s) - 1);
    value = raw < (1u << (s - 1)) ? int32_t(raw) - (1 << s) + 1 : int32_t(raw);
  }
  return int16_t(value * 32 + n + s);
}

}  // namespace

StatusCode BuildHuffmanLookup(const uint8_t counts[16], const uint8_t* symbols, int lookahead,
                              HuffmanLookup& out) {
  out = HuffmanLookup{};
  const bool dc = lookahead == kDcLookahead;
  const StatusCode bad = dc ? STATUS_BAD_DC_TABLE : STATUS_BAD_AC_TABLE;
  const int L = lookahead;
  const int subBits = 16 - L;

  uint8_t lengths[kMaxHuffmanCodes];
  uint16_t codes[kMaxHuffmanCodes];
  int total = 0;
  for (int len = 1; len <= 16; ++len) {
    if (total + counts[len - 1] > kMaxHuffmanCodes) return bad;
    for (int i = 0; i < counts[len - 1]; ++i) lengths[total++] = uint8_t(len);
  }
  // Canonical codes; a code that no longer fits its length means the counts
  // describe no prefix code, and filling it would run off the table.
  uint32_t code = 0;
  int len = total ? lengths[0] : 0;
  for (int i = 0; i < total; ++i) {
    while (lengths[i] > len) {
      code <<= 1;
      ++len;
    }
    if (code >= (1u << len)) return bad;
    codes[i] = uint16_t(code++);
    if (dc && symbols[i] > 15) return bad;
  }

  // Distinct L-bit prefixes of the long codes, in order of first appearance.
  // Codes are ascending, so equal prefixes are adjacent.
  uint16_t prefixes[kMaxHuffmanCodes];
  int P = 0;
  for (int i = 0; i < total; ++i) {
    if (lengths[i] <= L) continue;
    uint16_t prefix = uint16_t(codes[i] >> (lengths[i] - L));
    if (P == 0 || prefixes[P - 1] != prefix) prefixes[P++] = prefix;
  }

  uint32_t entries = (1u << L) + uint32_t(P) * (1u << subBits);
  const uint32_t fastBytes = dc ? 0 : (1u << kFastAcBits) * 4;
  const uint32_t fastAt = (entries * 2 + 3) & ~3u;
  auto* table = static_cast<uint16_t*>(platform::FarAlloc(fastAt + fastBytes));
  if (!table) return STATUS_NO_MEMORY;
  std::memset(table, 0, fastAt + fastBytes);
  // The pair and fast DC tables only speed up the host's decoding: they come
  // from the host, so the machine's heap holds what it always held.
  uint32_t* pairs = nullptr;
  int16_t* fastDc = nullptr;
  if (dc)
    fastDc = static_cast<int16_t*>(std::malloc(sizeof(int16_t) << kFastDcBits));
  else
    pairs = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) << kPairAcBits));
  if (!pairs && !fastDc) {
    platform::FarFree(table);
    return STATUS_NO_MEMORY;
  }

  int k = -1;
  for (int i = 0; i < total; ++i) {
    const int n = lengths[i];
    const uint16_t entry = uint16_t((n << 8) | symbols[i]);
    if (n <= L) {
      uint32_t first = uint32_t(codes[i]) << (L - n);
      for (uint32_t j = 0; j < (1u << (L - n)); ++j) table[first + j] = entry;
    } else {
      uint16_t prefix = uint16_t(codes[i] >> (n - L));
      if (k < 0 || prefixes[k] != prefix) ++k;
      table[prefix] = uint16_t(0x8000 | k);
      uint16_t* sub = table + (1u << L) + uint32_t(k) * (1u << subBits);
      uint32_t first = (codes[i] & ((1u << (n - L)) - 1)) << (16 - n);
      for (uint32_t j = 0; j < (1u << (16 - n)); ++j) sub[first + j] = entry;
    }
  }
  out.entries = table;
  out.lookahead = uint16_t(L);
  out.subTables = uint16_t(P);
  out.bytes = entries * 2;
  if (dc) {
    out.fastDc = fastDc;
    for (uint32_t w = 0; w < (1u << kFastDcBits); ++w) out.fastDc[w] = FastDcEntry(table, L, w);
  } else {
    out.fastAc = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(table) + fastAt);
    out.pairAc = pairs;
    for (uint32_t w = 0; w < (1u << kFastAcBits); ++w) out.fastAc[w] = ShortCode(table, L, w, kFastAcBits);
    constexpr uint32_t kPairMask = (1u << kPairAcBits) - 1;
    for (uint32_t w = 0; w < (1u << kPairAcBits); ++w) {
      const int32_t first = ShortCode(table, L, w, kPairAcBits);
      const uint32_t used = uint32_t(first) & 0xFF, run = (uint32_t(first) >> 8) & 0xFF;
      uint32_t entry = 0;
      const int32_t firstValue = first >> 16;
      // Values of up to 8 bits (9 with the sign) for the first code, 6 (7)
      // for the second: longer ones come with long codes in real tables.
      if (first && firstValue >= -256 && firstValue <= 255) {
        entry = used | (run == kFastAcEnd ? kPairEnd : run) << kPairFirstRun |
                (uint32_t(firstValue) & 0x1FF) << kPairFirstValue;
        // The bits after the first code are known up to the window's end; a
        // second code is taken only if it ends within them.
        if (run != kFastAcEnd && used < kPairAcBits) {
          const int32_t second = ShortCode(table, L, (w << used) & kPairMask, kPairAcBits);
          const uint32_t more = uint32_t(second) & 0xFF, secondRun = (uint32_t(second) >> 8) & 0xFF;
          const int32_t value = second >> 16;
          if (second && more <= kPairAcBits - used && value >= -64 && value <= 63)
            entry = (entry & ~15u) | (used + more) |
                    (secondRun == kFastAcEnd ? kPairEnd : secondRun) << kPairSecondRun |
                    (uint32_t(value) & 0x7F) << kPairSecondValue;
        }
      }
      out.pairAc[w] = entry;
    }
  }
  return 0;
}

void FreeHuffmanLookup(HuffmanLookup& table) {
  platform::FarFree(table.entries);
  std::free(table.pairAc);
  std::free(table.fastDc);
  table = HuffmanLookup{};
}

}  // namespace jpeg
