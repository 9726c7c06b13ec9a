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
  // heap): for the next kPairAcBits bits, the first short code as in fastAc
  // in bits 0..31 and, when a second one with its value bits follows within
  // the window, that one in bits 32..63 (0 there when not). 0 means: take
  // the two-level path.
  uint64_t* pairAc = nullptr;
};
constexpr int kFastAcBits = 11;
constexpr int kPairAcBits = 12;
constexpr int32_t kFastAcEnd = 64;

// Builds the lookup for L = kDcLookahead (DC) or kAcLookahead (AC). Returns 0,
// -1 when memory runs out, or -50 (DC) / -51 (AC) for a table that cannot be
// a prefix code: more than 256 codes, codes that overflow their length, or a
// DC size category above 15.
StatusCode BuildHuffmanLookup(const uint8_t counts[16], const uint8_t* symbols, int lookahead,
                              HuffmanLookup& out);
void FreeHuffmanLookup(HuffmanLookup& table);

}  // namespace jpeg
