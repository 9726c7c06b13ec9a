#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/image_buffer.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "readers/frame.h"
#include "readers/gif.h"
#include "readers/gif_fixture.h"
#include "support/reader_fixture.h"
#include "support/test_machine.h"

namespace {

// Decodes a code stream held in a file, with tables from the platform heap.
class LzwStream : public ::testing::Test {
 protected:
  ~LzwStream() override {
    if (file_ >= 0) platform::FileClose(file_);
    CloseReadAhead(input_);
    platform::FarFree(table_);
    platform::FarFree(stack_);
  }
  void Start(unsigned minSize, const std::string& blocks) {
    tm.WriteFile("C.BIN", blocks);
    file_ = platform::FileOpenRead("C.BIN");
    ASSERT_GE(file_, 0);
    OpenReadAhead(input_);
    table_ = static_cast<uint16_t*>(platform::FarAlloc(kLzwTableBytes));
    stack_ = static_cast<uint16_t*>(platform::FarAlloc(kLzwStackBytes));
    ASSERT_EQ(StartLzw(lzw, input_, file_, uint8_t(minSize), table_, stack_), STATUS_OK);
  }
  // Pixels until the stream ends; `last` gets the ending code.
  std::vector<int> Pixels(int16_t& last, size_t limit = 1 << 20) {
    std::vector<int> out;
    for (;;) {
      int16_t v = NextLzwPixel(lzw);
      if (v < 0 || out.size() >= limit) {
        last = v;
        return out;
      }
      out.push_back(v);
    }
  }

  TestMachine tm{"ems=0,xms=0"};
  LzwDecoder lzw;
  ReadAheadBuffer input_;
  int16_t file_ = -1;
  uint16_t* table_ = nullptr;
  uint16_t* stack_ = nullptr;
};

TEST_F(LzwStream, StringsClearAndEnd) {
  // n = 2: clear 4, end 5; codes of 3 bits until slot 7 is filled.
  GifCodeWriter w;
  w.Put(4, 3);
  w.Put(1, 3);
  w.Put(1, 3);
  w.Put(6, 3);
  w.Put(8, 4);  // the slot about to be filled
  w.Put(4, 4);
  w.Put(3, 3);
  w.Put(5, 3);
  Start(2, w.Blocks());
  int16_t last = 0;
  // Slot 6 = "1 1" after the second code, 7 = "1 1" after code 6; code 8
  // names the slot being made: code 6's string and its first pixel.
  EXPECT_EQ(Pixels(last), std::vector<int>({1, 1, 1, 1, 1, 1, 1, 3}));
  EXPECT_EQ(last, LZW_END_CODE);
}

// Strings of every length, runs that fill the table and repeats that name
// long strings, decoded in pieces of any size: pixels up to 8 bits take the
// string pieces, wider code sizes the stack, and both give the pixels coded.
TEST_F(LzwStream, LongStringsComeOutWholeInAnyPieces) {
  std::mt19937 random(5);
  std::vector<uint8_t> pixels;
  for (int run = 0; run < 400; ++run) {
    const size_t n = random() % 3 == 0 ? random() % 3000 : random() % 40;
    const uint8_t v = uint8_t(random() & 0x0F);
    for (size_t i = 0; i < n; ++i) pixels.push_back(random() % 5 == 0 ? uint8_t(random() & 0x0F) : v);
  }
  const size_t pattern = pixels.size();
  for (int i = 0; i < 3; ++i) pixels.insert(pixels.end(), pixels.begin(), pixels.begin() + pattern / 4);
  for (unsigned minSize : {4u, 8u, 9u}) {
    for (uint32_t piece : {1u, 7u, 100u, 5000u, 1u << 20}) {
      if (file_ >= 0) platform::FileClose(file_);
      CloseReadAhead(input_);
      platform::FarFree(table_);
      platform::FarFree(stack_);
      Start(minSize, CompressedLzw(minSize, pixels, piece % 254 + 1));
      std::vector<uint8_t> out(pixels.size() + 1);
      size_t got = 0;
      for (uint32_t n; (n = DecodeLzwPixels(lzw, out.data() + got, std::min<uint32_t>(piece, uint32_t(out.size() - got)))) > 0;)
        got += n;
      EXPECT_EQ(lzw.ended, LZW_END_CODE);
      out.resize(got);
      EXPECT_TRUE(out == pixels) << minSize << " " << piece << " " << got;
    }
  }
}

TEST_F(LzwStream, CodesPastTheTableEndTheStream) {
  GifCodeWriter w;
  w.Put(4, 3);
  w.Put(2, 3);
  w.Put(7, 3);  // slot 6 is the next one: 7 does not exist
  w.Put(5, 3);
  Start(2, w.Blocks());
  int16_t last = 0;
  EXPECT_EQ(Pixels(last), std::vector<int>({2}));
  EXPECT_EQ(last, STATUS_BAD_FORMAT);
}

TEST_F(LzwStream, FirstCodeAfterAClearMustBeAPixel) {
  GifCodeWriter w;
  w.Put(4, 3);
  w.Put(6, 3);
  Start(2, w.Blocks());
  int16_t last = 0;
  EXPECT_TRUE(Pixels(last).empty());
  EXPECT_EQ(last, STATUS_BAD_FORMAT);
}

TEST_F(LzwStream, StreamWithoutEndCodeRunsOut) {
  Start(8, LiteralStream(8, {7, 8, 9}, false));
  int16_t last = 0;
  EXPECT_EQ(Pixels(last), std::vector<int>({7, 8, 9}));
  EXPECT_EQ(last, STATUS_BAD_FORMAT);
}

TEST_F(LzwStream, SubBlockCutShortIsAReadFailure) {
  std::string blocks = LiteralStream(8, std::vector<uint8_t>(300, 5), true);
  Start(8, blocks.substr(0, 200));
  int16_t last = 0;
  std::vector<int> got = Pixels(last);
  EXPECT_EQ(last, STATUS_SHORT_READ);
  EXPECT_LT(got.size(), 300u);
}

TEST_F(LzwStream, OneByteSubBlocksCarryCodesAcross) {
  std::vector<uint8_t> pixels;
  for (int i = 0; i < 1000; ++i) pixels.push_back(uint8_t(i * 7));
  Start(8, LiteralStream(8, pixels, true, 1));
  int16_t last = 0;
  std::vector<int> got = Pixels(last);
  EXPECT_EQ(last, LZW_END_CODE);
  ASSERT_EQ(got.size(), pixels.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], pixels[i]) << i;
}

