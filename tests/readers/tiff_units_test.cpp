// TIFF layouts read through strips or tiles into a canvas: data that ends
// early, pictures turned by their orientation on every target, little memory.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "display/vga/display_state.h"
#include "display/vga/screen_fixture.h"
#include "image/image_buffer.h"
#include "readers/image_rgb.h"
#include "readers/tiff.h"
#include "readers/tiff_fixture.h"
#include "support/corpus.h"
#include "support/reader_fixture.h"
#include "viewer/view_raster.h"

namespace {

uint32_t Le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
  return v;
}

// A little-endian corpus file as a fixture: its SHORT and LONG tags and its
// strips, so a test can cut them.
TiffFixture FixtureOf(const std::string& file) {
  TiffFixture f;
  const uint32_t dir = Le(file, 4, 4), n = Le(file, dir, 2);
  std::vector<uint32_t> offsets, counts;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = dir + 2 + 12 * i;
    const uint16_t tag = uint16_t(Le(file, e, 2)), type = uint16_t(Le(file, e + 2, 2));
    const uint32_t count = Le(file, e + 4, 4);
    if (type != 3 && type != 4) continue;
    const int size = type == 3 ? 2 : 4;
    const size_t at = count * size <= 4 ? e + 8 : Le(file, e + 8, 4);
    std::vector<uint32_t> values;
    for (uint32_t k = 0; k < count; ++k) values.push_back(Le(file, at + k * size, size));
    if (tag == 273) offsets = values;
    else if (tag == 279) counts = values;
    else f.Tag(tag, type, values);
  }
  for (size_t i = 0; i < offsets.size(); ++i) f.strips.push_back(file.substr(offsets[i], counts[i]));
  return f;
}

class TiffUnits : public ReaderFixture {
 protected:
  StatusCode Read(const std::string& bytes) {
    FreeImageStorage(image);
    image = ImageBuffer{};
    return ReadFile(ReadTiff, "T.TIF", bytes);
  }
};

// Every compression the units read: the file as it stands reads; its last
// strip cut in half ends with -7 (or -9 where the cut leaves a code that
// cannot be), never with a picture.
TEST_F(TiffUnits, DataThatEndsEarlyEndsWithACode) {
  for (const char* name : {"tiff/lay-fax-g4.tif", "tiff/lay-fax-g3-2d-fill.tif", "tiff/lay-fax-g3.tif",
                           "tiff/lay-deflate-rgb.tif", "tiff/lay-deflate-grey-2.tif", "tiff/lay-oldlzw-rgb.tif",
                           "tiff/lay-ycbcr-2x2.tif", "tiff/lay-planar-rgb-zip-2.tif", "tiff/lay-orient6-rgb.tif"}) {
    std::string bytes;
    ASSERT_TRUE(ReadCorpusFile(name, bytes));
    TiffFixture f = FixtureOf(bytes);
    ASSERT_EQ(Read(f.Build()), STATUS_OK) << name;
    std::string& last = f.strips.back();
    last.resize(last.size() / 2);
    const StatusCode s = Read(f.Build());
    EXPECT_TRUE(s == STATUS_SHORT_READ || s == STATUS_BAD_FORMAT) << name << " " << s;
    EXPECT_FALSE(image.flags & IB_ALLOCATED) << name;
  }
}

// A 4-bit grey picture of 5 x 3 for each orientation: the picture shown is
// the stored one turned as the tag says.
TEST_F(TiffUnits, EveryOrientationOfFourBitRows) {
  const int w = 5, h = 3;
  auto stored = [](int x, int y) { return (x + 5 * y) % 16; };
  for (uint16_t o = 1; o <= 8; ++o) {
    TiffFixture f = TiffFixture::Image(w, h, {4}, 1).Short(274, o);
    std::string data;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; x += 2) data += char(stored(x, y) << 4 | (x + 1 < w ? stored(x + 1, y) : 0));
    f.strips = {data};
    ASSERT_EQ(Read(f.Build()), STATUS_OK) << o;
    const bool turned = o >= 5;
    ASSERT_EQ(image.width, turned ? h : w) << o;
    ASSERT_EQ(image.height, turned ? w : h) << o;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(ImageToRgb(image, rgb));
    for (int Y = 0; Y < image.height; ++Y)
      for (int X = 0; X < image.width; ++X) {
        // Where shown pixel (X, Y) is stored.
        int x = X, y = Y;
        switch (o) {
          case 2: x = w - 1 - X; break;
          case 3: x = w - 1 - X, y = h - 1 - Y; break;
          case 4: y = h - 1 - Y; break;
          case 5: x = Y, y = X; break;
          case 6: x = Y, y = h - 1 - X; break;
          case 7: x = w - 1 - Y, y = h - 1 - X; break;
          case 8: x = w - 1 - Y, y = X; break;
        }
        EXPECT_EQ(rgb[3 * size_t(Y * image.width + X)], 8 + 16 * stored(x, y)) << o << " " << X << "," << Y;
      }
  }
}

