#pragma once
#include <cstdint>

#include "platform/status.h"
#include "readers/frame.h"
#include "readers/gif_state.h"

// Results of the LZW decoder beside pixel values.
constexpr int16_t LZW_END_CODE = -2;  // the end code was met
// STATUS_BAD_FORMAT (-9): the code stream ran out or is damaged;
// STATUS_SHORT_READ (-7): a sub-block could not be read.

// Prepares `lzw` for a code stream of minimum code size n (1 to 11) read
// through `input` from `file`; the tables are kLzwTableBytes and
// kLzwStackBytes blocks. -9 for a code size the table cannot hold, else 1.
StatusCode StartLzw(LzwDecoder& lzw, ReadAheadBuffer& input, int16_t file, uint8_t n, uint16_t* stringTable,
                    uint16_t* pixelStack);
// The next pixel (0 to 2^n - 1), or LZW_END_CODE, -9 or -7.
int16_t NextLzwPixel(LzwDecoder& lzw);
// Up to `count` pixels (low 8 bits of each) into `destination`; returns how
// many. Fewer only when the stream ended: `lzw.ended` then says why.
uint32_t DecodeLzwPixels(LzwDecoder& lzw, uint8_t* destination, uint32_t count);
// The next code of `bits` bits (least significant bit first), -9 once the
// stream is exhausted, -7 when a sub-block cannot be read.
int32_t ReadGifCode(LzwDecoder& lzw, uint8_t bits);
// One sub-block into `destination` (room for 255 bytes): its size, 0 for the
// terminator, -7 when it cannot be read whole.
int16_t ReadGifSubBlock(LzwDecoder& lzw, uint8_t* destination);

// The image row that follows row y in delivery order; `pass` counts the
// interlace passes (0 to 3). Returns `height` when no row is left.
int32_t NextGifRow(int32_t y, uint8_t& pass, int32_t height, bool interlaced);
