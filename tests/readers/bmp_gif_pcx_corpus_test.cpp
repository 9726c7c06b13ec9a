// The PCX, BMP and GIF rows of the corpus manifest through their readers.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "identify/identify.h"
#include "image/image_buffer.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "readers/frame.h"
#include "readers/image_rgb.h"
#include "support/corpus.h"
#include "support/png.h"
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

// Pixels of the read image that differ from its reference decode; -1 when
// the two cannot be compared.
long DifferingPixels(ImageBuffer& image, const std::string& reference) {
  std::vector<uint8_t> rgb;
  ReferencePicture ref;
  if (!PictureOf(image, rgb) || !ReadCorpusReference(reference, ref) ||
      ref.width != image.width || ref.height != image.height)
    return -1;
  long differ = 0;
  for (size_t i = 0; i < rgb.size(); i += 3)
    differ += rgb[i] != ref.rgb[i] || rgb[i + 1] != ref.rgb[i + 1] || rgb[i + 2] != ref.rgb[i + 2];
  return differ;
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
    tm.MapCorpus('D');
    const size_t blocks = platform::FarLiveBlocks(), files = platform::OpenFileCount();
    ReaderState state;
    ReaderContext context{state};
    ImageBuffer image{};
    const std::string path = "D:\\" + row.file;
    const StatusCode s = walk.read(context, ReaderVariant::Buffer, path.c_str(), image, TARGET_BUFFER, MEM_ANY, 0, 0);
    if (row.compare == "exact") {
      ASSERT_EQ(s, STATUS_OK) << row.file;
      EXPECT_EQ(DifferingPixels(image, row.reference), 0) << row.file;
      // Storage without row addresses: rows go through the line buffer.
      FreeImageStorage(image);
      ImageBuffer paged{};
      ASSERT_EQ(walk.read(context, ReaderVariant::Buffer, path.c_str(), paged, TARGET_BUFFER, MEM_NOT_CONVENTIONAL, 0, 0),
                STATUS_OK)
          << row.file;
      EXPECT_FALSE(paged.flags & IB_DIRECT) << row.file;
      EXPECT_EQ(DifferingPixels(paged, row.reference), 0) << row.file;
      FreeImageStorage(paged);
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

// Files the manifest leaves open that this reader decodes as the standard
// decoder does: three-plane PCX, BMP run-length, bit-field, deep and
// top-down files, and an 11-bit GIF code size.
TEST(RasterCorpusChoices, OpenRowsMatchTheStandardDecode) {
  struct Case {
    const char* file;
    Reader read;
  };
  const Case cases[] = {
      {"pcx/gen-24bit-3plane.pcx", ReadPcx},        {"bmp/gen-rle8.bmp", ReadBmp},
      {"bmp/gen-rle4.bmp", ReadBmp},                {"bmp/bmpsuite-g-pal8rle.bmp", ReadBmp},
      {"bmp/bmpsuite-b-rletopdown.bmp", ReadBmp},   {"bmp/bmpsuite-g-rgb16-565.bmp", ReadBmp},
      {"bmp/bmpsuite-g-rgb16-565pal.bmp", ReadBmp}, {"bmp/bmpsuite-g-rgb32.bmp", ReadBmp},
      {"bmp/bmpsuite-q-rgb32bf-xbgr.bmp", ReadBmp}, {"gif/pil-issue_2811.gif", ReadGif},
      {"gif/gen-no-table.gif", ReadGif},
  };
  for (const Case& c : cases) {
    TestMachine tm;
    tm.MapCorpus('D');
    ReaderState state;
    ReaderContext context{state};
    ImageBuffer image{};
    const std::string path = std::string("D:\\") + c.file;
    ASSERT_EQ(c.read(context, ReaderVariant::Buffer, path.c_str(), image, TARGET_BUFFER, MEM_ANY, 0, 0), STATUS_OK)
        << c.file;
    EXPECT_EQ(DifferingPixels(image, std::string("reference/") + c.file + ".png"), 0) << c.file;
    FreeImageStorage(image);
  }
}

// Every corpus file cut short and with bytes changed ends with a code of
// the readers' table, releasing everything it took.
TEST_P(RasterCorpus, DamagedFilesEndWithACode) {
  const Walk walk = GetParam();
  std::mt19937 random(3);
  for (const ManifestRow& row : ManifestRows(walk.folder)) {
    std::string file;
    if (!ReadCorpusFile(row.file, file)) continue;
    std::vector<std::string> variants;
    for (size_t k = 0; k < 24; ++k) variants.push_back(file.substr(0, file.size() * k / 24));
    for (size_t n = 1; n < std::min<size_t>(file.size(), 80); n += 3) variants.push_back(file.substr(0, n));
    for (int k = 0; k < 24 && !file.empty(); ++k) {
      std::string v = file;
      for (int i = 0; i < 1 + k % 6; ++i) v[random() % v.size()] = char(random());
      variants.push_back(v);
    }
    TestMachine tm("ems=0,xms=512");
    const size_t blocks = platform::FarLiveBlocks(), files = platform::OpenFileCount();
    for (size_t i = 0; i < variants.size(); ++i) {
      tm.WriteFile("D.IMG", variants[i]);
      ReaderState state;
      ReaderContext context{state};
      ImageBuffer image{};
      const StatusCode s = walk.read(context, ReaderVariant::Buffer, "D.IMG", image, TARGET_BUFFER, MEM_ANY, 0, 0);
      EXPECT_TRUE(s == STATUS_OK || s == STATUS_FAILED || s == STATUS_NO_MEMORY || s == STATUS_SEEK_FAILED ||
                  s == STATUS_SHORT_READ || s == STATUS_BAD_FORMAT)
          << row.file << " variant " << i << ": " << s;
      FreeImageStorage(image);
      ASSERT_EQ(platform::FarLiveBlocks(), blocks) << row.file << " variant " << i;
      ASSERT_EQ(platform::OpenFileCount(), files) << row.file << " variant " << i;
    }
  }
}

}  // namespace
