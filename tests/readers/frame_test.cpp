#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/image_buffer.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "readers/frame.h"
#include "support/test_machine.h"

namespace {

TEST(CopyBaseName, TakesTheNameAfterTheLastSeparator) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\IMG\\CAT.TGA", "CAT.TGA"},
      {"A:PIC.BMP", "PIC.BMP"},
      {"PIC.BMP", "PIC.BMP"},
      {"C:\\MY PICS\\A B.GIF", " B.GIF"},  // a blank is kept
      {"C:\\LONGFILENAME.TGA", "LONGFILENAME"},
      {"C:\\DIR\\", ""},
      {"pics/tga/cat.tga", "cat.tga"},
  };
  for (const Case& c : cases) {
    char name[13];
    std::memset(name, 'x', sizeof name);
    CopyBaseName(c.path, name);
    EXPECT_STREQ(name, c.name) << c.path;
  }
}

TEST(PlaceFileRow, EachFormatsRowTable) {
  struct Case {
    RowLayout layout;
    uint8_t rowOrder;
    RowPlacement first;  // file row 0 of 10
  } cases[] = {
      {RowLayout::Tga, 0, {0, 9, 0}}, {RowLayout::Tga, 2, {0, 0, 9}}, {RowLayout::Tga, 3, {0, 0, 9}},
      {RowLayout::Bmp, 2, {9, 9, 0}}, {RowLayout::Pcx, 0, {0, 0, 9}}, {RowLayout::Gif, 2, {9, 0, 9}},
      {RowLayout::Tiff, 0, {0, 0, 0}}, {RowLayout::Tiff, 2, {0, 0, 9}},
  };
  for (const Case& c : cases) {
    RowPlacement p = PlaceFileRow(c.layout, 0, 10, c.rowOrder);
    EXPECT_EQ(p.stored, c.first.stored) << int(c.layout) << " " << int(c.rowOrder);
    EXPECT_EQ(p.display, c.first.display) << int(c.layout) << " " << int(c.rowOrder);
    EXPECT_EQ(p.targa, c.first.targa) << int(c.layout) << " " << int(c.rowOrder);
  }
}

TEST(HonouredTargets, EachVariantKeepsItsOwn) {
  const uint16_t all = TARGET_SCREEN | TARGET_TARGA | TARGET_BUFFER;
  EXPECT_EQ(HonouredTargets(ReaderVariant::Screen, all), TARGET_SCREEN | TARGET_BUFFER);
  EXPECT_EQ(HonouredTargets(ReaderVariant::Targa, all), TARGET_TARGA | TARGET_BUFFER);
  EXPECT_EQ(HonouredTargets(ReaderVariant::Buffer, all), TARGET_BUFFER);
}

TEST(CheckImageBuffer, ClearsStorageBitsOfAnInconsistentRecord) {
  TestMachine tm;
  ImageBuffer image{};
  InitImageBuffer(image, 10, 4, 24);
  image.format = 4;
  image.flags |= IB_ALLOCATED | IB_EMS | IB_GRAY;
  CheckImageBuffer(image);
  EXPECT_EQ(image.flags & (IB_ALLOCATED | IB_EMS | IB_GRAY), IB_ALLOCATED | IB_EMS | IB_GRAY);

  for (int spoil = 0; spoil < 4; ++spoil) {
    ImageBuffer bad = image;
    if (spoil == 0) bad.format = 7;
    if (spoil == 1) bad.bitsPerPixel = 12;
    if (spoil == 2) bad.bytesPerRow = 30;
    if (spoil == 3) bad.imageSize = 1;
    CheckImageBuffer(bad);
    EXPECT_EQ(bad.flags & (IB_ALLOCATED | IB_EMS), 0) << spoil;
    EXPECT_TRUE(bad.flags & IB_GRAY) << spoil;
  }
}

class ReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes.resize(150000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i % 251);
    tm.WriteFile("DATA.BIN", bytes);
    file = platform::FileOpenRead("DATA.BIN");
    ASSERT_GT(file, 0);
  }
  void TearDown() override { platform::FileClose(file); }
  // Reads the file in pieces of the given sizes and checks every byte.
  void ReadAll(ReadAheadBuffer& b, std::vector<uint32_t> sizes) {
    size_t at = 0;
    std::vector<uint8_t> got;
    for (size_t i = 0; at < bytes.size(); ++i) {
      uint32_t n = sizes[i % sizes.size()];
      got.assign(n, 0);
      uint32_t delivered = ReadAhead(b, file, got.data(), n);
      ASSERT_EQ(delivered, std::min<size_t>(n, bytes.size() - at));
      ASSERT_EQ(0, std::memcmp(got.data(), bytes.data() + at, delivered)) << at;
      at += delivered;
    }
    EXPECT_EQ(ReadAhead(b, file, got.data(), 1), 0u);
  }

  TestMachine tm;
  std::string bytes;
  int16_t file = -1;
};

TEST_F(ReadAheadTest, DeliversTheFileAcrossRefills) {
  ReadAheadBuffer b;
  ASSERT_EQ(OpenReadAhead(b), 1);
  EXPECT_EQ(b.size, kReadAheadBytes);
  ReadAll(b, {1000, 7, 61440, 70000, 3});
  CloseReadAhead(b);
  EXPECT_EQ(b.size, 0);
  EXPECT_EQ(b.data, nullptr);
}

TEST_F(ReadAheadTest, ShrinksByKilobytesAndWorksWithout) {
  size_t live = platform::FarLiveBlocks();
  // Leave 20000 bytes free: the buffer is the largest whole-KiB step below it.
  void* hog = platform::FarAlloc(platform::FarCoreLeft() - 20000);
  ASSERT_NE(hog, nullptr);
  ReadAheadBuffer b;
  ASSERT_EQ(OpenReadAhead(b), 1);
  EXPECT_EQ((kReadAheadBytes - b.size) % 1024, 0);
  EXPECT_LE(b.size, 20000);
  EXPECT_GT(b.size, 20000 - 1024 - 16);
  ReadAll(b, {30000, 5});
  CloseReadAhead(b);

  void* rest = platform::FarAlloc(platform::FarCoreLeft());
  ReadAheadBuffer none;
  EXPECT_EQ(OpenReadAhead(none), 0);
  EXPECT_EQ(none.size, 0);
  platform::FileSeek(file, 0, 0);
  ReadAll(none, {4096, 100000});
  CloseReadAhead(none);
  platform::FarFree(rest);
  platform::FarFree(hog);
  EXPECT_EQ(platform::FarLiveBlocks(), live);
}

}  // namespace
