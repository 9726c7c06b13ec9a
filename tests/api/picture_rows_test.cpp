// Rows handed on one at a time (in the narrowest form, straight from the
// JPEG decoder) give every corpus file the colours and the outcome of the
// whole-picture read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/picture.h"
#include "support/corpus.h"
#include "support/test_machine.h"

namespace {

// The shape's rows as 8-bit RGB.
void Widen(const api::PictureShape& shape, const uint8_t* row, std::vector<uint8_t>& rgb) {
  const unsigned top = (1u << shape.bitDepth) - 1;
  for (uint32_t x = 0; x < shape.width; ++x) {
    switch (shape.kind) {
      case api::PngKind::Rgb: rgb.insert(rgb.end(), row + 3 * x, row + 3 * x + 3); break;
      case api::PngKind::Grey: rgb.insert(rgb.end(), 3, uint8_t(row[x] * 255 / top)); break;
      case api::PngKind::Palette: rgb.insert(rgb.end(), shape.palette + 3 * row[x], shape.palette + 3 * row[x] + 3);
    }
  }
}

}  // namespace

TEST(PictureRows, EveryCorpusFileReadsAsTheWholePicture) {
  int compared = 0, narrow = 0;
  for (const ManifestRow& m : AllManifestRows()) {
    SCOPED_TRACE(m.file);
    TestMachine tm;
    tm.MapCorpus();
    const std::string path = CorpusDosPath(m.file);
    machine::Picture whole;
    const api::ReadOutcome a = api::ReadPicture(path, whole);
    api::PictureShape shape;
    std::vector<uint8_t> rgb;
    uint32_t rows = 0;
    const api::ReadOutcome b = api::ReadPictureRows(
        path,
        [&](const api::PictureShape& s) {
          shape = s;
          return true;
        },
        [&](const uint8_t* row) {
          ++rows;
          Widen(shape, row, rgb);
          return true;
        });
    ASSERT_EQ(a.code, b.code) << b.reason;
    if (a.code != 1) continue;
    EXPECT_EQ(shape.width, uint32_t(whole.width));
    EXPECT_EQ(rows, uint32_t(whole.height));
    EXPECT_TRUE(rgb == whole.rgb);
    narrow += shape.kind != api::PngKind::Rgb;
    ++compared;
  }
  EXPECT_GT(compared, 200);
  EXPECT_GT(narrow, 50);
}
