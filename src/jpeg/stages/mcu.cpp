#include "jpeg/stages/mcu.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "jpeg/stages/idct.h"
#include "jpeg/stages/transform_workers.h"
#include "jpeg/stages/vector_level.h"

namespace jpeg {

ConvertShape ChooseConvertShape(uint16_t componentCount, uint16_t h0, uint16_t v0,
                                uint16_t bytesPerPixel, bool standard411) {
  ConvertShape s;
  s.bytesPerPixel = bytesPerPixel;
  s.lumaAcross = uint8_t(h0 ? h0 : 1);
  s.lumaDown = uint8_t(v0 ? v0 : 1);
  if (componentCount == 1) {
    s.member = CONVERT_GREY;
  } else if (h0 == 2 && v0 == 2) {
    s.member = CONVERT_2X2;
  } else if (h0 == 4 && v0 == 1) {
    s.member = standard411 ? CONVERT_4X1_STANDARD : CONVERT_4X1;
  } else if (h0 == 1) {
    s.member = CONVERT_1X1;
    s.lumaAcross = s.lumaDown = 1;
  } else {
    s.member = CONVERT_2X1;
    s.lumaAcross = 2;
    s.lumaDown = 1;
  }
  return s;
}

void CopyVisibleRect(const StagingArea& staging, uint16_t bytesPerPixel, const McuRect& visible,
                     uint8_t* const* rows) {
  if (visible.right < visible.left || visible.bottom < visible.top) return;
  const size_t pixels = size_t(visible.right - visible.left + 1);
  for (int y = visible.top; y <= visible.bottom; ++y) {
    const uint8_t* src = staging.bytes[y] + size_t(visible.left) * bytesPerPixel;
    uint8_t* dst = rows[y - visible.top];
    if (bytesPerPixel == 4) {
      // The fourth byte is never written, as in a whole MCU.
      for (size_t i = 0; i < pixels; ++i) std::memcpy(dst + 4 * i, src + 4 * i, 3);
    } else {
      std::memcpy(dst, src, pixels * bytesPerPixel);
    }
  }
}

StatusCode StartCoreScan(CoreState& core) {
  StatusCode st = RefillInput(core.reader);
  if (!st) st = ResyncAfterMarker(core.reader);
  if (st) return st;
  ResetDcPredictions(core.predictions);
  core.mcusDecoded = 0;
  core.hostThreads = uint8_t(DecodeThreads());
  for (auto& t : core.zeroTail) t.valid = 0;
  core.mcuRepeats = core.workspaceTail = core.stagingTail = 0;
  if (core.componentCount == 1) std::memset(&core.workspace, 0, sizeof core.workspace);
  return 0;
}

namespace {

// After the data ended (no real bits left, no marker to take) the reader
// yields only zero bits, so a block depends on nothing but its tables.
inline bool InZeroTail(const BitReader& r) { return r.stopped && !r.markerMet && BitsBeforeStop(r) == 0; }

// One block of component j, from the kept block once in the zero tail;
// `written` tells whether the coefficients were set (a kept block is only
// laid out when it is to be transformed).
StatusCode DecodeComponentBlock(CoreState& core, int j, bool transform, CoefficientBlock& block, uint8_t& reach,
                                bool& written) {
  written = true;
  BitReader& r = core.reader;
  int16_t& prediction = core.predictions.slot[j];
  const HuffmanLookup& dc = DcLookupOf(core.tables, j);
  const HuffmanLookup& ac = AcLookupOf(core.tables, j);
  if (!InZeroTail(r)) return DecodeBlockReach(r, block, prediction, dc, ac, BufferedBytes(r) > 128, reach);
  core.dataRanOut = 1;
  ZeroTailBlock& tail = core.zeroTail[j];
  if (!tail.valid) {
    const int16_t before = prediction;
    StatusCode st = DecodeBlockReach(r, block, prediction, dc, ac, false, reach);
    if (st) return st;
    tail.dcDifference = int16_t(uint16_t(prediction) - uint16_t(before));
    tail.reach = reach;
    tail.ac = block;
    tail.ac.c[0] = 0;
    tail.valid = InZeroTail(r);
    return 0;
  }
  prediction = int16_t(uint16_t(prediction) + uint16_t(tail.dcDifference));
  reach = tail.reach;
  written = transform;
  if (!transform) return 0;
  if (reach) block = tail.ac;
  block.c[0] = prediction;
  return 0;
}

// The dequantisation of each component, as the transforms need it.
struct ComponentTables {
  const DequantTable* dequant[3] = {};
  const int16_t* scale[3] = {};
};

ComponentTables TablesOf(const CoreState& core) {
  ComponentTables t;
  for (int j = 0; j < 3; ++j) {
    t.dequant[j] = DequantOf(core.tables, j);
    t.scale[j] = DequantScaleOf(core.tables, j);
  }
  return t;
}

// The inverse DCT of blocks 0..blocks-1 into out[i], two at a time where the
// vector unit takes two; the coefficients are left cleared.
void TransformBlocks(const ComponentTables& t, CoefficientBlock* coefficients, const uint8_t* reach,
                     const uint8_t* component, int blocks, CoefficientBlock* const* out) {
  const VectorLevel level = BestVectorLevel();
  int pending = -1;  // a block with AC coefficients waiting for a partner
  for (int i = 0; i < blocks; ++i) {
    const int j = component[i];
    if (!reach[i]) {
      InverseDctReach(coefficients[i], 0, *out[i], *t.dequant[j], t.scale[j]);
    } else if (pending < 0) {
      pending = i;
    } else {
      const int k = component[pending];
      InverseDctReachPair(level, coefficients[pending], reach[pending], *out[pending], *t.dequant[k], t.scale[k],
                          coefficients[i], reach[i], *out[i], *t.dequant[j], t.scale[j]);
      pending = -1;
    }
  }
  if (pending >= 0) {
    const int k = component[pending];
    InverseDctReach(coefficients[pending], reach[pending], *out[pending], *t.dequant[k], t.scale[k]);
  }
}

// The same for one MCU's blocks into `out`.
void TransformBlocks(const ComponentTables& t, CoefficientBlock* coefficients, const uint8_t* reach,
                     const uint8_t* component, int blocks, McuWorkspace& out) {
  CoefficientBlock* into[6];
  for (int i = 0; i < 6; ++i) into[i] = &out.block[i];
  TransformBlocks(t, coefficients, reach, component, blocks, into);
}

void TransformBlocks(CoreState& core, const uint8_t* reach, const uint8_t* component, int blocks) {
  TransformBlocks(TablesOf(core), core.coefficients, reach, component, blocks, core.workspace);
}

// The MCU at image column mcuLeft from the progressive store: its blocks
// differ from MCU to MCU, so nothing repeats.
StatusCode DecodeStoredMcu(CoreState& core, bool transform, uint32_t mcuLeft) {
  core.mcuRepeats = 0;
  core.workspaceTail = 0;
  ++core.mcusDecoded;
  if (!transform) return 0;
  const int components = core.componentCount == 1 ? 1 : 3;
  const uint32_t mcuX = mcuLeft / core.mcuWidth, mcuY = core.mcuRowImageTop / core.mcuHeight;
  uint8_t reach[6] = {}, component[6] = {};
  int blocks = 0;
  for (int j = 0; j < components; ++j) {
    for (int b = 0; b < core.blocksPerComponent[j] && blocks < 6; ++b, ++blocks) {
      component[blocks] = uint8_t(j);
      StatusCode st = core.storedBlocks.fn(core.storedBlocks.context, mcuX, mcuY, j, b, core.coefficients[blocks],
                                           reach[blocks]);
      if (st) {
        for (int i = 0; i <= blocks; ++i) core.coefficients[i] = CoefficientBlock{};
        return st;
      }
    }
  }
  TransformBlocks(core, reach, component, blocks);
  return 0;
}

// Entropy decoding and inverse DCT of one MCU into the workspace; the inverse
// DCT is left out when nothing of the MCU is shown.
StatusCode DecodeMcuBlocks(CoreState& core, bool transform, uint32_t mcuLeft) {
  if (core.storedBlocks.fn) return DecodeStoredMcu(core, transform, mcuLeft);
  const int components = core.componentCount == 1 ? 1 : 3;
  bool repeats = InZeroTail(core.reader);
  for (int j = 0; j < components && repeats; ++j)
    repeats = core.zeroTail[j].valid && core.zeroTail[j].dcDifference == 0;
  core.mcuRepeats = repeats;
  if (repeats && (core.workspaceTail || !transform)) {
    ++core.mcusDecoded;  // the predictions stay as they are
    return 0;
  }
  if (transform) core.workspaceTail = 0;

  // Every block's coefficients first, then the transforms.
  uint8_t reach[6] = {}, component[6] = {};
  BlockTarget targets[6];
  int blocks = 0;
  for (int j = 0; j < components; ++j)
    for (int b = 0; b < core.blocksPerComponent[j] && blocks < 6; ++b, ++blocks) {
      component[blocks] = uint8_t(j);
      targets[blocks] = BlockTarget{&core.coefficients[blocks], &reach[blocks], &DcLookupOf(core.tables, j),
                                    &AcLookupOf(core.tables, j), j};
    }
  // Until the reader stops, the blocks go in one call; the rest (the zero
  // tail, a marker) one by one.
  int decoded = 0;
  StatusCode st = DecodeBlocksReach(core.reader, targets, blocks, core.predictions, decoded);
  if (!transform)
    for (int i = 0; i < decoded; ++i) core.coefficients[i] = CoefficientBlock{};
  for (int i = decoded; i < blocks && !st; ++i) {
    bool written = true;
    st = DecodeComponentBlock(core, component[i], transform, core.coefficients[i], reach[i], written);
    if (!transform && written) core.coefficients[i] = CoefficientBlock{};
  }
  if (st) {
    for (int i = 0; i < blocks; ++i) core.coefficients[i] = CoefficientBlock{};
    return st;
  }
  ++core.mcusDecoded;
  if (!transform) return 0;
  TransformBlocks(core, reach, component, blocks);
  core.workspaceTail = repeats;
  return 0;
}

// Converts the workspace into the staging area, unless it holds these pixels already.
void ConvertToStaging(CoreState& core) {
  const bool repeat = core.mcuRepeats && core.workspaceTail;
  if (repeat && core.stagingTail) return;
  ConvertMcu(core.workspace, core.shape, core.staging.rows);
  core.stagingTail = repeat;
}

// --- Straight into display memory ---------------------------------------

inline bool RowKept(const ScreenBinding& b, uint32_t row) {
  return b.wholeRowStep + b.rowStepTable[row & 255] != 0;
}
inline bool ColumnKept(const ScreenBinding& b, uint32_t col) {
  return b.wholeColumnStep + b.columnStepTable[col & 255] == 1;
}
inline bool Shrinking(const ScreenBinding& b) {
  return b.reductionFactor > 1 && !b.doubleHeight && b.rowStepTable && b.columnStepTable;
}

// Delivered rows before image row `row`; the count runs on from the last
// answer (rows are asked for nearly in order), and likewise for columns.
uint32_t KeptRowsBefore(ScreenBinding& b, uint32_t row) {
  while (b.keptRowsAt > row) b.keptRows -= RowKept(b, --b.keptRowsAt);
  for (; b.keptRowsAt < row; ++b.keptRowsAt) b.keptRows += RowKept(b, b.keptRowsAt);
  return b.keptRows;
}

uint32_t KeptColumnsBefore(ScreenBinding& b, uint32_t col) {
  while (b.keptColumnsAt > col) b.keptColumns -= ColumnKept(b, --b.keptColumnsAt);
  for (; b.keptColumnsAt < col; ++b.keptColumnsAt) b.keptColumns += ColumnKept(b, b.keptColumnsAt);
  return b.keptColumns;
}

// Height of the picture as delivered, for rows that run top down.
uint32_t DeliveredHeight(ScreenBinding& b) {
  if (!Shrinking(b)) return b.outputHeight;
  if (!b.deliveredHeight)
    for (uint32_t r = 0; r < b.outputHeight; ++r) b.deliveredHeight += RowKept(b, r);
  return b.deliveredHeight;
}

// The display line (upward from the bottom line) of delivered row r, or -1
// when it lies off the display.
int32_t DisplayLine(const ScreenBinding& b, uint32_t delivered, uint32_t height) {
  if (delivered >= height) return -1;
  uint32_t up = b.displayY + (b.topDownRows ? height - 1 - delivered : delivered);
  return up < b.screenHeight ? int32_t(up) : -1;
}

void SelectBank(ScreenBinding& b, uint16_t bank) {
  if (int32_t(bank) == b.currentBank) return;
  if (b.selectBank) b.selectBank(b.context, bank);
  b.currentBank = bank;
}

// Writes n bytes at display column x of display line y, clipped to the
// display's width; a line that runs past the end of its bank goes on at the
// start of the next one.
void WriteDisplayLine(ScreenBinding& b, uint16_t bytesPerPixel, uint32_t x, uint32_t y, const uint8_t* bytes,
                      uint32_t n) {
  if (x >= b.screenWidth || y >= b.screenHeight || !b.rowAddressProc || !b.window) return;
  n = std::min(n, (b.screenWidth - x) * uint32_t(bytesPerPixel));
  uint16_t offset = 0, bank = 0;
  b.bankCrossed = 0;
  b.rowAddressProc(b.context, &offset, &bank, uint16_t(x), uint16_t(y));
  if (offset >= b.bankSize) return;
  SelectBank(b, bank);
  if (bytesPerPixel == 4) {
    // Blue, green and red only: the fourth byte is never written.
    uint32_t at = offset;
    for (uint32_t i = 0; i + 4 <= n; i += 4, at += 4) {
      if (at + 4 > b.bankSize) {
        SelectBank(b, uint16_t(++bank));
        at = 0;
      }
      std::memcpy(b.window + at, bytes + i, 3);
    }
    return;
  }
  const uint32_t first = std::min(n, b.bankSize - offset);
  std::memcpy(b.window + offset, bytes, first);
  if (first < n) {
    SelectBank(b, uint16_t(bank + 1));
    std::memcpy(b.window, bytes + first, std::min(n - first, b.bankSize));
  }
}

// Delivers the visible part of the converted MCU (in the staging area):
// columns x0..x1 and lines y0..y1 of the MCU, whose top-left pixel is at image
// column `col`, image line `row`.
void DeliverDirect(CoreState& core, uint32_t col, uint32_t row, const McuRect& v) {
  ScreenBinding& b = core.screen;
  const uint16_t bpp = core.shape.bytesPerPixel;
  const bool shrink = Shrinking(b);
  const uint32_t height = DeliveredHeight(b);
  uint8_t line[128];

  if (b.doubleHeight) {
    // Each decoded line, then the truncated mean of it and the next; the last
    // line of the MCU row, and of the image, is repeated.
    for (int y = v.top; y <= v.bottom; ++y) {
      const uint8_t* a = core.staging.bytes[y] + v.left * bpp;
      // The image's last line has no next one either (the rest of the MCU is padding).
      const bool last = y + 1 >= core.mcuHeight || 2 * (row + y + 1) >= b.outputHeight;
      const uint8_t* next = last ? a : core.staging.bytes[y + 1] + v.left * bpp;
      const uint32_t n = uint32_t(v.right - v.left + 1) * bpp;
      for (int half = 0; half < 2; ++half) {
        const int32_t dy = DisplayLine(b, 2 * (row + y) + half, height);
        if (dy < 0) continue;
        const uint8_t* src = a;
        if (half) {
          AverageRows(line, a, next, n, uint16_t(bpp));
          src = line;
        }
        WriteDisplayLine(b, bpp, b.displayX + col + v.left, uint32_t(dy), src, n);
      }
    }
    return;
  }

  if (!shrink) {
    for (int y = v.top; y <= v.bottom; ++y) {
      const int32_t dy = DisplayLine(b, row + y, height);
      if (dy < 0) continue;
      WriteDisplayLine(b, bpp, b.displayX + col + v.left, uint32_t(dy), core.staging.bytes[y] + v.left * bpp,
                       uint32_t(v.right - v.left + 1) * bpp);
    }
    return;
  }

  // Shrinking: the keep map says which pixels are delivered; they are written
  // next to each other.
  KeepMap& keep = core.keep;
  for (int y = v.top; y <= v.bottom; ++y)
    for (int x = v.left; x <= v.right; ++x)
      keep.entry[y][x] = RowKept(b, row + y) ? ColumnKept(b, col + x) : 0;
  const uint32_t firstColumn = KeptColumnsBefore(b, col + v.left);
  for (int y = v.top; y <= v.bottom; ++y) {
    if (!RowKept(b, row + y)) continue;
    const int32_t dy = DisplayLine(b, KeptRowsBefore(b, row + y), height);
    if (dy < 0) continue;
    uint32_t n = 0;
    for (int x = v.left; x <= v.right; ++x)
      if (keep.entry[y][x] == 1) {
        std::memcpy(line + n, core.staging.bytes[y] + x * bpp, bpp);
        n += bpp;
      }
    if (n) WriteDisplayLine(b, bpp, b.displayX + firstColumn, uint32_t(dy), line, n);
  }
}

// Whether any pixel of the MCU can reach the display.
bool McuOnDisplay(CoreState& core, uint32_t col, uint32_t row, const McuRect& v) {
  ScreenBinding& b = core.screen;
  if (Shrinking(b) || b.doubleHeight) return true;  // placement depends on what is kept
  if (b.displayX + col + v.left >= b.screenWidth) return false;
  const uint32_t height = b.outputHeight;
  for (int y = v.top; y <= v.bottom; ++y)
    if (DisplayLine(b, row + y, height) >= 0) return true;
  return false;
}

StatusCode DecodeMcuRowDirect(CoreState& core, const McuRect& region) {
  ScreenBinding& b = core.screen;
  const int mw = core.mcuWidth;
  // Rows running bottom up climb off the display's top: once an MCU row starts
  // there, nothing further of the image can be shown, and without tiles
  // nothing after it needs decoding.
  if (!b.topDownRows && b.untiled && !Shrinking(b)) {
    const uint32_t first = b.doubleHeight ? 2 * core.mcuRowImageTop : core.mcuRowImageTop;
    if (b.displayY + first >= b.screenHeight) return 0;
  }
  for (int c = 0; c < core.mcusPerGroup; ++c) {
    bool abandon = false;
    StatusCode st = CheckRestart(core.reader, core.predictions, core.restartInterval, core.mcusDecoded, abandon);
    if (st) return st;
    if (abandon) return 0;
    const int mcuLeft = c * mw;
    const int x0 = std::max(mcuLeft, int(region.left));
    const int x1 = std::min(mcuLeft + mw - 1, int(region.right));
    const bool visible = x1 >= x0 && region.bottom >= region.top;
    McuRect v{uint16_t(x0 - mcuLeft), region.top, uint16_t(x1 - mcuLeft), region.bottom};
    const uint32_t col = core.groupImageLeft + uint32_t(mcuLeft);
    const bool shown = visible && McuOnDisplay(core, col, core.mcuRowImageTop, v);
    st = DecodeMcuBlocks(core, shown, col);
    if (st) return st;
    if (!shown) continue;
    ConvertToStaging(core);
    DeliverDirect(core, col, core.mcuRowImageTop, v);
  }
  return 0;
}

// --- Into band rows ------------------------------------------------------

// Places the converted MCUs of one band row into its rows: a whole MCU
// straight, a partly visible one through the staging area. In a run of
// repeating MCUs (`repeat`) the pixels of the run's first MCU converted whole
// are copied (four-byte pixels excepted: their fourth byte is never written),
// and the staging area is converted once.
struct RowPlacer {
  const ConvertShape& shape;
  int mw, mh;
  const McuRect& region;
  uint8_t* const* rows;
  StagingArea& staging;
  uint8_t& stagingTail;  // the staging area holds the repeating MCU's pixels
  int repeatSource = -1;

