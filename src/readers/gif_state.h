#pragma once
#include <cstdint>

struct ReadAheadBuffer;

// The GIF LZW decoder: one code stream at a time. The string table and the
// pixel stack are heap blocks the reader obtains and hands to StartLzw. For
// pixels of up to 8 bits the blocks hold strings in 8-pixel pieces (each
// code's length, its last piece, and the code of the string before that
// piece), so a string is written out whole, a piece at a time; for wider
// pixels they hold prefix codes and suffixes, and the string is unwound on
// the stack.
constexpr uint16_t kLzwTableEntries = 4096;
constexpr uint16_t kLzwStackEntries = 16384;
constexpr uint32_t kLzwTableBytes = uint32_t(kLzwTableEntries) * 2 * 2;
constexpr uint32_t kLzwStackBytes = uint32_t(kLzwStackEntries) * 2;

struct LzwDecoder {
  ReadAheadBuffer* input = nullptr;
  int16_t file = -1;
  uint8_t minCodeSize = 0;
  uint8_t codeSize = 0;
  uint16_t clearCode = 0;
  uint16_t endCode = 0;
  uint16_t nextSlot = 0;
  uint16_t codeLimit = 0;   // nextSlot at which the codes grow by a bit
  uint16_t firstChar = 0;   // first pixel of the last string
  uint16_t previousCode = 0;
  bool firstCode = true;    // the next code starts afresh (after a clear)
  int16_t ended = 0;        // 0 while decoding, else the code that ended it
  bool pieces = false;         // the string table holds 8-pixel pieces
  uint16_t* prefix = nullptr;  // kLzwTableEntries; pieces: the string before the last piece
  uint16_t* suffix = nullptr;  // kLzwTableEntries; pieces: the string's length
  uint16_t* stack = nullptr;   // kLzwStackEntries; pieces: 8 bytes a code, the last piece
  uint16_t stackDepth = 0;
  // Pieces: a string that did not fit where it was asked for, and how much
  // of it is still to be handed out.
  uint16_t pendingStart = 0, pendingEnd = 0;
  uint8_t pending[kLzwTableEntries + 8] = {};
  // Bit reader: the last two bytes of the previous sub-block, then the
  // current one (and slack so a code is always assembled from 3 bytes).
  uint8_t block[2 + 255 + 3] = {};
  uint32_t bitPosition = 0;
  uint32_t validBits = 0;
  bool terminatorSeen = false;
};
