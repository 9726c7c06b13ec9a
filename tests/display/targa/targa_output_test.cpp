#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "display/targa/targa_output.h"
#include "display/targa/targa_setup.h"
#include "image/image_buffer.h"
#include "machine/targa/targa_board.h"
#include "platform/memory.h"
#include "support/test_machine.h"

namespace {

struct Board {
  explicit Board(const char* settings, const char* targaset) : tm(settings) {
    if (targaset) tm.m().environment["TARGASET"] = targaset;
    EXPECT_EQ(InitTargaBoard(config), 1);
    board = tm.m().FindDevice<machine::TargaBoard>();
  }
  // Pixel (x, line) of board memory as bytes.
  std::vector<uint8_t> At(int x, int line, int bytes) const {
    const uint8_t* p = board->memory() + (size_t(line) * 512 + size_t(x)) * size_t(board->bytesPerPixelInMemory());
    return std::vector<uint8_t>(p, p + bytes);
  }
  TestMachine tm;
  TargaConfig config;
  machine::TargaBoard* board = nullptr;
};

TEST(TargaAddress, PagesAndOffsetsPerDepth) {
  TargaConfig c;
  c.addressShift = 1;
  TargaPlace p = TargaAddress(c, 10, 100);
  EXPECT_EQ(p.page, 3);
  EXPECT_EQ(p.offset, 0x1014);
  c.addressShift = 2;
  p = TargaAddress(c, 0, 100);
  EXPECT_EQ(p.page, 6);
  EXPECT_EQ(p.offset, 0x2000);
  c.addressShift = 0;
  p = TargaAddress(c, 0, 100);
  EXPECT_EQ(p.page, 1);
  EXPECT_EQ(p.offset, 0x4800);
}

TEST(WriteTargaSpan, OnePageWriteForThirtyTwoLines) {
  Board b("targa=16", nullptr);
  uint8_t row[1024] = {};
  int before = b.board->pageWrites();
  for (int16_t line = 0; line < 32; ++line) WriteTargaSpan(b.config, row, 0, 512, line);
  EXPECT_LE(b.board->pageWrites() - before, 1);
  WriteTargaSpan(b.config, row, 0, 512, 32);
  EXPECT_EQ(b.board->page(), 1);
}

TEST(WriteTargaSpan, ClipsAtTheFrameEdges) {
  Board b("targa=16", nullptr);
  std::vector<uint8_t> row(2 * 600, 0xAB);
  WriteTargaSpan(b.config, row.data(), 500, 100, 5);
  EXPECT_EQ(b.At(511, 5, 2), (std::vector<uint8_t>{0xAB, 0xAB}));
  EXPECT_EQ(b.At(0, 6, 2), (std::vector<uint8_t>{0, 0}));  // nothing ran on into the next line
  WriteTargaSpan(b.config, row.data(), -10, 20, 7);
  EXPECT_EQ(b.At(9, 7, 2), (std::vector<uint8_t>{0xAB, 0xAB}));
  EXPECT_EQ(b.At(10, 7, 2), (std::vector<uint8_t>{0, 0}));
}

ImageBuffer Image(int16_t w, int16_t h, int16_t bpp) {
  ImageBuffer image{};
  InitImageBuffer(image, w, h, bpp);
  return image;
}

TEST(TargaRowOutput, ColourConversionsPerDepth) {
  struct Case {
    const char* settings;
    const char* targaset;
    uint8_t blueFirst;
    std::vector<uint8_t> want;
  } cases[] = {
      {"targa=32", "T32", 0, {0x00, 0x00, 0xFF, 0x00}},
      {"targa=16", nullptr, 0, {0x00, 0x7C}},
      {"targa=16", nullptr, 1, {0x1F, 0x00}},
      {"targa=24", "T24", 0, {0x00, 0x00, 0xFF, 0x00}},
  };
  for (const Case& k : cases) {
    Board b(k.settings, k.targaset);
    ImageBuffer image = Image(1, 1, 24);
    image.blueFirst = k.blueFirst;
    uint8_t row[16] = {0xFF, 0x00, 0x00};
    EXPECT_EQ(TargaRowOutput(b.config, image, row, 1, 0), 1);
    EXPECT_EQ(b.At(0, 0, int(k.want.size())), k.want) << k.settings << " blueFirst " << int(k.blueFirst);
  }
}

TEST(TargaRowOutput, PackedAndPaletteRows) {
  Board b("targa=32", "T32");
  ImageBuffer image = Image(10, 1, 1);
  for (int i = 0; i < 256; ++i) image.palette[i * 3] = uint8_t(i * 10 + 1);  // red tells the index
  uint8_t row[64] = {0x00, 0x80 | 0x40};
  image.palette[3] = 200;
  TargaRowOutput(b.config, image, row, 10, 0);
  EXPECT_EQ(b.At(8, 0, 3), (std::vector<uint8_t>{0, 0, 200}));
  EXPECT_EQ(b.At(9, 0, 3), (std::vector<uint8_t>{0, 0, 200}));
  EXPECT_EQ(b.At(7, 0, 3), (std::vector<uint8_t>{0, 0, 1}));

  ImageBuffer four = Image(4, 1, 4);
  for (int i = 0; i < 16; ++i) four.palette[i * 3 + 1] = uint8_t(i);  // green tells the index
  uint8_t nibbles[64] = {0x12, 0x34};
  TargaRowOutput(b.config, four, nibbles, 4, 1);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(b.At(x, 1, 2)[1], x + 1);
}

TEST(TargaRowOutput, EightBitVariantGetsGreyValues) {
  Board b("targa=8", nullptr);
  b.tm.m().environment.erase("TARGASET");
  TargaConfig c;
  b.tm.m().environment["TARGASET"] = "";
  ASSERT_EQ(SetUpTargaBoard(c, -8), 0);
  ImageBuffer image = Image(1, 1, 8);
  image.palette[0] = 10, image.palette[1] = 20, image.palette[2] = 40;
  uint8_t row[8] = {0};
  TargaRowOutput(c, image, row, 1, 0);
  EXPECT_EQ(b.At(0, 0, 1)[0], (10 + 20 + 40 + 2) / 3);
}

TEST(ShowImageBufferTarga, RowOrderAndScaling) {
  Board b("targa=16", nullptr);
  ImageBuffer image = Image(3, 2, 16);
  ASSERT_EQ(AllocImageStorage(image, MEM_ANY), 1);
  uint8_t top[8] = {1, 0, 1, 0, 1, 0}, bottom[8] = {2, 0, 2, 0, 2, 0};
  image.rowOrder = 2;
  PutImageRow(image, top, 0, 6);
  PutImageRow(image, bottom, 1, 6);
  image.posY = 10;
  EXPECT_EQ(ShowImageBufferTarga(b.config, image, 0, 0), 1);
  EXPECT_EQ(b.At(0, 10, 2)[0], 2);  // the last stored row is the bottom one
  EXPECT_EQ(b.At(0, 11, 2)[0], 1);
  EXPECT_EQ(ShowImageBufferTarga(b.config, image, 6, 4), 1);
  EXPECT_EQ(b.At(5, 10, 2)[0], 2);
  EXPECT_EQ(b.At(5, 13, 2)[0], 1);
  EXPECT_EQ(ShowImageBufferTarga(b.config, image, 1, 0), STATUS_OUT_OF_RANGE);
  size_t blocks = platform::FarLiveBlocks();
  FreeImageStorage(image);
  EXPECT_EQ(platform::FarLiveBlocks(), blocks - 1);
}

}  // namespace
