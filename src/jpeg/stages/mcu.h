#pragma once
// One row of MCUs of a band group: restart check, block decoding, inverse DCT,
// conversion, and delivery of the visible part into the destination rows.
#include <cstdint>
#include <cstring>

#include "jpeg/stages/bit_reader.h"
#include "jpeg/stages/colour_convert.h"
#include "jpeg/stages/entropy_core.h"

namespace jpeg {

// Unsigned 16-bit rectangle, inclusive; left 1, right 0 is empty.
struct McuRect {
  uint16_t left = 0, top = 0, right = 0, bottom = 0;
};

// 16 rows of 128 bytes: a partly visible MCU is converted here first.
struct StagingArea {
  uint8_t bytes[16][128];
  uint8_t* rows[16];  // always this area's own rows, also in a copy
  StagingArea() {
    for (int i = 0; i < 16; ++i) rows[i] = bytes[i];
  }
  StagingArea(const StagingArea& other) : StagingArea() { *this = other; }
  StagingArea& operator=(const StagingArea& other) {
    std::memcpy(bytes, other.bytes, sizeof bytes);
    return *this;
  }
};

// What the display binding supplies when pixels go straight into display
// memory (the screen's banked window or the TARGA board's).
struct ScreenBinding {
  // The display address of column x on display line y, y counted upward from
  // the display's bottom line (0 = bottom line): offset within the window and
  // bank number. The procedure sets bankCrossed when the line runs past the
  // end of its bank.
  using RowAddressProc = void (*)(void* context, uint16_t* offset, uint16_t* bank, uint16_t x, uint16_t y);
  using SelectBankProc = void (*)(void* context, uint16_t bank);
  RowAddressProc rowAddressProc = nullptr;
  SelectBankProc selectBank = nullptr;
  void* context = nullptr;
  uint8_t* window = nullptr;  // the window's offset 0
  uint32_t bankSize = 65536;  // bytes of display memory one bank shows
  uint16_t screenWidth = 0, screenHeight = 0;
  uint16_t displayX = 0, displayY = 0;  // Y counts upward from the bottom line
  uint16_t outputHeight = 0;            // lines of the delivered image
  uint8_t topDownRows = 0;
  uint8_t doubleHeight = 0;
  uint8_t untiled = 1;  // one scan: rows off the display need no decoding
  uint8_t bankCrossed = 0;
  // Shrinking (reductionFactor above 1): the repeat count of image row r is
  // wholeRowStep + rowStepTable[r mod 256], of column c likewise.
  uint16_t reductionFactor = 1;
  uint16_t wholeColumnStep = 1, wholeRowStep = 1;
  const uint8_t* columnStepTable = nullptr;
  const uint8_t* rowStepTable = nullptr;
  // The bank last selected, remembered across MCUs and MCU rows.
  int32_t currentBank = -1;
  // Running counts of kept rows before `keptRowsAt` and kept columns before
  // `keptColumnsAt` (rows come in order, columns in order within an MCU row),
  // and the delivered height (0: not counted yet).
  uint32_t keptRowsAt = 0, keptRows = 0;
  uint32_t keptColumnsAt = 0, keptColumns = 0;
  uint32_t deliveredHeight = 0;
};

// One byte per pixel of an MCU while shrinking: 1 = deliver the pixel.
struct KeepMap {
  uint8_t entry[16][32];
};

// Where the MCU loop takes blocks from instead of the entropy-coded data
// (progressive frames, whose scans are decoded before the first band): the
// natural-order coefficients of block `block` of component `component` of the
// MCU at column mcuX, row mcuY, into `out` (zero on entry), and `reach` as
// DecodeBlockReach reports it.
struct StoredBlockSource {
  using Fn = StatusCode (*)(void* context, uint32_t mcuX, uint32_t mcuY, int component, int block,
                            CoefficientBlock& out, uint8_t& reach);
  Fn fn = nullptr;
  void* context = nullptr;
};

// Once the coded data has ended, every further block of a component decodes
// from zero bits alike: the same DC difference and the same AC coefficients.
// The first such block of each component is kept and the later ones are made
// from it. Valid from the first block after the end until the scan restarts.
struct ZeroTailBlock {
  uint8_t valid = 0;
  uint8_t reach = 0;
  int16_t dcDifference = 0;
  CoefficientBlock ac{};  // natural order, DC position zero
};

// The decoding core's working records for one decode.
struct CoreState {
  BitReader reader;
  EntropyTables tables;
  DcPredictions predictions;
  McuWorkspace workspace;
  CoefficientBlock coefficients[6]{};  // natural order, one per block; all zero between MCUs
  StagingArea staging;
  KeepMap keep;
  ZeroTailBlock zeroTail[3];
  // In the zero tail with no DC difference every MCU is the same: the
  // workspace (and the staging area) then already hold its samples (pixels).
  uint8_t mcuRepeats = 0;     // the MCU just decoded is such a repeat
  uint8_t workspaceTail = 0;  // the workspace holds the repeating MCU's samples
  uint8_t stagingTail = 0;    // the staging area holds its converted pixels

  // Geometry of the scan, from the set-up.
  uint16_t componentCount = 3;
  uint16_t blocksPerComponent[3] = {};
  uint16_t mcuWidth = 16, mcuHeight = 8;
  uint16_t mcusPerGroup = 0;
  ConvertShape shape;
  uint16_t restartInterval = 0;  // the scan's copy
  uint32_t mcusDecoded = 0;      // in this scan, across MCU rows
  uint8_t dataRanOut = 0;        // a block began after the coded data ended (set until the next decode)
  // Host threads transforming band rows in this scan (DecodeThreads() when
  // it started); 1 transforms each MCU on the decoding thread as it comes.
  uint8_t hostThreads = 1;

  // Straight into display memory: the walk tells where the MCU row lies.
  uint8_t directScreen = 0;
  ScreenBinding screen;
  uint32_t groupImageLeft = 0;   // image column of the band group's left edge
  uint32_t mcuRowImageTop = 0;   // image line of the MCU row's first line
  // Image position of the top-left corner of the band last returned.
  uint32_t bandLeft = 0, bandTop = 0;

  StoredBlockSource storedBlocks;
};

// Chooses the conversion member: grey for one-component frames (over the luma
// blocks of component 0's sampling), else by component 0's sampling.
// `standard411` picks the 4x1 layout other encoders write.
ConvertShape ChooseConvertShape(uint16_t componentCount, uint16_t h0, uint16_t v0,
                                uint16_t bytesPerPixel, bool standard411);

// Decodes the group's MCU row. `region` is in pixels from the group's left edge
// and lines of this MCU row; rows[i] is where line (region.top + i) of the
// region goes, at the region's left column (unused with directScreen). Returns
// 0 or an entropy error.
StatusCode DecodeMcuRow(CoreState& core, const McuRect& region, uint8_t* const* rows);

// Copies lines y0..y1, pixels x0..x1 of the staging area to rows[0..].
void CopyVisibleRect(const StagingArea& staging, uint16_t bytesPerPixel, const McuRect& visible,
                     uint8_t* const* rows);

// Scan start for the core: reader, predictions, counters, the host thread
// count (and a cleared workspace for one-component frames).
StatusCode StartCoreScan(CoreState& core);

}  // namespace jpeg
