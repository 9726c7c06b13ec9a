#pragma once
#include <cstdint>

#include "platform/status.h"
#include "readers/frame.h"
#include "readers/pcx_state.h"

// The run-length row decoder of PCX files (also the input of BMP RLE rows).
// 1 when an input buffer was obtained (16 KiB, halved while memory is short),
// 0 when none could be had.
int16_t OpenRunDecoder(RunDecoder& decoder);
// Clears the n destination bytes, then decodes up to n bytes; a run longer
// than the row stays owed to the next call. Returns the bytes produced, fewer
// than n only when the file has ended.
uint16_t DecodeRunRow(RunDecoder& decoder, uint8_t* destination, int16_t file, uint16_t n);
void CloseRunDecoder(RunDecoder& decoder);
// The next raw input byte through the decoder's buffer, -1 once the file ends.
int16_t NextRunInputByte(RunDecoder& decoder, int16_t file);

// How a header's planes become pixels; `bitsPerPixel` 0 when the reader
// cannot decode the layout.
struct PcxLayout {
  int16_t bitsPerPixel;
  uint16_t colours;  // 2^(b x q) in 16 bits: 0 for deep images
};
PcxLayout PcxPixelLayout(uint8_t bitsPerPlane, uint8_t planes);

// Combines q 1-bit planes (plane p at p x L) into 2-bit (q = 2) or 4-bit
// (q = 3, 4) pixels: at most `outBytes` bytes of output.
void CombineBitPlanes(const uint8_t* planes, uint8_t q, uint16_t L, uint8_t* out, uint16_t outBytes);