  void Place(const McuWorkspace& w, int c, bool repeat) {
    const uint16_t bpp = shape.bytesPerPixel;
    const int mcuLeft = c * mw;
    const int x0 = std::max(mcuLeft, int(region.left));
    const int x1 = std::min(mcuLeft + mw - 1, int(region.right));
    const int y0 = region.top, y1 = region.bottom;
    if (x1 < x0 || y1 < y0) return;
    const size_t advance = size_t(x0 - region.left) * bpp;
    uint8_t* mcuRows[16];
    if (!repeat) repeatSource = -1;
    if (x0 == mcuLeft && x1 == mcuLeft + mw - 1 && y0 == 0 && y1 == mh - 1) {
      for (int i = 0; i < mh; ++i) mcuRows[i] = rows[i] + advance;
      if (repeatSource >= 0) {
        const size_t from = size_t(repeatSource * mw - region.left) * bpp;
        for (int i = 0; i < mh; ++i) std::memcpy(mcuRows[i], rows[i] + from, size_t(mw) * bpp);
      } else {
        ConvertMcu(w, shape, mcuRows);
        if (repeat && bpp != 4) repeatSource = c;
      }
    } else {
      if (!(repeat && stagingTail)) ConvertMcu(w, shape, staging.rows);
      stagingTail = repeat;
      for (int i = 0; i <= y1 - y0; ++i) mcuRows[i] = rows[i] + advance;
      McuRect visible{uint16_t(x0 - mcuLeft), uint16_t(y0), uint16_t(x1 - mcuLeft), uint16_t(y1)};
      CopyVisibleRect(staging, bpp, visible, mcuRows);
    }
  }
};

RowPlacer PlacerOf(CoreState& core, const McuRect& region, uint8_t* const* rows) {
  return RowPlacer{core.shape, core.mcuWidth, core.mcuHeight, region, rows, core.staging, core.stagingTail};
}

// Converts MCU c of the row from `workspace` into the rows, whole or its
// visible part (through the staging area).
void PlaceMcu(CoreState& core, const McuWorkspace& workspace, const McuRect& region, uint8_t* const* rows, int c) {
  PlacerOf(core, region, rows).Place(workspace, c, false);
}

// MCUs of a single block (grey pictures): two neighbours go through the
// inverse DCT together. A block waits for its partner only while the next
// one is decoded, and is shown before any error or marker ends the row, so
// the rows come out as one MCU at a time would leave them.
StatusCode DecodeSingleBlockRow(CoreState& core, const McuRect& region, uint8_t* const* rows) {
  const DequantTable& dq = *DequantOf(core.tables, 0);
  const int16_t* scale = DequantScaleOf(core.tables, 0);
  McuWorkspace partner;
  int waiting = -1;  // the MCU whose block waits in coefficients[0]
  uint8_t waitingReach = 0;
  core.workspaceTail = 0;
  auto showWaiting = [&] {
    if (waiting < 0) return;
    InverseDctReach(core.coefficients[0], waitingReach, core.workspace.block[0], dq, scale);
    PlaceMcu(core, core.workspace, region, rows, waiting);
    waiting = -1;
  };
  for (int c = 0; c < core.mcusPerGroup; ++c) {
    bool abandon = false, written = true;
    StatusCode st = CheckRestart(core.reader, core.predictions, core.restartInterval, core.mcusDecoded, abandon);
    if (st || abandon) {
      showWaiting();
      return st;
    }
    CoefficientBlock& block = core.coefficients[waiting < 0 ? 0 : 1];
    uint8_t reach = 0;
    st = DecodeComponentBlock(core, 0, true, block, reach, written);
    if (st) {
      block = CoefficientBlock{};
      showWaiting();
      return st;
    }
    ++core.mcusDecoded;
    if (waiting < 0) {
      waiting = c;
      waitingReach = reach;
      continue;
    }
    InverseDctReachPair(BestVectorLevel(), core.coefficients[0], waitingReach, core.workspace.block[0], dq, scale,
                        core.coefficients[1], reach, partner.block[0], dq, scale);
    PlaceMcu(core, core.workspace, region, rows, waiting);
    PlaceMcu(core, partner, region, rows, c);
    waiting = -1;
  }
  showWaiting();
  return 0;
}

// MCUs of one block per component (4:4:4): an MCU's blocks wait while the
// next MCU is decoded, so that its odd block goes through the inverse DCT
// beside one of the next MCU's. As for grey, a waiting MCU is shown before any
// error or marker ends the row.
StatusCode DecodeTripleRow(CoreState& core, const McuRect& region, uint8_t* const* rows) {
  static constexpr uint8_t component[6] = {0, 1, 2, 0, 1, 2};
  const ComponentTables tables = TablesOf(core);
  McuWorkspace partner;
  CoefficientBlock* const out[6] = {&core.workspace.block[0], &core.workspace.block[1], &core.workspace.block[2],
                                    &partner.block[0],        &partner.block[1],        &partner.block[2]};
  // Outside the zero tail a block needs only its tables, looked up once here.
  const HuffmanLookup* dc[3];
  const HuffmanLookup* ac[3];
  for (int j = 0; j < 3; ++j) dc[j] = &DcLookupOf(core.tables, j), ac[j] = &AcLookupOf(core.tables, j);
  uint8_t reach[6] = {};
  BlockTarget targets[6];
  for (int i = 0; i < 6; ++i)
    targets[i] = BlockTarget{&core.coefficients[i], &reach[i], dc[i % 3], ac[i % 3], i % 3};
  int waiting = -1;  // the MCU whose blocks wait in coefficients[0..2]
  core.workspaceTail = 0;
  auto showWaiting = [&] {
    if (waiting < 0) return;
    TransformBlocks(tables, core.coefficients, reach, component, 3, out);
    PlaceMcu(core, core.workspace, region, rows, waiting);
    waiting = -1;
  };
  // Blocks from..2 of the MCU whose blocks are at base, one by one.
  auto FinishMcu = [&](int base, int from) -> StatusCode {
    StatusCode st = 0;
    for (int j = from; j < 3 && !st; ++j) {
      BitReader& r = core.reader;
      CoefficientBlock& block = core.coefficients[base + j];
      bool written = true;
      st = InZeroTail(r) ? DecodeComponentBlock(core, j, true, block, reach[base + j], written)
                         : DecodeBlockReach(r, block, core.predictions.slot[j], *dc[j], *ac[j], BufferedBytes(r) > 128,
                                            reach[base + j]);
    }
    return st;
  };
  for (int c = 0; c < core.mcusPerGroup; ++c) {
    bool abandon = false;
    StatusCode st = CheckRestart(core.reader, core.predictions, core.restartInterval, core.mcusDecoded, abandon);
    if (st || abandon) {
      showWaiting();
      return st;
    }
    const int base = waiting < 0 ? 0 : 3;
    // A pair's two MCUs go in one call when the row has both: until the
    // reader stops, the restart check between them has nothing to do.
    const int count = base == 0 && c + 1 < core.mcusPerGroup ? 6 : 3;
    int decoded = 0;
    st = DecodeBlocksReach(core.reader, targets + base, count, core.predictions, decoded);
    const bool nextBegun = count == 6 && (decoded > 3 || (decoded == 3 && st));
    if (!st && decoded < 3) st = FinishMcu(base, decoded);
    if (st && !nextBegun) {
      for (int i = base; i < base + 3; ++i) core.coefficients[i] = CoefficientBlock{};
      showWaiting();
      return st;
    }
    ++core.mcusDecoded;
    if (nextBegun) {
      waiting = c++;
      if (!st) st = FinishMcu(3, decoded - 3);
      if (st) {
        for (int i = 3; i < 6; ++i) core.coefficients[i] = CoefficientBlock{};
        showWaiting();
        return st;
      }
      ++core.mcusDecoded;
    } else if (waiting < 0) {
      waiting = c;
      continue;
    }
    TransformBlocks(tables, core.coefficients, reach, component, 6, out);
    PlaceMcu(core, core.workspace, region, rows, waiting);
    PlaceMcu(core, partner, region, rows, c);
    waiting = -1;
  }
  showWaiting();
  return 0;
}

// --- Band rows on host threads ------------------------------------------
//
// The decoding thread takes the row's coefficients (entropy decoding, the
// store, the zero tail) into a host buffer, making every machine call in the
// order of the loop above; the inverse DCT, conversion and placing run in
// chunks of MCUs on helper threads as the coefficients come, and on the
// decoding thread once it has decoded the row. The rows are complete when
// the call returns, as they are from the loop above.

// About this many blocks make a chunk: small enough that the helpers start
// early in a row, large enough that taking one costs little.
constexpr int kChunkBlocks = 96;
constexpr int kRowClosed = 1 << 30;  // added to `ready` once decoding has ended

// Blocks cross to the helpers packed: the DC alone, or the rows and columns
// of the quadrants `reach` names (a photograph's blocks then take a quarter
// of their size), each MCU after a header of its facts. The decoding thread
// packs into a staging line of its own and streams whole lines out past its
// cache, so it never waits for a line a helper has read.
constexpr uint32_t kLineValues = 64 / sizeof(int16_t);
constexpr uint32_t kHeaderValues = 4;  // reach of six blocks, repeats, a spare byte

inline int PackedRows(uint8_t reach) { return reach & kReachLowerRows ? 8 : 4; }
inline int PackedColumns(uint8_t reach) { return reach & kReachRightColumns ? 8 : 4; }
inline uint32_t PackedSize(uint8_t reach) { return reach ? uint32_t(PackedRows(reach) * PackedColumns(reach)) : 1; }

// All zero, whatever `reach` said, as the inverse DCT leaves a block.
inline void ClearBlock(CoefficientBlock& block) {
#if defined(__SSE2__)
  for (int i = 0; i < 8; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(block.c) + i, _mm_setzero_si128());
#else
  std::memset(block.c, 0, sizeof block.c);
#endif
}

// Packs `block` at `out` and clears it; returns the values written.
uint32_t PackBlock(CoefficientBlock& block, uint8_t reach, int16_t* out) {
  uint32_t values = 1;
  if (!reach) {
    out[0] = block.c[0];
  } else {
    const int rows = PackedRows(reach);
    if (reach & kReachRightColumns) {
      for (int r = 0; r < rows; ++r) std::memcpy(out + r * 8, block.c + r * 8, 16);
      values = uint32_t(rows * 8);
    } else {
      for (int r = 0; r < rows; ++r) std::memcpy(out + r * 4, block.c + r * 8, 8);
      values = uint32_t(rows * 4);
    }
  }
  ClearBlock(block);
  return values;
}

// The inverse of PackBlock into a block that is all zero.
const int16_t* UnpackBlock(const int16_t* in, uint8_t reach, CoefficientBlock& block) {
  if (!reach) {
    block.c[0] = in[0];
    return in + 1;
  }
  const int rows = PackedRows(reach);
  if (reach & kReachRightColumns) {
    for (int r = 0; r < rows; ++r) std::memcpy(block.c + r * 8, in + r * 8, 16);
    return in + rows * 8;
  }
  for (int r = 0; r < rows; ++r) std::memcpy(block.c + r * 8, in + r * 4, 8);
  return in + rows * 4;
}

// What one MCU's header says: two reach bytes a value, then `repeats`.
struct McuHeader {
  uint8_t reach[6];
  uint8_t repeats;  // the zero tail's repeating MCU
};

#if defined(__SSE2__) && !defined(__SANITIZE_THREAD__)
inline void StreamLine(int16_t* out, const int16_t* line) {
  for (int i = 0; i < 4; ++i)
    _mm_stream_si128(reinterpret_cast<__m128i*>(out) + i, _mm_load_si128(reinterpret_cast<const __m128i*>(line) + i));
}
inline void StreamFence() { _mm_sfence(); }
#else
inline void StreamLine(int16_t* out, const int16_t* line) { std::memcpy(out, line, 64); }
inline void StreamFence() {}
#endif

// The decoding thread's writer of the packed stream: a chunk is packed in
// staging lines of its own, then streamed out whole.
class PackedWriter {
 public:
  void Start(int16_t* out) { out_ = out; }  // `out` on a line boundary
  int16_t* Next() { return staging_ + fill_; }
  void Wrote(uint32_t values) { fill_ += values; }
  uint32_t Mark() const { return fill_; }
  void Rewind(uint32_t mark) { fill_ = mark; }
  // Writes out what is staged, padded to a line, and makes it visible to a
  // thread that then sees a release store of this one.
  void Flush() {
    for (uint32_t at = 0; at < fill_; at += kLineValues, out_ += kLineValues) StreamLine(out_, staging_ + at);
    fill_ = 0;
    StreamFence();
  }
  // Where the next value lands; on a line boundary after Flush.
  const int16_t* position() const { return out_ + fill_; }

