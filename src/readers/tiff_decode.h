#pragma once
#include <cstdint>

#include "platform/status.h"

// The TIFF strip decoders: PackBits, LZW with the horizontal predictor, CCITT
// Modified Huffman, and the bit reversal of FillOrder 2. Each keeps its own
// state record; every buffer comes from the platform heap.

// Bytes from the file through a buffer, so that run-length rows cost no DOS
// call per byte. With no file (file < 0) the buffer holds all the data.
struct TiffByteInput {
  int16_t file = -1;
  uint8_t* buffer = nullptr;
  uint32_t size = 0;      // bytes the buffer holds
  uint32_t fill = 0;      // valid bytes in it
  uint32_t position = 0;  // next byte to take
  bool reverseBits = false;  // FillOrder 2: every byte read is bit-reversed
  bool ended = false;        // the file delivered nothing more
  bool owned = false;        // the buffer is ours to release
};

// A buffer of up to 32 KiB (less when memory is short): 1, or -1.
StatusCode OpenTiffByteInput(TiffByteInput& input, int16_t file, bool reverseBits);
void CloseTiffByteInput(TiffByteInput& input);
// Input over bytes already in memory (not released by Close).
void MemoryTiffByteInput(TiffByteInput& input, const uint8_t* data, uint32_t count);
// Moves the file to `offset` and forgets what the buffer held: true when the
// seek landed there.
bool SeekTiffByteInput(TiffByteInput& input, uint32_t offset);
// Up to `count` bytes into `destination`; the number delivered.
uint32_t ReadTiffBytes(TiffByteInput& input, uint8_t* destination, uint32_t count);
// The buffered bytes not yet taken, refilled when none are left: their count
// (0 once the input has ended) and address. TakeTiffBytes moves past n of them.
uint32_t PeekTiffBytes(TiffByteInput& input, const uint8_t** data);
inline void TakeTiffBytes(TiffByteInput& input, uint32_t n) { input.position += n; }

// One row of PackBits data into `destination` (exactly `rowLength` bytes are
// written: runs are cut at the row's end, and bytes the input no longer has
// are 0). Returns the number of input bytes consumed.
uint32_t DecodePackBitsRow(uint8_t* destination, TiffByteInput& input, uint32_t rowLength);

// LZW as TIFF stores it (codes MSB first, the width growing one code early).
// An entry's string already stands in the strip's output, where the string
// it extends was written with the next character behind it: the entry keeps
// that place, so expanding a code is one copy from earlier output.
struct TiffLzwEntry {
  uint32_t position;  // where the string stands in the output
  uint16_t length;    // its length (strings grow past 255 on long runs)
  uint8_t first;      // its first character
  uint8_t spare;
};
constexpr uint16_t kTiffLzwClear = 256, kTiffLzwEnd = 257, kTiffLzwFirst = 258;
constexpr uint16_t kTiffLzwTableSize = 4096;

struct TiffLzwState {
  TiffLzwEntry* table = nullptr;  // kTiffLzwTableSize entries
  uint16_t* codes = nullptr;      // the strip's codes, unpacked
  uint32_t codeCapacity = 0;
};

// The string table and a code array for strips of `outputSize` bytes: 1, or -1
// (nothing held then).
StatusCode StartTiffLzw(TiffLzwState& state, uint32_t outputSize);
void StopTiffLzw(TiffLzwState& state);
// Expands one strip into `output`, never past `outputCapacity` bytes. 1 when
// the end code was reached (or the output was complete), 0 on a damaged strip;
// either way `output` holds what could be decoded. `written` (when given)
// receives the number of bytes decoded.
int16_t DecodeTiffLzwStrip(TiffLzwState& state, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                           uint32_t outputCapacity, uint32_t* written = nullptr);

