#include "jpeg/walk.h"

#include <algorithm>

#include "jpeg/entropy.h"
#include "jpeg/jtif.h"

namespace jpeg {
namespace {

bool Inside(const Rect32& r, const Rect32& outer) {
  return r.left >= outer.left && r.right <= outer.right && r.top >= outer.top && r.bottom <= outer.bottom;
}

struct Span {
  uint32_t lo, hi;  // inclusive; empty when hi < lo
  bool empty() const { return hi < lo; }
};

Span Intersect(uint32_t a0, uint32_t a1, uint32_t b0, uint32_t b1) { return {std::max(a0, b0), std::min(a1, b1)}; }

}  // namespace

WalkStep NextMcuRow(DecoderState& st) {
  BandPlan& b = st.bands;
  Rect32& r = b.mcuRowRect;
  const uint32_t rtw = b.roundedTileWidth, rth = b.roundedTileHeight, sweep = b.sweepWidth;
  const uint32_t n = r.right + 1, m = r.bottom + 1;
  if (n % rtw != 0) {
    r.left = n;
    r.right += (r.right % rtw) + sweep < rtw ? sweep : rtw % sweep;
    return WALK_SAME_TILE;
  }
  if (m % rth != 0) {
    r.left -= r.left % rtw;
    r.right = r.left + sweep - 1;
    r.top = m;
    r.bottom += st.mcuHeight;
    return WALK_SAME_TILE;
  }
  if (n < st.work.width) {
    r.left = n;
    r.right += sweep;
    r.top -= r.top % rth;
    r.bottom = r.top + st.mcuHeight - 1;
    return WALK_NEW_TILE;
  }
  if (m < st.work.height) {
    r.left = 0;
    r.right = sweep - 1;
    r.top = m;
    r.bottom += st.mcuHeight;
    return WALK_NEW_TILE;
  }
  return WALK_FINISHED;
}

void AdvanceBand(DecoderState& st) {
  BandPlan& b = st.bands;
  const Rect32& m = b.mcuRowRect;
  Rect32& band = b.bandRect;
  band.left = m.left;
  band.top = m.top;
  switch (b.bandMode) {
    case 0:
      band.right = m.right;
      band.bottom = m.top + st.mcuHeight - 1;
      break;
    case 1: {
      band.right = band.left + b.roundedTileWidth - 1;
      uint32_t tileBottom = m.top - m.top % b.roundedTileHeight + b.roundedTileHeight - 1;
      band.bottom = std::min(m.top + b.bandStepHeight - 1, tileBottom);
      break;
    }
    case 2:
      band.right = std::min(band.left + b.bandStepWidth - 1, b.roundedImageWidth - 1);
      band.bottom = band.top + b.roundedTileHeight - 1;
      break;
    default:
      band.left = 0;
      band.right = b.roundedImageWidth - 1;
      band.bottom = std::min(m.top + b.bandStepHeight - 1, b.roundedImageHeight - 1);
  }
}

StatusCode DecodeNextBand(DecoderState& st, const platform::FarAddress* rowTable, BandRect& visible) {
  visible = BandRect{};
  if (st.decoderPhase != PHASE_SET_UP) return 0;
  const DecoderParams& p = st.work;
  CoreState& core = st.core;
  BandPlan& plan = st.bands;
  const uint32_t bpp = st.bytesPerPixel;
  const uint32_t groupWidth = plan.bandGroupWidth;

  auto fail = [&](StatusCode rc) {
    st.decoderPhase = PHASE_IDLE;
    visible = BandRect{};
    return rc;
  };
  if (groupWidth == 0 || plan.sweepWidth == 0 || plan.roundedTileWidth == 0 || plan.roundedTileHeight == 0)
    return fail(STATUS_ZERO_BAND_LIMIT);

  for (;;) {
    const Rect32 band = plan.bandRect;
    const Span vx = Intersect(band.left, band.right, p.regionLeft, p.regionRight);
    const Span vy = Intersect(band.top, band.bottom, p.regionTop, p.regionBottom);
    const bool shown = !vx.empty() && !vy.empty();
    if (shown && !core.directScreen) {
      // Every row written must stay inside its 64 KiB segment.
      const uint32_t rowEnd = (vx.hi - band.left + 1) * bpp;
      for (uint32_t y = vy.lo; y <= vy.hi; ++y)
        if (uint32_t(rowTable[y - band.top].off) + rowEnd > 65536) return fail(STATUS_BAND_CROSSES_SEGMENT);
    }

    bool finished = false;
    uint32_t mcuRows = 0;
    uint8_t* rows[16];
    while (Inside(plan.mcuRowRect, band)) {
      ++mcuRows;
      const Rect32 mr = plan.mcuRowRect;
      const Span ly = shown ? Intersect(mr.top, mr.bottom, vy.lo, vy.hi) : Span{1, 0};
      for (uint32_t gx = mr.left; gx <= mr.right; gx += groupWidth) {
        McuRect region{1, 0, 0, 0};
        const Span lx = shown ? Intersect(gx, gx + groupWidth - 1, vx.lo, vx.hi) : Span{1, 0};
        if (!lx.empty() && !ly.empty()) {
          region = McuRect{uint16_t(lx.lo - gx), uint16_t(ly.lo - mr.top), uint16_t(lx.hi - gx),
                           uint16_t(ly.hi - mr.top)};
          for (uint32_t y = ly.lo; y <= ly.hi && !core.directScreen; ++y) {
            const platform::FarAddress a = rowTable[y - band.top];
            rows[y - ly.lo] = platform::FarPointer(a.seg, a.off) + (lx.lo - band.left) * bpp;
          }
        }
        core.groupImageLeft = gx;
        core.mcuRowImageTop = mr.top;
        StatusCode rc = DecodeMcuRow(core, region, rows);
        if (rc) return fail(rc);
        if (core.dataRanOut && st.reach.wholeRows < 0) st.reach.wholeRows = int32_t(mr.top);
      }
      const WalkStep step = NextMcuRow(st);
      if (step == WALK_FINISHED) {
        finished = true;
        break;
      }
      if (step == WALK_NEW_TILE) {
        StatusCode rc = 0;
        if (p.streamKind == STREAM_JTIF && st.tiles.count > 0) rc = NextTile(st);
        if (!rc) rc = StartScan(st);
        if (rc) return fail(rc);
      }
    }
    if (!finished) {
      AdvanceBand(st);
      // A band that cannot hold the next MCU row would never end.
      if (mcuRows == 0 && !Inside(plan.mcuRowRect, plan.bandRect)) return fail(STATUS_BAND_TOO_SMALL);
    }
    if (finished) st.decoderPhase = PHASE_IDLE;
    if (shown) {
      core.bandLeft = band.left;
      core.bandTop = band.top;
      visible = BandRect{uint16_t(vx.lo - band.left), uint16_t(vy.lo - band.top), uint16_t(vx.hi - band.left),
                         uint16_t(vy.hi - band.top)};
      return 0;
    }
    if (finished) return 0;
  }
}

StatusCode EndDecoder(DecoderState& st) {
  if (st.decoderPhase == PHASE_IDLE) return STATUS_DECODER_IDLE;
  st.decoderPhase = PHASE_IDLE;
  return 0;
}

}  // namespace jpeg