 private:
  // A chunk's blocks whole and their headers, and a line's padding.
  alignas(64) int16_t staging_[kChunkBlocks * (64 + kHeaderValues) + kLineValues];
  int16_t* out_ = nullptr;
  uint32_t fill_ = 0;
};

// The host buffers of a row: the packed stream and where each chunk starts.
struct RowBuffers {
  std::vector<int16_t> packed;
  std::vector<const int16_t*> chunkStart;
  PackedWriter writer;
};

// Aligned so that what the decoding thread writes while it decodes shares
// no cache line with what the helpers read.
struct alignas(64) RowJob {
  // Fixed for the row; the helpers read nothing else.
  ComponentTables tables;
  ConvertShape shape;
  McuRect region;
  uint8_t* const* rows = nullptr;
  const int16_t* const* chunkStart = nullptr;
  uint8_t component[6] = {};
  uint8_t componentBlock[6] = {};
  int blocksPerMcu = 0;
  int mcuWidth = 0, mcuHeight = 0;
  int mcus = 0, chunkMcus = 1, chunkCount = 0;
  // MCUs decoded so far, published chunk by chunk, and the next chunk to take.
  alignas(64) std::atomic<int> ready{0};
  alignas(64) std::atomic<int> nextChunk{0};
};

// MCU c's coefficients as DecodeMcuBlocks would take them, except that a
// repeat of the zero tail is laid out too (a chunk converts its first
// repeat), packed after its header. On an error nothing of the MCU stays.
StatusCode DecodeMcuCoefficients(CoreState& core, const RowJob& job, int c, PackedWriter& writer) {
  const uint32_t mark = writer.Mark();
  int16_t* head = writer.Next();
  writer.Wrote(kHeaderValues);
  // Each block is packed as soon as it is decoded, so one block of the core
  // serves them all.
  CoefficientBlock& block = core.coefficients[0];
  uint64_t reachBits = 0;
  uint8_t repeats = 0;
  auto fail = [&](StatusCode st) {
    block = CoefficientBlock{};
    writer.Rewind(mark);
    return st;
  };
  if (core.storedBlocks.fn) {
    ++core.mcusDecoded;
    const uint32_t mcuLeft = core.groupImageLeft + uint32_t(c * core.mcuWidth);
    const uint32_t mcuX = mcuLeft / core.mcuWidth, mcuY = core.mcuRowImageTop / core.mcuHeight;
    for (int i = 0; i < job.blocksPerMcu; ++i) {
      uint8_t reach = 0;
      StatusCode st = core.storedBlocks.fn(core.storedBlocks.context, mcuX, mcuY, job.component[i],
                                           job.componentBlock[i], block, reach);
      if (st) return fail(st);
      reachBits |= uint64_t(reach) << (8 * i);
      writer.Wrote(PackBlock(block, reach, writer.Next()));
    }
  } else {
    const int components = core.componentCount == 1 ? 1 : 3;
    bool repeat = InZeroTail(core.reader);
    for (int j = 0; j < components && repeat; ++j)
      repeat = core.zeroTail[j].valid && core.zeroTail[j].dcDifference == 0;
    repeats = repeat;
    for (int i = 0; i < job.blocksPerMcu; ++i) {
      bool written = true;
      uint8_t reach = 0;
      StatusCode st = DecodeComponentBlock(core, job.component[i], true, block, reach, written);
      if (st) return fail(st);
      reachBits |= uint64_t(reach) << (8 * i);
      writer.Wrote(PackBlock(block, reach, writer.Next()));
    }
    ++core.mcusDecoded;
  }
  for (int i = 0; i < 3; ++i) head[i] = int16_t(uint16_t(reachBits >> (16 * i)));
  head[3] = repeats;
  return 0;
}

// Transforms and places MCUs first..end-1 as the loop of DecodeMcuRow does,
// with a workspace and staging area of the chunk's own.
void TransformChunk(const RowJob& job, int first, int end) {
  const int mw = job.mcuWidth, mh = job.mcuHeight, perMcu = job.blocksPerMcu;
  const McuRect& region = job.region;
  uint8_t* const* rows = job.rows;
  McuWorkspace ws[2];
  CoefficientBlock coefficients[6]{};  // all zero between MCUs
  StagingArea staging;
  bool workspaceTail = false;
  uint8_t stagingTail = 0;
  const int16_t* in = job.chunkStart[first / job.chunkMcus];
  auto header = [&] {
    McuHeader h;
    for (int i = 0; i < 3; ++i) {
      h.reach[2 * i] = uint8_t(in[i]);
      h.reach[2 * i + 1] = uint8_t(uint16_t(in[i]) >> 8);
    }
    h.repeats = uint8_t(in[3]);
    in += kHeaderValues;
    return h;
  };
  RowPlacer placer{job.shape, mw, mh, region, rows, staging, stagingTail};
  auto place = [&](const McuWorkspace& w, int c, bool repeat) { placer.Place(w, c, repeat); };

  for (int c = first; c < end; ++c) {
    const McuHeader head = header();
    const bool repeat = head.repeats;
    if (perMcu == 1 && !repeat && c + 1 < end) {
      // Two single-block MCUs go through the inverse DCT together.
      const int16_t* at = in;
      in = UnpackBlock(in, head.reach[0], coefficients[0]);
      const McuHeader next = header();
      if (!next.repeats) {
        const int j = job.component[0];
        in = UnpackBlock(in, next.reach[0], coefficients[1]);
        InverseDctReachPair(BestVectorLevel(), coefficients[0], head.reach[0], ws[0].block[0], *job.tables.dequant[j],
                            job.tables.scale[j], coefficients[1], next.reach[0], ws[1].block[0],
                            *job.tables.dequant[j], job.tables.scale[j]);
        workspaceTail = false;
        place(ws[0], c, false);
        place(ws[1], c + 1, false);
        ++c;
        continue;
      }
      // The next one repeats: this one alone, as below.
      coefficients[0] = CoefficientBlock{};
      in = at;
    }
    if (repeat && workspaceTail) {
      for (int i = 0; i < perMcu; ++i) in += PackedSize(head.reach[i]);
    } else {
      for (int i = 0; i < perMcu; ++i) in = UnpackBlock(in, head.reach[i], coefficients[i]);
      TransformBlocks(job.tables, coefficients, head.reach, job.component, perMcu, ws[0]);
      workspaceTail = repeat;
    }
    place(ws[0], c, repeat);
  }
}

// Takes chunks as they are decoded until none is left.
void RunRowChunks(void* context) {
  RowJob& job = *static_cast<RowJob*>(context);
  int k = job.nextChunk.load(std::memory_order_relaxed);
  for (uint32_t spins = 0; k < job.chunkCount;) {
    const int first = k * job.chunkMcus, last = std::min(first + job.chunkMcus, job.mcus);
    const int ready = job.ready.load(std::memory_order_acquire);
    const int end = std::min(last, ready & (kRowClosed - 1));
    if (end < last && !(ready & kRowClosed)) {
      // Not decoded yet: wait without holding it.
      if (++spins < 16384) SpinPause();
      else std::this_thread::yield();
      k = job.nextChunk.load(std::memory_order_relaxed);
      continue;
    }
    if (first >= end) return;  // the row ended before this chunk, so before every later one
    if (!job.nextChunk.compare_exchange_weak(k, k + 1, std::memory_order_relaxed)) continue;
    TransformChunk(job, first, end);
    k = job.nextChunk.load(std::memory_order_relaxed);
    spins = 0;
  }
}

StatusCode DecodeMcuRowShared(CoreState& core, const McuRect& region, uint8_t* const* rows) {
  thread_local RowBuffers buffers;
  thread_local RowJob job;
  const int components = core.componentCount == 1 ? 1 : 3;
  int blocks = 0;
  for (int j = 0; j < components; ++j)
    for (int b = 0; b < core.blocksPerComponent[j] && blocks < 6; ++b, ++blocks) {
      job.component[blocks] = uint8_t(j);
      job.componentBlock[blocks] = uint8_t(b);
    }
  const int mcus = core.mcusPerGroup;
  const int threads = core.hostThreads;
  // Every thread gets a part of a narrow row.
  job.chunkMcus = std::clamp((mcus + threads - 1) / threads, 1, std::max(1, kChunkBlocks / std::max(blocks, 1)));
  job.chunkCount = (mcus + job.chunkMcus - 1) / job.chunkMcus;
  // Room for every block whole, a line's padding per chunk and the alignment.
  const size_t packed = size_t(mcus) * (kHeaderValues + size_t(blocks) * 64) +
                        size_t(job.chunkCount + 1) * kLineValues;
  WorkerCrew* crew = nullptr;
  try {
    if (buffers.packed.size() < packed) buffers.packed.resize(packed);
    if (buffers.chunkStart.size() < size_t(job.chunkCount)) buffers.chunkStart.resize(size_t(job.chunkCount));
    crew = WorkerCrew::OfThisThread(threads - 1);
  } catch (const std::bad_alloc&) {
  }
  if (!crew) {
    // No host memory or threads to spare: this scan decodes on this thread.
    core.hostThreads = 1;
    return DecodeMcuRow(core, region, rows);
  }

  job.tables = TablesOf(core);
  job.shape = core.shape;
  job.region = region;
  job.rows = rows;
  job.chunkStart = buffers.chunkStart.data();
  job.blocksPerMcu = blocks;
  job.mcuWidth = core.mcuWidth;
  job.mcuHeight = core.mcuHeight;
  job.mcus = mcus;
  job.ready.store(0, std::memory_order_relaxed);
  job.nextChunk.store(0, std::memory_order_relaxed);
  const uintptr_t misaligned = reinterpret_cast<uintptr_t>(buffers.packed.data()) % 64;
  PackedWriter& writer = buffers.writer;
  writer.Start(buffers.packed.data() + (misaligned ? (64 - misaligned) / sizeof(int16_t) : 0));

  crew->Start(&RunRowChunks, &job);
  StatusCode result = 0;
  int decoded = 0;
  for (int c = 0; c < mcus; ++c) {
    bool abandon = false;
    result = CheckRestart(core.reader, core.predictions, core.restartInterval, core.mcusDecoded, abandon);
    if (result || abandon) break;
    if (c % job.chunkMcus == 0) buffers.chunkStart[size_t(c / job.chunkMcus)] = writer.position();
    result = DecodeMcuCoefficients(core, job, c, writer);
    if (result) break;
    decoded = c + 1;
    if (decoded % job.chunkMcus == 0) {
      writer.Flush();
      job.ready.store(decoded, std::memory_order_release);
    }
  }
  writer.Flush();
  job.ready.store(decoded | kRowClosed, std::memory_order_release);
  RunRowChunks(&job);
  crew->Finish();
  // Neither holds the repeating MCU: the chunks had their own.
  core.workspaceTail = core.stagingTail = 0;
  return result;
}

}  // namespace

StatusCode DecodeMcuRow(CoreState& core, const McuRect& region, uint8_t* const* rows) {
  if (core.directScreen) return DecodeMcuRowDirect(core, region);
  if (core.hostThreads > 1 && core.mcusPerGroup > 1) return DecodeMcuRowShared(core, region, rows);
  // A run of repeating MCUs keeps to the loop below, which copies them.
  if (core.componentCount == 1 && core.blocksPerComponent[0] == 1 && !core.storedBlocks.fn &&
      !InZeroTail(core.reader))
    return DecodeSingleBlockRow(core, region, rows);
  if (core.componentCount == 3 && core.blocksPerComponent[0] == 1 && core.blocksPerComponent[1] == 1 &&
      core.blocksPerComponent[2] == 1 && !core.storedBlocks.fn && !InZeroTail(core.reader))
    return DecodeTripleRow(core, region, rows);
  const int mw = core.mcuWidth;
  RowPlacer placer = PlacerOf(core, region, rows);
  // Until the reader stops no MCU repeats, so one takes only its blocks'
  // decoding, transforms and placing, with what they need looked up once.
  const bool direct = !core.storedBlocks.fn;
  const ComponentTables tables = TablesOf(core);
  uint8_t reach[6] = {}, component[6] = {};
  BlockTarget targets[6];
  CoefficientBlock* out[6];
  int blocks = 0;
  for (int j = 0; j < (core.componentCount == 1 ? 1 : 3); ++j)
    for (int b = 0; b < core.blocksPerComponent[j] && blocks < 6; ++b, ++blocks) {
      component[blocks] = uint8_t(j);
      targets[blocks] = BlockTarget{&core.coefficients[blocks], &reach[blocks], &DcLookupOf(core.tables, j),
                                    &AcLookupOf(core.tables, j), j};
      out[blocks] = &core.workspace.block[blocks];
    }
  for (int c = 0; c < core.mcusPerGroup; ++c) {
    bool abandon = false;
    StatusCode st = CheckRestart(core.reader, core.predictions, core.restartInterval, core.mcusDecoded, abandon);
    if (st) return st;
    if (abandon) return 0;
    if (direct && !core.reader.stopped) {
      core.mcuRepeats = core.workspaceTail = 0;
      int decoded = 0;
      st = DecodeBlocksReach(core.reader, targets, blocks, core.predictions, decoded);
      for (int i = decoded; i < blocks && !st; ++i) {
        bool written = true;
        st = DecodeComponentBlock(core, component[i], true, core.coefficients[i], reach[i], written);
      }
      if (st) {
        for (int i = 0; i < blocks; ++i) core.coefficients[i] = CoefficientBlock{};
        return st;
      }
      ++core.mcusDecoded;
      TransformBlocks(tables, core.coefficients, reach, component, blocks, out);
      placer.Place(core.workspace, c, false);
      continue;
    }
    st = DecodeMcuBlocks(core, true, core.groupImageLeft + uint32_t(c * mw));
    if (st) return st;
    placer.Place(core.workspace, c, core.mcuRepeats && core.workspaceTail);
  }
  return 0;
}

}  // namespace jpeg