TEST_F(LzwStream, TableFullKeepsTwelveBitCodesUntilTheClear) {
  // Literal codes fill all 4096 slots; then codes stay 12 bits wide, the
  // last slot (4095) still decodes, and a clear returns to 9 bits.
  LiteralCodes c(8);
  c.Clear();
  std::vector<int> expect;
  for (int i = 0; c.next < 4096; ++i) {
    c.Code(unsigned(i & 0xFF));
    expect.push_back(i & 0xFF);
  }
  ASSERT_EQ(c.size, 12u);
  c.Code(4095);  // the last slot, made from the last two literals
  c.Code(17);
  c.Clear();
  c.Code(200);
  c.Code(258);  // the slot about to be filled after the clear: 200 200
  c.End();
  Start(8, c.w.Blocks());
  int16_t last = 0;
  std::vector<int> got = Pixels(last);
  EXPECT_EQ(last, LZW_END_CODE);
  // Slot 4095 was made from the last two literals: prefix = the one before the
  // last, its suffix the last one's pixel.
  const int a = expect[expect.size() - 2], b = expect.back();
  expect.push_back(a);
  expect.push_back(b);
  expect.push_back(17);
  expect.push_back(200);
  expect.push_back(200);
  expect.push_back(200);
  EXPECT_EQ(got, expect);
}

TEST_F(LzwStream, ElevenBitCodeSizeGivesWholeValues) {
  LiteralCodes c(11);
  c.Clear();
  c.Code(2047);
  c.Code(300);
  c.End();
  Start(11, c.w.Blocks());
  int16_t last = 0;
  EXPECT_EQ(Pixels(last), std::vector<int>({2047, 300}));
}

