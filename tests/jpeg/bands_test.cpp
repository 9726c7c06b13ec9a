#include "jpeg/bands.h"

#include <gtest/gtest.h>

namespace {

struct Plan {
  StatusCode rc = 0;
  uint16_t bandWidth = 0, bandHeight = 0, mode = 0;
  uint32_t groupWidth = 0;
};

Plan PlanFor(uint16_t w, uint16_t h, uint16_t tw, uint16_t th, uint32_t budget, uint16_t bw = 0, uint16_t bh = 0,
             jpeg::DecoderState* out = nullptr) {
  jpeg::DecoderState st;
  st.mcuWidth = 16, st.mcuHeight = 8, st.bitsPerPixel = 24, st.maxBandMcus = 2047 * 16;
  st.work.width = w, st.work.height = h, st.work.tileWidth = tw, st.work.tileHeight = th;
  st.work.memoryBudget = budget, st.work.bandWidth = bw, st.work.bandHeight = bh;
  StatusCode rc = jpeg::PlanBands(st);
  if (out) *out = st;
  return {rc, st.work.bandWidth, st.work.bandHeight, st.bands.bandMode, st.bands.bandGroupWidth};
}

void ExpectPlan(const Plan& got, const Plan& want, const char* what) {
  EXPECT_EQ(got.rc, want.rc) << what;
  if (want.rc != 0) return;
  EXPECT_EQ(got.bandWidth, want.bandWidth) << what;
  EXPECT_EQ(got.bandHeight, want.bandHeight) << what;
  EXPECT_EQ(got.mode, want.mode) << what;
  EXPECT_EQ(got.groupWidth, want.groupWidth) << what;
}

TEST(PlanBands, FromTheBudgetEachModeUntiled) {
  // 227 x 149 at 3 bytes: 681 bytes a row, 101469 for the whole image.
  struct Case {
    const char* what;
    uint32_t budget;
    Plan want;
  } cases[] = {
      {"exactly the image: one band", 101469, {0, 227, 149, 3, 240}},
      {"one byte less: whole-width MCU rows", 101468, {0, 227, 144, 1, 240}},
      {"less than an MCU row: a strip, cheapest group", 5000, {0, 160, 8, 0, 80}},
      {"not one MCU", 383, {STATUS_BAND_TOO_SMALL}},
      {"no budget", 0, {STATUS_BAND_TOO_SMALL}},
  };
  for (const Case& c : cases) ExpectPlan(PlanFor(227, 149, 0xFFFF, 0xFFFF, c.budget), c.want, c.what);
}

TEST(PlanBands, FromTheBudgetTiled) {
  // 300 x 225 in 64 x 64 tiles: 12288 bytes a tile, 57600 a tile row.
  struct Case {
    const char* what;
    uint32_t budget;
    Plan want;
  } cases[] = {
      {"a tile row fits", 60000, {0, 300, 64, 3, 64}},
      {"two tiles", 30000, {0, 128, 64, 2, 64}},
      {"less than a tile", 12287, {0, 64, 56, 1, 64}},
  };
  for (const Case& c : cases) ExpectPlan(PlanFor(300, 225, 64, 64, c.budget), c.want, c.what);
  jpeg::DecoderState st;
  ASSERT_EQ(PlanFor(300, 225, 64, 64, 30000, 0, 0, &st).rc, 0);
  EXPECT_EQ(st.bands.roundedImageWidth, 320u);
  EXPECT_EQ(st.bands.roundedImageHeight, 256u);
  EXPECT_EQ(st.bands.sweepWidth, 64u);
  EXPECT_EQ(st.bands.bandStepWidth, 128u);
  EXPECT_EQ(st.bands.bandStepHeight, 64u);
  EXPECT_EQ(st.bands.mcuRowRect.right, 63u);
  EXPECT_EQ(st.bands.mcuRowRect.bottom, 7u);
  EXPECT_EQ(st.bands.bandRect.right, 127u);
  EXPECT_EQ(st.bands.bandRect.bottom, 63u);
}

TEST(PlanBands, RequestedBands) {
  struct Case {
    const char* what;
    uint16_t bw, bh;
    Plan want;
  } cases[] = {
      {"narrower than a tile", 40, 30, {0, 32, 8, 0, 32}},
      {"lower than a tile", 64, 20, {0, 64, 16, 1, 64}},
      {"wider than the image", 400, 100, {0, 300, 64, 3, 64}},
      {"the whole image", 400, 300, {0, 300, 225, 3, 64}},
      {"several tiles", 130, 70, {0, 128, 64, 2, 64}},
      {"smaller than an MCU", 8, 8, {STATUS_BAND_TOO_SMALL}},
  };
  for (const Case& c : cases) ExpectPlan(PlanFor(300, 225, 64, 64, 0, c.bw, c.bh), c.want, c.what);
}

TEST(PlanBands, SizeAndTileErrors) {
  EXPECT_EQ(PlanFor(0, 10, 0xFFFF, 0xFFFF, 100000).rc, STATUS_ZERO_SIZE);
  EXPECT_EQ(PlanFor(10, 0, 0xFFFF, 0xFFFF, 100000).rc, STATUS_ZERO_SIZE);
  EXPECT_EQ(PlanFor(300, 225, 40, 64, 100000).rc, STATUS_BAD_TILE_SIZE);
  EXPECT_EQ(PlanFor(300, 225, 0, 64, 100000).rc, STATUS_BAD_TILE_SIZE);
  EXPECT_EQ(PlanFor(300, 225, 64, 60, 100000).rc, STATUS_BAD_TILE_SIZE);
  // A tile size not below the image means untiled, whatever its value.
  EXPECT_EQ(PlanFor(300, 225, 301, 1000, 1000000).rc, 0);
}

TEST(PlanBands, TinyImageAndRowsWithinOneSegment) {
  jpeg::DecoderState st;
  ExpectPlan(PlanFor(1, 1, 0xFFFF, 0xFFFF, 3, 0, 0, &st), {0, 1, 1, 3, 16}, "1 x 1");
  EXPECT_EQ(st.bands.roundedImageWidth, 16u);
  EXPECT_EQ(st.bands.roundedImageHeight, 8u);
  // 30000 pixels of 3 bytes need 90000 bytes a row: planned again until a
  // band row fits in 64 KiB.
  Plan p = PlanFor(30000, 100, 0xFFFF, 0xFFFF, 100000000, 0, 0, &st);
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.mode, 0);
  EXPECT_LE(uint32_t(p.bandWidth) * 3, 65536u);
  EXPECT_EQ(p.bandWidth % p.groupWidth, 0u);
  // The widest image a 16-bit size allows rounds past 16 bits without wrapping.
  ASSERT_EQ(PlanFor(65535, 8, 0xFFFF, 0xFFFF, 100000000, 0, 0, &st).rc, 0);
  EXPECT_EQ(st.bands.roundedImageWidth, 65536u);
}

}  // namespace
