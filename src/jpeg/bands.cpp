#include "jpeg/bands.h"

namespace jpeg {
namespace {

constexpr uint64_t kMaxBandRowBytes = 65536;
constexpr uint32_t kMaxGroupMcus = 2047;

uint32_t RoundUp(uint32_t n, uint32_t m) { return (n + m - 1) / m * m; }
uint32_t RoundDown(uint32_t n, uint32_t m) { return n / m * m; }

struct Planner {
  uint32_t W, H, TW, TH, MW, MH, bpp, minW, minH;
  uint64_t RowBytes(uint64_t n) const { return (n * bpp + 7) / 8; }
};

struct Band {
  uint32_t width = 0, height = 0;
  uint16_t mode = 0;
};

StatusCode PlanRequested(const Planner& p, uint32_t bw, uint32_t bh, Band& b) {
  if (bw < p.minW || bh < p.minH) return STATUS_BAND_TOO_SMALL;
  if (bw < p.TW) {
    b = {RoundDown(bw, p.MW), p.minH, 0};
  } else if (bh < p.TH) {
    b = {p.TW, RoundDown(bh, p.MH), 1};
  } else if (bw >= p.W) {
    b = {p.W, bh >= p.H ? p.H : RoundDown(bh, p.TH), 3};
  } else {
    b = {RoundDown(bw, p.TW), p.TH, 2};
  }
  return 0;
}

StatusCode PlanFromBudget(const Planner& p, uint64_t budget, Band& b) {
  if (budget == 0) return STATUS_BAND_TOO_SMALL;
  if (uint64_t(p.TH) * p.RowBytes(p.TW) <= budget) {  // a whole tile fits
    if (uint64_t(p.H) * p.RowBytes(p.W) <= budget) {
      b = {p.W, p.H, 3};
    } else if (uint64_t(p.TH) * p.RowBytes(p.W) <= budget) {
      b = {p.W, uint32_t(budget / (p.TH * p.RowBytes(p.W))) * p.TH, 3};
    } else {
      b = {uint32_t(budget / (p.TH * p.RowBytes(p.TW))) * p.TW, p.TH, 2};
    }
  } else {
    if (uint64_t(p.minH) * p.RowBytes(p.minW) > budget) return STATUS_BAND_TOO_SMALL;
    if (uint64_t(p.minH) * p.RowBytes(p.TW) <= budget)
      b = {p.TW, uint32_t(budget / (p.MH * p.RowBytes(p.TW))) * p.MH, 1};
    else
      b = {uint32_t(budget / (p.minH * p.RowBytes(p.MW))) * p.MW, p.minH, 0};
  }
  if (b.width > p.W) b.width = p.W;
  if (b.height > p.H) b.height = p.H;
  return b.width && b.height ? 0 : STATUS_BAND_TOO_SMALL;
}

// The widest MCU group that divides both the band and the tile.
uint32_t GroupMcus(uint32_t b, uint32_t t) {
  uint32_t group = 1;
  for (uint32_t i = 1; i * i <= b && i <= kMaxGroupMcus; ++i) {
    if (b % i == 0) {
      uint32_t w = b / i;
      if (t % w == 0 && w <= kMaxGroupMcus) return w;
    }
    if (t % i == 0) group = i;
  }
  return group;
}

// Mode 0 from the budget: the group and band width that sweep a tile at the
// lowest cost.
void ChooseStrip(uint32_t b, uint32_t t, uint32_t maxGroupMcus, uint32_t& groupMcus, uint32_t& bandMcus) {
  uint64_t best = ~uint64_t(0);
  groupMcus = 1;
  bandMcus = b;
  for (uint32_t i = 1; i * i <= t; ++i) {
    if (t % i != 0) continue;
    const uint32_t candidates[2] = {t / i, i};
    for (uint32_t u : candidates) {
      if (u > maxGroupMcus || u > b) continue;
      uint32_t w = RoundDown(b, u);
      uint64_t c = (t + w - 1) / w;
      uint64_t cost = uint64_t(t / u) * c * c;
      if (cost < best) {
        best = cost;
        groupMcus = u;
        bandMcus = w;
      }
    }
  }
}

}  // namespace

StatusCode PlanBands(DecoderState& st) {
  DecoderParams& prm = st.work;
  BandPlan& plan = st.bands;
  if (prm.width == 0 || prm.height == 0) return STATUS_ZERO_SIZE;
  if (st.mcuWidth == 0 || st.mcuHeight == 0) return STATUS_BAD_SAMPLING;
  Planner p{};
  p.W = prm.width, p.H = prm.height, p.MW = st.mcuWidth, p.MH = st.mcuHeight, p.bpp = st.bitsPerPixel;
  p.TW = prm.tileWidth, p.TH = prm.tileHeight;
  if (p.TW < p.W) {
    if (p.TW == 0 || p.TW % p.MW != 0) return STATUS_BAD_TILE_SIZE;
  } else {
    p.TW = p.W;
  }
  if (p.TH < p.H) {
    if (p.TH == 0 || p.TH % p.MH != 0) return STATUS_BAD_TILE_SIZE;
  } else {
    p.TH = p.H;
  }
  uint32_t rtw = RoundUp(p.TW, p.MW), rth = RoundUp(p.TH, p.MH);
  p.minW = p.MW < p.W ? p.MW : p.W;
  p.minH = p.MH < p.H ? p.MH : p.H;

  Band b;
  bool requested = prm.bandWidth != 0 && prm.bandHeight != 0;
  StatusCode rc = requested ? PlanRequested(p, prm.bandWidth, prm.bandHeight, b) : PlanFromBudget(p, prm.memoryBudget, b);
  // A band row must fit in 64 KiB: plan again within height x 64 KiB. Each
  // round narrows the band, so a few rounds always settle it.
  for (int round = 0; rc == 0 && p.RowBytes(b.width) > kMaxBandRowBytes; ++round) {
    if (round == 8) return STATUS_BAND_TOO_SMALL;
    requested = false;
    rc = PlanFromBudget(p, uint64_t(b.height) * kMaxBandRowBytes, b);
  }
  if (rc != 0) return rc;

  uint32_t t = rtw / p.MW;
  uint32_t groupMcus = 0;
  if (b.mode != 0) {
    groupMcus = GroupMcus(t, t);
  } else if (requested) {
    groupMcus = GroupMcus(b.width / p.MW, t);
  } else {
    uint32_t bandMcus = 0;
    uint32_t maxGroup = st.maxBandMcus ? st.maxBandMcus / p.MW : kMaxGroupMcus;
    ChooseStrip(b.width / p.MW, t, maxGroup, groupMcus, bandMcus);
    b.width = bandMcus * p.MW;
  }

  plan.tileWidth = p.TW;
  plan.tileHeight = p.TH;
  plan.roundedTileWidth = rtw;
  plan.roundedTileHeight = rth;
  plan.roundedImageWidth = RoundUp(p.W, rtw);
  plan.roundedImageHeight = RoundUp(p.H, rth);
  plan.bandMode = b.mode;
  plan.bandGroupWidth = groupMcus * p.MW;
  switch (b.mode) {
    case 0: plan.sweepWidth = b.width, plan.bandStepWidth = b.width, plan.bandStepHeight = p.MH; break;
    case 1: plan.sweepWidth = rtw, plan.bandStepWidth = rtw, plan.bandStepHeight = b.height; break;
    case 2: plan.sweepWidth = rtw, plan.bandStepWidth = b.width, plan.bandStepHeight = rth; break;
    default:
      plan.sweepWidth = rtw, plan.bandStepWidth = plan.roundedImageWidth;
      plan.bandStepHeight = b.height == p.H ? plan.roundedImageHeight : b.height;
  }
  plan.mcuRowRect = {0, 0, plan.sweepWidth - 1, p.MH - 1};
  plan.bandRect = {0, 0, plan.bandStepWidth - 1, plan.bandStepHeight - 1};
  prm.bandWidth = uint16_t(b.width);
  prm.bandHeight = uint16_t(b.height);
  return 0;
}

}  // namespace jpeg
