#pragma once
#include <cstdint>

#include "platform/status.h"
#include "readers/tiff_decode.h"

// CCITT bilevel coding as TIFF stores it: Modified Huffman rows (compression
// 2, each row on a byte), T.4 (3: one- or two-dimensional rows after EOLs)
// and T.6 (4: two-dimensional rows against the row above). Rows come out one
// at a time, white 0 and black 1, most significant bit first.
enum class FaxMode : uint8_t { ModifiedHuffman, T4, T6 };

struct TiffFaxRows {
  TiffFaxState tables;        // the run-length lookups, shared with the strip decoder
  uint32_t* reference = nullptr;  // changing elements of the row above, closed by width sentinels
  uint32_t* current = nullptr;
  uint32_t width = 0;
  FaxMode mode = FaxMode::T6;
  bool twoDimensional = false;  // T.4 option bit 0
  // The bit input of the current strip or tile.
  TiffByteInput* input = nullptr;
  uint32_t bytesLeft = 0;           // of the unit, not yet taken from the input
  const uint8_t* next = nullptr;    // the taken bytes not yet in the accumulator
  const uint8_t* end = nullptr;
  uint64_t acc = 0;
  unsigned bits = 0;
  unsigned padBits = 0;  // zero bits supplied past the data's end
};

// Tables and the two change lists for rows of `width` pixels: 1 or -1.
StatusCode OpenTiffFaxRows(TiffFaxRows& fax, FaxMode mode, uint32_t width, uint32_t t4Options);
void CloseTiffFaxRows(TiffFaxRows& fax);
// Begins a strip or tile of `bytes` bytes at the input's current position.
void StartTiffFaxUnit(TiffFaxRows& fax, TiffByteInput& input, uint32_t bytes);
// The next row into `row` (rowLength bytes): 1, -7 when the data ended, -9 on
// a code no row can hold.
StatusCode ReadTiffFaxRow(TiffFaxRows& fax, uint8_t* row, uint32_t rowLength);
