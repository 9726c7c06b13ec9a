#pragma once
// Two-level Huffman decoding tables built from the 16 code counts and the
// symbol list of a DHT table.
#include <cstdint>

#include "platform/status.h"

namespace jpeg {

constexpr int kDcLookahead = 11;
constexpr int kAcLookahead = 10;
constexpr int kMaxHuffmanCodes = 256;

// One allocation from the platform heap: 2^L first-level entries, then P
// sub-tables of 2^(16-L) entries. An entry with bit 15 clear holds the code
// length in its high byte and the symbol in its low byte; a first-level entry
// with bit 15 set names sub-table (entry & 0x7FFF). Entries no code reaches
// are 0: a zero DC difference or an end of block that consumes no bits.
struct HuffmanLookup {
  uint16_t* entries = nullptr;
  uint16_t lookahead = 0;   // L
  uint16_t subTables = 0;   // P
  uint32_t bytes = 0;       // size of the two levels
  // AC tables only, in the same allocation after the two levels: for the next
  // kFastAcBits bits, a code and its value bits at once when both fit: bits
  // 0..7 the bits to consume, 8..15 the run (kFastAcEnd for end of block),
  // 16..31 the value. 0 means: take the two-level path.
  int32_t* fastAc = nullptr;
  // AC tables only, a host allocation of its own (outside the platform
  // heap): for the next kPairAcBits bits, the first short code and, when a
  // second one with a small value follows within the window, that one too
  // (see the kPair* fields). 0 means: take the two-level path.
  uint32_t* pairAc = nullptr;
  // DC tables only, a host allocation of its own: for the next kFastDcBits
  // bits, a code and its value bits at once when both fit: bits 0..4 the
  // bits to consume, bits 5..15 the difference. 0 means: take the two-level
  // path.
  int16_t* fastDc = nullptr;
};
constexpr int kFastAcBits = 11;
constexpr int kPairAcBits = 12;
constexpr int kFastDcBits = 10;
constexpr int32_t kFastAcEnd = 64;
static_assert(kFastDcBits <= kDcLookahead, "a fast DC window must fall within the first level");

// A pairAc entry: the bits both codes take in bits 0..3, the first's run in
// 4..9 and value in 10..18, the second's run in 19..24 and value in 25..31
// (both 0: no second code); a run of kPairEnd is an end of block. At four
// bytes an entry a colour scan's two tables take 32 KB of the data cache.
constexpr int kPairFirstRun = 4, kPairFirstValue = 10, kPairSecondRun = 19, kPairSecondValue = 25;
constexpr uint32_t kPairEnd = 63;

// Builds the lookup for L = kDcLookahead (DC) or kAcLookahead (AC). Returns 0,
// -1 when memory runs out, or -50 (DC) / -51 (AC) for a table that cannot be
// a prefix code: more than 256 codes, codes that overflow their length, or a
// DC size category above 15.
StatusCode BuildHuffmanLookup(const uint8_t counts[16], const uint8_t* symbols, int lookahead,
                              HuffmanLookup& out);
void FreeHuffmanLookup(HuffmanLookup& table);

}  // namespace jpeg
