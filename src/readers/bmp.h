#pragma once
#include <cstdint>

#include "platform/status.h"
#include "readers/frame.h"
#include "readers/pcx_state.h"

// Where the BMP RLE8 / RLE4 decoder stands between rows: a delta may move
// the position down past whole rows and across into a later one.
struct BmpRleState {
  uint16_t skipRows = 0;  // rows still to leave blank before decoding resumes
  uint16_t startX = 0;    // column where the next decoded row begins
  bool ended = false;     // end of bitmap, or the data ran out
  bool cut = false;       // the data ran out
};

// Decodes one row of `width` pixels, one byte each (palette indices), into
// `pixels`; `fourBit` selects RLE4. Pixels the data does not reach are 0 and
// pixels past the row are dropped.
void DecodeBmpRleRow(RunDecoder& input, int16_t file, BmpRleState& state, uint8_t* pixels, uint16_t width,
                     bool fourBit);