TEST(LzwStart, CodeSizesTheTableCannotHoldAreRefused) {
  LzwDecoder lzw;
  ReadAheadBuffer input;
  uint16_t table[2 * kLzwTableEntries], stack[16];
  EXPECT_EQ(StartLzw(lzw, input, -1, 0, table, stack), STATUS_BAD_FORMAT);
  EXPECT_EQ(StartLzw(lzw, input, -1, 12, table, stack), STATUS_BAD_FORMAT);
  EXPECT_EQ(StartLzw(lzw, input, -1, 143, table, stack), STATUS_BAD_FORMAT);
}

TEST(GifInterlace, PassesDeliverRowsInOrder) {
  struct Case {
    int height;
    std::vector<int> rows;
  };
  const Case cases[] = {
      {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
      {1, {0}},
      {2, {0, 1}},
      {3, {0, 2, 1}},
      {5, {0, 4, 2, 1, 3}},
  };
  for (const Case& c : cases) {
    std::vector<int> rows;
    uint8_t pass = 0;
    for (int32_t y = 0; y < c.height; y = NextGifRow(y, pass, c.height, true)) rows.push_back(y);
    EXPECT_EQ(rows, c.rows) << c.height;
  }
}

// One reader call; nothing stays allocated or open once the record is released.
class GifRead : public ReaderFixture {
 protected:
  StatusCode Read(const std::string& bytes, uint16_t request = MEM_ANY) {
    return ReadFile(ReadGif, "T.GIF", bytes, TARGET_BUFFER, request);
  }
  // Stored rows turned top row first, one byte a pixel.
  std::vector<std::vector<uint8_t>> Picture() {
    std::vector<std::vector<uint8_t>> rows(size_t(image.height));
    std::vector<uint8_t> row(size_t(image.bytesPerRow));
    for (int r = 0; r < image.height; ++r) {
      EXPECT_EQ(GetImageRow(image, row.data(), int16_t(r), uint16_t(row.size())), image.bytesPerRow);
      rows[size_t(image.height - 1 - r)].assign(row.begin(), row.begin() + image.width);
    }
    return rows;
  }
};

TEST_F(GifRead, ExtensionsLocalTableAndRows) {
  GifParts g;
  g.width = 3;
  g.height = 2;
  g.global = std::vector<uint8_t>(6, 9);
  g.local = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  g.extensions = std::string("\x21\xFE\x03" "abc\x00", 7) + std::string("\x21\xF9\x04\x01\x00\x00\x00\x00", 8);
  g.minCodeSize = 2;
  g.data = LiteralStream(2, {0, 1, 2, 3, 2, 1});
  ASSERT_EQ(Read(g.Bytes()), STATUS_OK);
  EXPECT_EQ(image.bitsPerPixel, 8);
  EXPECT_EQ(image.rowOrder, 0);
  EXPECT_EQ(image.colorCount, 4);
  EXPECT_EQ(std::vector<uint8_t>(image.palette, image.palette + 12), g.local);
  EXPECT_EQ(Picture(), (std::vector<std::vector<uint8_t>>{{0, 1, 2}, {3, 2, 1}}));
}

TEST_F(GifRead, TwoColourFileGivesByteRows) {
  GifParts g;
  g.width = 4;
  g.height = 1;
  g.global = {0, 0, 0, 255, 255, 255};
  g.minCodeSize = 2;
  g.data = LiteralStream(2, {1, 0, 0, 1});
  ASSERT_EQ(Read(g.Bytes()), STATUS_OK);
  EXPECT_EQ(image.colorCount, 2);
  EXPECT_EQ(image.bytesPerRow, 4);
  EXPECT_EQ(Picture(), (std::vector<std::vector<uint8_t>>{{1, 0, 0, 1}}));
}

TEST_F(GifRead, InterlacedRowsLandInPlace) {
  GifParts g;
  g.width = 1;
  g.height = 10;
  g.global = std::vector<uint8_t>(768, 0);
  g.interlaced = true;
  // The file's rows in pass order carry their own row number.
  g.data = LiteralStream(8, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9});
  ASSERT_EQ(Read(g.Bytes()), STATUS_OK);
  std::vector<std::vector<uint8_t>> rows = Picture();
  for (int r = 0; r < 10; ++r) EXPECT_EQ(rows[size_t(r)][0], r);
}

