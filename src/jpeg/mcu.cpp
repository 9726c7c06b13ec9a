#include "jpeg/mcu.h"

#include <algorithm>
#include <cstring>

#include "jpeg/idct.h"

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
  const size_t bytes = size_t(visible.right - visible.left + 1) * bytesPerPixel;
  for (int y = visible.top; y <= visible.bottom; ++y)
    std::memcpy(rows[y - visible.top], staging.bytes[y] + size_t(visible.left) * bytesPerPixel, bytes);
}

StatusCode StartCoreScan(CoreState& core) {
  StatusCode st = RefillInput(core.reader);
  if (!st) st = ResyncAfterMarker(core.reader);
  if (st) return st;
  ResetDcPredictions(core.predictions);
  core.mcusDecoded = 0;
  if (core.componentCount == 1) std::memset(&core.workspace, 0, sizeof core.workspace);
  return 0;
}

StatusCode DecodeMcuRow(CoreState& core, const McuRect& region, uint8_t* const* rows) {
  const uint16_t bpp = core.shape.bytesPerPixel;
  const int mw = core.mcuWidth, mh = core.mcuHeight;
  const int components = core.componentCount == 1 ? 1 : 3;
  BitReader& r = core.reader;
  uint8_t* mcuRows[16];

  for (int c = 0; c < core.mcusPerGroup; ++c) {
    bool abandon = false;
    StatusCode st = CheckRestart(r, core.predictions, core.restartInterval, core.mcusDecoded, abandon);
    if (st) return st;
    if (abandon) return 0;

    int block = 0;
    for (int j = 0; j < components; ++j) {
      const HuffmanLookup& dc = DcLookupOf(core.tables, j);
      const HuffmanLookup& ac = AcLookupOf(core.tables, j);
      const DequantTable& dq = *DequantOf(core.tables, j);
      for (int b = 0; b < core.blocksPerComponent[j] && block < 6; ++b, ++block) {
        CoefficientBlock& blk = core.workspace.block[block];
        st = BufferedBytes(r) > 128 ? DecodeBlockFast(r, blk, core.predictions.slot[j], dc, ac)
                                    : DecodeBlock(r, blk, core.predictions.slot[j], dc, ac);
        if (st) return st;
        InverseDct(blk, dq);
      }
    }
    ++core.mcusDecoded;

    // The visible part of this MCU, relative to the MCU.
    const int mcuLeft = c * mw;
    const int x0 = std::max(mcuLeft, int(region.left));
    const int x1 = std::min(mcuLeft + mw - 1, int(region.right));
    const int y0 = region.top, y1 = region.bottom;
    if (x1 < x0 || y1 < y0) continue;
    const size_t advance = size_t(x0 - region.left) * bpp;
    if (x0 == mcuLeft && x1 == mcuLeft + mw - 1 && y0 == 0 && y1 == mh - 1) {
      for (int i = 0; i < mh; ++i) mcuRows[i] = rows[i] + advance;
      ConvertMcu(core.workspace, core.shape, mcuRows);
    } else {
      ConvertMcu(core.workspace, core.shape, core.staging.rows);
      for (int i = 0; i <= y1 - y0; ++i) mcuRows[i] = rows[i] + advance;
      McuRect visible{uint16_t(x0 - mcuLeft), uint16_t(y0), uint16_t(x1 - mcuLeft), uint16_t(y1)};
      CopyVisibleRect(core.staging, bpp, visible, mcuRows);
    }
  }
  return 0;
}

}  // namespace jpeg
