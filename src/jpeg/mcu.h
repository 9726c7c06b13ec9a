#pragma once
// One row of MCUs of a band group: restart check, block decoding, inverse DCT,
// conversion, and delivery of the visible part into the destination rows.
#include <cstdint>

#include "jpeg/bit_reader.h"
#include "jpeg/colour_convert.h"
#include "jpeg/entropy_core.h"

namespace jpeg {

// Unsigned 16-bit rectangle, inclusive; left 1, right 0 is empty.
struct McuRect {
  uint16_t left = 0, top = 0, right = 0, bottom = 0;
};

// 16 rows of 128 bytes: a partly visible MCU is converted here first.
struct StagingArea {
  uint8_t bytes[16][128];
  uint8_t* rows[16];
  StagingArea() {
    for (int i = 0; i < 16; ++i) rows[i] = bytes[i];
  }
};

// The decoding core's working records for one decode.
struct CoreState {
  BitReader reader;
  EntropyTables tables;
  DcPredictions predictions;
  McuWorkspace workspace;
  StagingArea staging;

  // Geometry of the scan, from the set-up.
  uint16_t componentCount = 3;
  uint16_t blocksPerComponent[3] = {};
  uint16_t mcuWidth = 16, mcuHeight = 8;
  uint16_t mcusPerGroup = 0;
  ConvertShape shape;
  uint16_t restartInterval = 0;  // the scan's copy
  uint32_t mcusDecoded = 0;      // in this scan, across MCU rows
};

// Chooses the conversion member: grey for one-component frames (over the luma
// blocks of component 0's sampling), else by component 0's sampling.
// `standard411` picks the 4x1 layout other encoders write.
ConvertShape ChooseConvertShape(uint16_t componentCount, uint16_t h0, uint16_t v0,
                                uint16_t bytesPerPixel, bool standard411);

// Decodes the group's MCU row. `region` is in pixels from the group's left edge
// and lines of this MCU row; rows[i] is where line (region.top + i) of the
// region goes, at the region's left column. Returns 0 or an entropy error.
StatusCode DecodeMcuRow(CoreState& core, const McuRect& region, uint8_t* const* rows);

// Copies lines y0..y1, pixels x0..x1 of the staging area to rows[0..].
void CopyVisibleRect(const StagingArea& staging, uint16_t bytesPerPixel, const McuRect& visible,
                     uint8_t* const* rows);

// Scan start for the core: reader, predictions, counters (and a cleared
// workspace for one-component frames).
StatusCode StartCoreScan(CoreState& core);

}  // namespace jpeg