// LZW strips too large for memory, decoded as a stream: the codes are read
// from the file as they are needed and strings are expanded into a window
// of recent output, from which the caller's bytes are copied. A new string
// is one copy from earlier in the window, as in the strip decoder; strings
// whose place has slid out of the window are spelled from the table's links.
struct TiffLzwLink {
  int16_t prefix;   // the entry this one extends; -1 for single characters
  uint8_t last;     // the string's last character
  uint8_t first;    // its first character
  uint16_t length;
};
constexpr uint16_t kTiffLzwGone = 0xFFFF;
constexpr uint32_t kTiffLzwWindow = 65520;  // the most: every place fits 16 bits
struct TiffLzwStream {
  TiffLzwLink* table = nullptr;  // kTiffLzwTableSize entries
  // Where each entry's string stands in the window, kTiffLzwGone once it
  // slid out. Without them (memory short) every string is spelled from the
  // links into a window that holds one string, as little as the table needs.
  uint16_t* places = nullptr;
  uint8_t* window = nullptr;
  uint32_t windowSize = kTiffLzwWindow;  // set before Open for a smaller one; less when memory is short
  uint32_t readAt = 0, writeAt = 0;      // the window's bytes not yet given out
  TiffByteInput* input = nullptr;
  uint32_t bytesLeft = 0;  // of the strip, not yet taken from the input
  uint64_t acc = 0;
  unsigned bits = 0, width = 9, counter = kTiffLzwFirst;
  uint32_t next = kTiffLzwFirst;
  int32_t prev = -1;
  uint32_t prevAt = 0, prevLength = 0;
  uint8_t prevFirst = 0;
  bool started = false, finished = false, damaged = false;
  // Codes as writers before TIFF 5.0 packed them: least significant bit
  // first, the width growing one code later. Set per strip by the caller.
  bool oldStyle = false;
};
StatusCode OpenTiffLzwStream(TiffLzwStream& stream);
void CloseTiffLzwStream(TiffLzwStream& stream);
// Begins a strip of `stripBytes` bytes at the input's current position.
void StartTiffLzwStrip(TiffLzwStream& stream, TiffByteInput& input, uint32_t stripBytes);
// Up to `count` bytes of the strip's output; fewer once the strip has ended
// (by its end code, the end of its bytes or damage: `damaged` tells which).
uint32_t ReadTiffLzwStream(TiffLzwStream& stream, uint8_t* destination, uint32_t count);

// Horizontal differencing undone: each byte is summed along the row, with
// the byte one pixel (1 or 3 bytes) before it.
void UndoPredictor8(uint32_t width, const uint8_t* input, uint8_t* output);
void UndoPredictor24(uint32_t width, const uint8_t* input, uint8_t* output);
// The same for `values` bytes, `stride` bytes to a pixel; `input` may be
// `output`. Vector code for strides 1 to 4 where the processor has it; the
// scalar form is the reference the vector forms are tested against.
void UndoPredictor(const uint8_t* input, uint8_t* output, uint32_t values, uint32_t stride);
void UndoPredictorScalar(const uint8_t* input, uint8_t* output, uint32_t values, uint32_t stride);
// One form by level: 0 scalar, 1 SSSE3, 2 AVX2 (the best the processor has
// at or below it).
void UndoPredictorAt(int level, const uint8_t* input, uint8_t* output, uint32_t values, uint32_t stride);

// CCITT T.4 one-dimensional Modified Huffman. The lookup tables map the next
// 13 input bits to a code index: 0..63 terminating runs, 64..103 make-up runs
// of (index - 63) x 64, kFaxInvalid for no code.
constexpr uint8_t kFaxInvalid = 255;
constexpr uint16_t kFaxLookupSize = 8192;
constexpr uint8_t kFaxCodeCount = 104;
struct TiffFaxState {
  uint8_t* white = nullptr;
  uint8_t* black = nullptr;
};
// Code lengths in bits, by colour (0 white, 1 black) and index.
uint8_t FaxCodeLength(int colour, uint8_t index);
// The code's bits, right-aligned (for checks and test encoders).
uint16_t FaxCodeBits(int colour, uint8_t index);

StatusCode StartModifiedHuffman(TiffFaxState& state);
void StopModifiedHuffman(TiffFaxState& state);
// Decodes `rowCount` rows of `width` pixels into `output` (rows of
// `rowLength` bytes, white 0 and black 1, MSB first); every row starts on a
// byte of the input. 1, or 0 when an invalid code is met or the input ends;
// `rowsDecoded` (when given) receives the number of complete rows and
// `bytesUsed` the input bytes they took.
int16_t DecodeModifiedHuffmanRows(const TiffFaxState& state, const uint8_t* input, uint32_t inputLength,
                                  uint8_t* output, uint32_t rowCount, uint32_t width, uint32_t rowLength,
                                  uint32_t* rowsDecoded = nullptr, uint32_t* bytesUsed = nullptr);

// FillOrder 2: the bits of every byte in reverse order.
void ReverseTiffBits(uint8_t* data, uint32_t count);