// RGB in separate planes, wider than tall, turned: each plane's row is
// merged into a stored row longer than a shown one.
TEST_F(TiffUnits, SeparatePlanesTurnedWiderThanTall) {
  const int w = 40, h = 3;
  auto sample = [](int plane, int x, int y) { return uint8_t(plane * 80 + x * 2 + y); };
  for (uint16_t o : {1, 6, 8}) {
    TiffFixture f = TiffFixture::Image(w, h, {8, 8, 8}, 2).Short(284, 2).Short(274, o);
    for (int plane = 0; plane < 3; ++plane) {
      std::string data;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) data += char(sample(plane, x, y));
      f.strips.push_back(data);
    }
    ASSERT_EQ(Read(f.Build()), STATUS_OK) << o;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(ImageToRgb(image, rgb));
    ASSERT_EQ(image.width, o == 1 ? w : h) << o;
    for (int Y = 0; Y < image.height; ++Y)
      for (int X = 0; X < image.width; ++X) {
        const int x = o == 1 ? X : o == 6 ? Y : w - 1 - Y, y = o == 1 ? Y : o == 6 ? h - 1 - X : X;
        for (int plane = 0; plane < 3; ++plane)
          ASSERT_EQ(rgb[3 * size_t(Y * image.width + X) + size_t(plane)], sample(plane, x, y)) << o << " " << X << "," << Y;
      }
  }
}

// YCbCr whose references and coefficients are far off the usual ones (a fuzz
// finding: the sums overflowed): colours are clamped, never undefined.
TEST_F(TiffUnits, FarOffYCbCrReferencesGiveClampedColours) {
  TiffFixture f = TiffFixture::Image(2, 2, {8, 8, 8}, 6)
                      .Tag(530, 3, {2, 2})
                      .Tag(529, 5, {1, 1000000, 1, 1000000, 999999, 1})
                      .Tag(532, 5, {0, 1, 1, 4000000000u, 4000000000u, 1, 1, 1, 4000000000u, 1, 0, 1});
  f.strips = {std::string("\x10\x80\xF0\xFF\x00\xFF", 6)};
  ASSERT_EQ(Read(f.Build()), STATUS_OK);
  std::vector<uint8_t> rgb;
  EXPECT_TRUE(ImageToRgb(image, rgb));
  TiffFixture plain = TiffFixture::Image(2, 2, {8, 8, 8}, 6).Tag(530, 3, {2, 2});
  plain.strips = {std::string("\x10\x80\xF0\xFF\x80\x80", 6)};
  ASSERT_EQ(Read(plain.Build()), STATUS_OK);
  ASSERT_TRUE(ImageToRgb(image, rgb));
  // Neutral chroma: grey at each luma.
  EXPECT_EQ(std::vector<uint8_t>(rgb.begin(), rgb.begin() + 6), std::vector<uint8_t>({16, 16, 16, 128, 128, 128}));
}

// Staging and decoder buffers come from the platform heap: on a machine too
// small for them the read ends with -1 and gives everything back.
TEST(TiffUnitsMemory, TooLittleMemoryEndsWithMinusOne) {
  TestMachine tm("conventional=24,ems=0,xms=0");
  std::string bytes;
  ASSERT_TRUE(ReadCorpusFile("tiff/lay-tiles-rgb-zip.tif", bytes));
  tm.WriteFile("T.TIF", bytes);
  const size_t blocks = platform::FarLiveBlocks(), files = platform::OpenFileCount();
  ReaderState state;
  ReaderContext context{state};
  ImageBuffer image{};
  const StatusCode s = ReadTiff(context, ReaderVariant::Buffer, "T.TIF", image, TARGET_BUFFER, MEM_ANY, 0, 0);
  EXPECT_EQ(s, STATUS_NO_MEMORY);
  FreeImageStorage(image);
  EXPECT_EQ(platform::FarLiveBlocks(), blocks);
  EXPECT_EQ(platform::OpenFileCount(), files);
}

