// The PCX, BMP and GIF rows of the corpus manifest through their readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "identify/identify.h"
#include "image/image_buffer.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "readers/frame.h"
#include "readers/image_rgb.h"
#include "readers/png_reference.h"
#include "support/test_machine.h"

namespace {

using Reader = StatusCode (*)(ReaderContext&, ReaderVariant, const char*, ImageBuffer&, uint16_t, uint16_t, int16_t,
                              int16_t);

// RGB of a read image, top row first; 2-bit pixels through the palette too.
bool PictureOf(ImageBuffer& image, std::vector<uint8_t>& rgb) {
  if (image.bitsPerPixel != 2) return ImageToRgb(image, rgb);
  rgb.assign(size_t(image.width) * size_t(image.height) * 3, 0);
  std::vector<uint8_t> row(size_t(image.bytesPerRow));
  for (int r = 0; r < image.height; ++r) {
    if (GetImageRow(image, row.data(), int16_t(r), uint16_t(row.size())) < 0) return false;
    const int top = (image.rowOrder & 2) ? r : image.height - 1 - r;
    for (int x = 0; x < image.width; ++x) {
      const unsigned index = (row[x / 4] >> (6 - 2 * (x % 4))) & 3;
      for (int c = 0; c < 3; ++c) rgb[(size_t(top) * image.width + x) * 3 + c] = image.palette[3 * index + c];
    }
  }
  return true;
}

struct Walk {
  const char* folder;
  Reader read;
  int format;
  int expectedExact;
};

class RasterCorpus : public ::testing::TestWithParam<Walk> {};

TEST_P(RasterCorpus, ExactRowsMatchAndTheRestEndWithACode) {
  const Walk walk = GetParam();
  int compared = 0;
  for (const ManifestRow& row : ManifestRows(walk.folder)) {
    TestMachine tm;
    tm.m().dos().MapDrive('D', TORVIS_CORPUS_DIR);
    const size_t blocks = platform::FarLiveBlocks(), files = platform::OpenFileCount();
    ReaderState state;
    ReaderContext context{state};
    ImageBuffer image{};
    const std::string path = "D:\\" + row.file;
    const StatusCode s = walk.read(context, ReaderVariant::Buffer, path.c_str(), image, TARGET_BUFFER, MEM_ANY, 0, 0);
    if (row.compare == "exact") {
      ASSERT_EQ(s, STATUS_OK) << row.file;
      std::vector<uint8_t> rgb;
      ASSERT_TRUE(PictureOf(image, rgb)) << row.file;
      ReferencePicture ref;
      ASSERT_TRUE(ReadReferencePng(std::string(TORVIS_CORPUS_DIR) + "/" + row.reference, ref)) << row.file;
      ASSERT_EQ(ref.width, image.width) << row.file;
      ASSERT_EQ(ref.height, image.height) << row.file;
      size_t differ = 0;
      for (size_t i = 0; i < rgb.size(); i += 3)
        differ += rgb[i] != ref.rgb[i] || rgb[i + 1] != ref.rgb[i + 1] || rgb[i + 2] != ref.rgb[i + 2];
      EXPECT_EQ(differ, 0u) << row.file;
      ++compared;
    } else {
      // Identification may refuse a file the reader still takes (PCX versions).
      EXPECT_TRUE(s == STATUS_OK || s == STATUS_SHORT_READ || s == STATUS_BAD_FORMAT || s == STATUS_SEEK_FAILED)
          << row.file << " " << s;
    }
    FreeImageStorage(image);
    EXPECT_EQ(platform::FarLiveBlocks(), blocks) << row.file;
    EXPECT_EQ(platform::OpenFileCount(), files) << row.file;
  }
  EXPECT_EQ(compared, walk.expectedExact);
}

INSTANTIATE_TEST_SUITE_P(Formats, RasterCorpus,
                         ::testing::Values(Walk{"pcx/", ReadPcx, FORMAT_PCX, 10}, Walk{"bmp/", ReadBmp, FORMAT_BMP, 28},
                                           Walk{"gif/", ReadGif, FORMAT_GIF, 17}),
                         [](const auto& info) { return std::string(info.param.folder).substr(0, 3); });

}  // namespace