TEST_F(GifRead, EarlyEndKeepsTheRowsDecodedAndClearsTheRest) {
  GifParts g;
  g.width = 4;
  g.height = 3;
  g.global = std::vector<uint8_t>(768, 0);
  g.data = LiteralStream(8, {1, 2, 3, 4, 5, 6}, true);
  // Stale storage must not show through: reuse a record first filled with 0xEE.
  std::string full = g.Bytes();
  GifParts filled = g;
  filled.data = LiteralStream(8, std::vector<uint8_t>(12, 0xEE));
  ASSERT_EQ(Read(filled.Bytes()), STATUS_OK);
  ASSERT_EQ(Read(full), STATUS_OK);
  EXPECT_EQ(Picture(), (std::vector<std::vector<uint8_t>>{{1, 2, 3, 4}, {5, 6, 0, 0}, {0, 0, 0, 0}}));
  // Cut inside the data: still 1.
  ASSERT_EQ(Read(full.substr(0, full.size() - 6)), STATUS_OK);
}

TEST_F(GifRead, UnusableFilesAreRefused) {
  GifParts good;
  good.global = std::vector<uint8_t>(6, 0);
  good.minCodeSize = 2;
  good.data = LiteralStream(2, {1});
  auto with = [&](auto change) {
    GifParts g = good;
    change(g);
    return g.Bytes();
  };
  const std::string base = good.Bytes();
  struct Case {
    const char* name;
    std::string bytes;
    StatusCode code;
  };
  const Case cases[] = {
      {"short header", base.substr(0, 12), STATUS_BAD_FORMAT},
      {"signature", "GIX" + base.substr(3), STATUS_BAD_FORMAT},
      {"code size 12", with([](GifParts& g) { g.minCodeSize = 12; }), STATUS_BAD_FORMAT},
      {"code size 0", with([](GifParts& g) { g.minCodeSize = 0; }), STATUS_BAD_FORMAT},
      {"width 0", with([](GifParts& g) { g.width = 0; }), STATUS_BAD_FORMAT},
      {"width 40000", with([](GifParts& g) { g.width = 40000; }), STATUS_BAD_FORMAT},
      {"height 65535", with([](GifParts& g) { g.height = 65535; }), STATUS_BAD_FORMAT},
      {"trailer first", base.substr(0, 19) + ";", STATUS_SHORT_READ},
      {"short descriptor", base.substr(0, 24), STATUS_SHORT_READ},
      {"extension never ends", base.substr(0, 19) + std::string("\x21\xFE\x05" "ab", 5), STATUS_SHORT_READ},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.bytes), c.code) << c.name;
}

TEST_F(GifRead, PixelsCannotStayInTheFile) {
  GifParts g;
  g.global = std::vector<uint8_t>(6, 0);
  g.minCodeSize = 2;
  g.data = LiteralStream(2, {1});
  EXPECT_EQ(Read(g.Bytes(), MEM_FILE_BACKED), STATUS_NOT_IN_SOURCE);
}

TEST_F(GifRead, DamagedCodeStreamsEndCleanly) {
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    GifParts g;
    g.width = 37;
    g.height = 23;
    g.interlaced = round % 2;
    g.global = std::vector<uint8_t>(768, 1);
    g.minCodeSize = uint8_t(2 + round % 7);
    std::string bytes(size_t(random() % 900), 0);
    for (char& c : bytes) c = char(random());
    // Damage a real stream in some rounds, take noise in the others.
    if (round % 3 == 0) {
      std::vector<uint8_t> px(37 * 23);
      for (auto& p : px) p = uint8_t(random() & ((1u << g.minCodeSize) - 1));
      std::string s = LiteralStream(g.minCodeSize, px);
      for (int i = 0; i < 5; ++i) s[random() % s.size()] = char(random());
      g.data = s;
    } else {
      g.data = bytes;
    }
    StatusCode s = Read(g.Bytes());
    EXPECT_TRUE(s == STATUS_OK || s == STATUS_SHORT_READ) << round << " " << s;
  }
}

}  // namespace