// Tiles turned by Orientation 6 go the direct path to a 256-colour screen
// through the staging image: the screen shows what the buffer holds.
TEST(TiffUnitsView, TurnedTilesOnTheScreenEqualTheLoadedPicture) {
  std::string bytes;
  ASSERT_TRUE(ReadCorpusFile("tiff/lay-orient5-tiles-g4.tif", bytes));
  std::vector<uint8_t> loaded;
  int width = 0, height = 0;
  {
    TestMachine tm;
    tm.WriteFile("T.TIF", bytes);
    ReaderState state;
    ReaderContext context{state};
    ImageBuffer image{};
    ASSERT_EQ(ReadTiff(context, ReaderVariant::Buffer, "T.TIF", image, TARGET_BUFFER, MEM_ANY, 0, 0), STATUS_OK);
    ASSERT_TRUE(ImageToRgb(image, loaded));
    width = image.width, height = image.height;
    FreeImageStorage(image);
  }
  TestMachine tm("card=et4000,hicolor=no");
  tm.WriteFile("T.TIF", bytes);
  DisplayState display;
  ReaderState readers;
  ViewContext context{display, readers};
  const size_t blocks = platform::FarLiveBlocks();
  ASSERT_EQ(ViewTiffScreen(context, "T.TIF", 0, 0, 0, 0), STATUS_OK);
  EXPECT_EQ(platform::FarLiveBlocks(), blocks);
  machine::Picture pic = tm.m().video->ScanOut();
  ASSERT_GE(pic.height, height);
  // The picture stands at the screen's bottom left.
  const int top = pic.height - height;
  int wrong = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if ((pic.rgb[(size_t(top + y) * pic.width + x) * 3] > 127) != (loaded[(size_t(y) * width + x) * 3] > 127)) ++wrong;
  EXPECT_EQ(wrong, 0);
}

}  // namespace

// Deflate tiles bound for XMS go two side by side through one row; the
// picture and the status are those of the same file read into conventional
// memory (one tile at a time): with an odd count of tiles across (the width
// cut to three tiles), and with the second tile of a row broken or cut.
TEST(TiffUnitsMemory, DeflateTilesInXmsEqualTheConventionalRead) {
  for (const char* name : {"tiff/lay-tiles-rgb-zip.tif", "tiff/lay-tiles-grey-zip-2.tif"}) {
    std::string original;
    ASSERT_TRUE(ReadCorpusFile(name, original));
    const uint32_t dir = Le(original, 4, 4), n = Le(original, dir, 2);
    size_t widthAt = 0, offsetsAt = 0, countsAt = 0;
    uint32_t tileWidth = 0, countType = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const size_t e = dir + 2 + 12 * i;
      const uint32_t tag = Le(original, e, 2);
      if (tag == 256) widthAt = e + 8;
      if (tag == 322) tileWidth = Le(original, e + 8, 2);
      if (tag == 324) offsetsAt = Le(original, e + 8, 4);
      if (tag == 325) countsAt = Le(original, e + 8, 4), countType = Le(original, e + 2, 2);
    }
    ASSERT_TRUE(widthAt && offsetsAt && countsAt && tileWidth) << name;
    const int countSize = countType == 3 ? 2 : 4;
    for (int variant = 0; variant < 6; ++variant) {
      std::string bytes = original;
      if (variant & 1) {  // three tiles across
        const uint32_t w = 3 * tileWidth - 1;
        bytes[widthAt] = char(w & 0xFF), bytes[widthAt + 1] = char(w >> 8);
      }
      const uint32_t second = Le(bytes, offsetsAt + 4, 4), count = Le(bytes, countsAt + countSize, countSize);
      if (variant / 2 == 1) bytes.replace(second + 2, count - 2, std::string(count - 2, '\xFF'));  // broken
      if (variant / 2 == 2) {  // cut to half its bytes
        const uint32_t half = count / 2;
        for (int k = 0; k < countSize; ++k) bytes[countsAt + countSize + k] = char(half >> (8 * k));
      }
      StatusCode status[2];
      std::vector<uint8_t> rgb[2];
      for (int xms = 0; xms < 2; ++xms) {
        TestMachine tm(xms ? "xms=4096,ems=0" : "xms=0,ems=0");
        tm.WriteFile("T.TIF", bytes);
        ReaderState state;
        ReaderContext context{state};
        ImageBuffer image{};
        status[xms] = ReadTiff(context, ReaderVariant::Buffer, "T.TIF", image, TARGET_BUFFER,
                               xms ? MEM_NOT_CONVENTIONAL : MEM_ANY, 0, 0);
        if (status[xms] == STATUS_OK) {
          EXPECT_EQ(bool(image.flags & IB_XMS), xms == 1) << name << " " << variant;
          EXPECT_TRUE(ImageToRgb(image, rgb[xms]));
        }
        FreeImageStorage(image);
      }
      EXPECT_EQ(status[1], status[0]) << name << " " << variant;
      EXPECT_EQ(status[0] == STATUS_OK, variant < 2) << name << " " << variant << " " << status[0];
      EXPECT_TRUE(rgb[1] == rgb[0]) << name << " " << variant;
    }
  }
}
