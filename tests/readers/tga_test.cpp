#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/vga/display_state.h"
#include "image/image_buffer.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "readers/frame.h"
#include "readers/image_rgb.h"
#include "support/corpus.h"
#include "support/png.h"
#include "readers/tga.h"
#include "readers/tga_fixture.h"
#include "support/bytes.h"
#include "support/reader_fixture.h"
#include "support/test_machine.h"

namespace {

// One reader call with its own buffering, and checks that nothing stays
// allocated or open once the record is released.
class TgaRead : public ReaderFixture {
 protected:
  StatusCode Read(const std::string& bytes, uint16_t targets = TARGET_BUFFER, int16_t x = 0, int16_t y = 0) {
    return ReadFile(ReadTga, "T.TGA", bytes, targets, MEM_ANY, x, y);
  }
};

TEST_F(TgaRead, TrueColourRowsAsStoredWithTheOrigin) {
  TgaHeader h;
  h.width = 2;
  h.height = 2;
  h.idLength = 3;
  h.originX = 10;
  h.originY = 20;
  h.descriptor = 0x20;
  ASSERT_EQ(Read(h.Bytes() + "abc" + Pixels({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})), STATUS_OK);
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.bitsPerPixel, 24);
  EXPECT_EQ(image.rowOrder, 2);
  EXPECT_EQ(image.blueFirst, 1);
  EXPECT_EQ(image.format, FORMAT_TGA);
  EXPECT_EQ(image.posX, 10);
  EXPECT_EQ(image.posY, 20);
  EXPECT_STREQ(image.fileName, "T.TGA");
  EXPECT_EQ(image.fileSize, 18u + 3 + 12);
  EXPECT_EQ(Row(0), std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 0, 0}));
  EXPECT_EQ(Row(1), std::vector<uint8_t>({7, 8, 9, 10, 11, 12, 0, 0}));
}

TEST_F(TgaRead, ArgumentsOtherThanZeroOverrideTheOrigin) {
  TgaHeader h;
  h.originX = 10;
  h.originY = 20;
  ASSERT_EQ(Read(h.Bytes() + Pixels({1, 2, 3}), TARGET_BUFFER, 5, 0), STATUS_OK);
  EXPECT_EQ(image.posX, 5);
  EXPECT_EQ(image.posY, 0);
}

TEST_F(TgaRead, RunPacketContinuesIntoTheNextRow) {
  TgaHeader h;
  h.type = 10;
  h.width = 100;
  h.height = 2;
  // 128 copies of one pixel, then 72 literal pixels.
  std::string data = Pixels({0xFF, 1, 2, 3});
  data += char(71);
  for (int i = 0; i < 72; ++i) data += Pixels({i, i, i});
  ASSERT_EQ(Read(h.Bytes() + data), STATUS_OK);
  std::vector<uint8_t> r0 = Row(0), r1 = Row(1);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(r0[3 * i + 2], 3) << i;
  for (int i = 0; i < 28; ++i) EXPECT_EQ(r1[3 * i], 1) << i;
  for (int i = 28; i < 100; ++i) EXPECT_EQ(r1[3 * i], i - 28) << i;
}

// Descriptor bit 4: each file row runs right to left; the record holds it
// left to right at every depth, run-length packets included.
TEST_F(TgaRead, RowsStoredRightToLeftAreTurned) {
  struct Case {
    uint8_t type, depth, descriptor;
    std::string data;
    std::vector<uint8_t> top, bottom;  // stored rows 0 and 1, without the padding
  };
  const Case cases[] = {
      {2, 24, 0x30, Pixels({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}),
       {7, 8, 9, 4, 5, 6, 1, 2, 3}, {16, 17, 18, 13, 14, 15, 10, 11, 12}},
      {2, 16, 0x10, Pixels({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), {5, 6, 3, 4, 1, 2},
       {11, 12, 9, 10, 7, 8}},
      {3, 8, 0x10, Pixels({1, 2, 3, 4, 5, 6}), {3, 2, 1}, {6, 5, 4}},
      // A run of 4 across the row end, then 2 literal pixels.
      {11, 8, 0x10, Pixels({0x83, 9, 0x01, 5, 6}), {9, 9, 9}, {6, 5, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type) * 100 + c.depth);
    TgaHeader h;
    h.type = c.type;
    h.depth = c.depth;
    h.descriptor = c.descriptor;
    h.width = 3;
    h.height = 2;
    ASSERT_EQ(Read(h.Bytes() + c.data), STATUS_OK);
    EXPECT_EQ(image.rowOrder, (c.descriptor >> 4) & 3);
    std::vector<uint8_t> top = Row(0), bottom = Row(1);
    top.resize(c.top.size());
    bottom.resize(c.bottom.size());
    EXPECT_EQ(top, c.top);
    EXPECT_EQ(bottom, c.bottom);
    FreeImageStorage(image);
  }
  // Such rows cannot be read in place from the file.
  TgaHeader h;
  h.width = 2;
  h.descriptor = 0x10;
  tm.WriteFile("M.TGA", h.Bytes() + Pixels({1, 2, 3, 4, 5, 6}));
  const size_t open = platform::OpenFileCount(), blocks = platform::FarLiveBlocks();
  EXPECT_EQ(ReadTga(context, ReaderVariant::Buffer, "M.TGA", image, TARGET_BUFFER, MEM_FILE_BACKED, 0, 0),
            STATUS_NOT_IN_SOURCE);
  EXPECT_EQ(platform::OpenFileCount(), open);
  EXPECT_EQ(platform::FarLiveBlocks(), blocks);
}

TEST_F(TgaRead, ColourMapEntriesOfEveryWidth) {
  // 16-bit entries are little-endian 5-5-5 words, widened to 8 bits.
  uint8_t rgb[3];
  uint8_t red16[2] = {0x00, 0x7C}, green16[2] = {0xE0, 0x03}, mid16[2] = {0x10, 0x42};
  TgaColourMapEntry(red16, 16, rgb);
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), std::vector<uint8_t>({255, 0, 0}));
  TgaColourMapEntry(green16, 15, rgb);
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), std::vector<uint8_t>({0, 255, 0}));
  TgaColourMapEntry(mid16, 16, rgb);
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), std::vector<uint8_t>({132, 132, 132}));
  uint8_t e24[3] = {1, 2, 3}, e32[4] = {1, 2, 3, 4};
  TgaColourMapEntry(e24, 24, rgb);
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), std::vector<uint8_t>({3, 2, 1}));
  TgaColourMapEntry(e32, 32, rgb);
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), std::vector<uint8_t>({3, 2, 1}));
}

TEST_F(TgaRead, ColourMapStartsAtItsFirstEntryIndex) {
  TgaHeader h;
  h.type = 1;
  h.mapType = 1;
  h.firstEntry = 16;
  h.mapLength = 2;
  h.entryBits = 24;
  h.depth = 8;
  h.width = 2;
  ASSERT_EQ(Read(h.Bytes() + Pixels({10, 20, 30, 40, 50, 60, 16, 17})), STATUS_OK);
  EXPECT_EQ(image.blueFirst, 0);
  EXPECT_EQ(image.colorCount, 2);
  EXPECT_EQ(std::vector<uint8_t>(image.palette + 48, image.palette + 54),
            std::vector<uint8_t>({30, 20, 10, 60, 50, 40}));
  EXPECT_EQ(Row(0)[1], 17);
  FreeImageStorage(image);

  // Entries past colour 255 are passed over; the pixels follow all of them.
  h.firstEntry = 254;
  h.mapLength = 4;
  h.width = 1;
  ASSERT_EQ(Read(h.Bytes() + Pixels({1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 255})), STATUS_OK);
  EXPECT_EQ(image.palette[3 * 255], 2);
  EXPECT_EQ(Row(0)[0], 255);
}

TEST_F(TgaRead, ColourMapOfMoreThan768BytesIsReadWhole) {
  TgaHeader h;
  h.type = 1;
  h.mapType = 1;
  h.mapLength = 300;
  h.entryBits = 32;
  h.depth = 8;
  std::string map;
  for (int i = 0; i < 300; ++i) map += Pixels({i & 0xFF, 7, 9, 0xFF});
  ASSERT_EQ(Read(h.Bytes() + map + Pixels({255})), STATUS_OK);
  EXPECT_EQ(image.palette[3 * 255], 9);
  EXPECT_EQ(image.palette[3 * 255 + 2], 255);
  EXPECT_EQ(Row(0)[0], 255);
}

TEST_F(TgaRead, GrayAndEightBitTrueColourGetTheRamp) {
  for (uint8_t type : {3, 2, 11}) {
    TgaHeader h;
    h.type = type;
    h.depth = 8;
    std::string data = type == 11 ? Pixels({0x80, 77}) : Pixels({77});
    ASSERT_EQ(Read(h.Bytes() + data), STATUS_OK) << int(type);
    EXPECT_EQ(image.colorCount, 256);
    EXPECT_EQ(image.palette[3 * 200], 200);
    EXPECT_EQ(image.palette[3 * 200 + 2], 200);
    EXPECT_EQ(Row(0)[0], 77);
    FreeImageStorage(image);
  }
}

TEST_F(TgaRead, GrayWithAlphaKeepsTheGrayByte) {
  TgaHeader h;
  h.type = 3;
  h.depth = 16;
  h.width = 3;
  ASSERT_EQ(Read(h.Bytes() + Pixels({10, 255, 20, 0, 30, 128})), STATUS_OK);
  EXPECT_EQ(image.bitsPerPixel, 8);
  std::vector<uint8_t> r = Row(0);
  EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 3), std::vector<uint8_t>({10, 20, 30}));
}

TEST_F(TgaRead, DepthFifteenIsReadAsSixteen) {
  TgaHeader h;
  h.depth = 15;
  h.width = 2;
  ASSERT_EQ(Read(h.Bytes() + Pixels({0x00, 0x7C, 0x1F, 0x00})), STATUS_OK);
  EXPECT_EQ(image.bitsPerPixel, 16);
  EXPECT_EQ(Row(0), std::vector<uint8_t>({0x00, 0x7C, 0x1F, 0x00}));
}

TEST_F(TgaRead, DataThatEndsEarlyReadsAsBlack) {
  TgaHeader h;
  h.width = 4;
  h.height = 2;
  ASSERT_EQ(Read(h.Bytes() + Pixels({9, 9, 9, 9, 9})), STATUS_OK);
  EXPECT_EQ(Row(0), std::vector<uint8_t>({9, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Row(1), std::vector<uint8_t>(12, 0));
  FreeImageStorage(image);

  h.type = 10;  // a run packet whose pixel is cut off, then nothing
  ASSERT_EQ(Read(h.Bytes() + Pixels({0x83, 5})), STATUS_OK);
  EXPECT_EQ(Row(0), std::vector<uint8_t>({5, 0, 0, 5, 0, 0, 5, 0, 0, 5, 0, 0}));
  EXPECT_EQ(Row(1), std::vector<uint8_t>(12, 0));
}

TEST_F(TgaRead, RefusedHeadersAndShortFiles) {
  TgaHeader good;
  good.width = 2;
  TgaHeader mapped16 = good, noMap = good, wide = good, narrowDepth = good, zero = good, withId = good,
            withMap = good;
  mapped16.type = 1, mapped16.mapType = 1, mapped16.depth = 16;
  noMap.type = 1, noMap.depth = 8;
  wide.width = 40000;
  narrowDepth.depth = 12;
  zero.height = 0;
  withId.idLength = 10;
  withMap.type = 1, withMap.mapType = 1, withMap.depth = 8, withMap.mapLength = 4, withMap.entryBits = 24;
  struct Case {
    const char* name;
    std::string bytes;
    StatusCode expected;
  } cases[] = {
      {"short header", good.Bytes().substr(0, 17), STATUS_SHORT_READ},
      {"colour-mapped 16-bit pixels", mapped16.Bytes(), STATUS_BAD_FORMAT},
      {"colour-mapped without a map", noMap.Bytes(), STATUS_BAD_FORMAT},
      {"image type 4", [] { TgaHeader h; h.type = 4; return h.Bytes(); }(), STATUS_BAD_FORMAT},
      {"width beyond 16 bits signed", wide.Bytes(), STATUS_BAD_FORMAT},
      {"depth 12", narrowDepth.Bytes(), STATUS_BAD_FORMAT},
      {"no rows", zero.Bytes(), STATUS_BAD_FORMAT},
      {"image ID cut short", withId.Bytes() + "abc", STATUS_SHORT_READ},
      {"colour map cut short", withMap.Bytes() + "abcdef", STATUS_SHORT_READ},
      {"colour map cut short after entry 255", [] {
         TgaHeader h;
         h.type = 1, h.mapType = 1, h.depth = 8, h.mapLength = 300, h.entryBits = 24;
         return h.Bytes() + std::string(256 * 3 + 10, '\x01');
       }(), STATUS_SHORT_READ},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.bytes), c.expected) << c.name;
  EXPECT_EQ(ReadTga(context, ReaderVariant::Buffer, nullptr, image, TARGET_BUFFER, MEM_ANY, 0, 0),
            STATUS_NO_FILE_NAME);
  EXPECT_EQ(ReadTga(context, ReaderVariant::Buffer, "NONE.TGA", image, TARGET_BUFFER, MEM_ANY, 0, 0),
            STATUS_CANNOT_OPEN);
}

TEST_F(TgaRead, SecondReadReusesStorageOfTheSameGeometry) {
  TgaHeader h;
  h.width = 2;
  std::string file = h.Bytes() + Pixels({1, 2, 3, 4, 5, 6});
  ASSERT_EQ(Read(file, TARGET_BUFFER, 7, 8), STATUS_OK);
  uint8_t* block = ImageRowPointer(image, 0, 0);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(Read(file, TARGET_BUFFER, 0, 0), STATUS_OK);
  EXPECT_EQ(ImageRowPointer(image, 0, 0), block);
  EXPECT_EQ(Row(0)[5], 6);

  // Another depth cannot reuse those rows: the record starts again, the
  // position stays.
  TgaHeader deep = h;
  deep.depth = 32;
  ASSERT_EQ(Read(deep.Bytes() + Pixels({1, 2, 3, 4, 5, 6, 7, 8}), TARGET_BUFFER, 3, 4), STATUS_OK);
  EXPECT_EQ(image.bitsPerPixel, 32);
  EXPECT_EQ(image.bytesPerRow, 8);
  EXPECT_EQ(Row(0)[7], 8);
}

TEST_F(TgaRead, ArbitraryRecordIsTakenAsEmpty) {
  // Stale contents as a record on the stack may hold them.
  image.format = 0xA5A5;
  image.width = 77;
  image.bitsPerPixel = 24;
  image.bytesPerRow = 0xA5A5;
  image.flags = 0xFFFF;
  image.storageHandle = 0xA5A5A5A5;
  TgaHeader h;
  ASSERT_EQ(Read(h.Bytes() + Pixels({1, 2, 3})), STATUS_OK);
  EXPECT_EQ(Row(0)[2], 3);
}

TEST_F(TgaRead, LargeImageGoesToSwapStorage) {
  TgaHeader h;
  h.width = 400;
  h.height = 300;
  std::string data(400u * 300 * 3, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  ASSERT_EQ(Read(h.Bytes() + data), STATUS_OK);
  EXPECT_TRUE(image.flags & IB_DISK);
  std::vector<uint8_t> r = Row(299);
  size_t base = 299u * 1200;
  for (size_t i = 0; i < 1200; ++i) ASSERT_EQ(r[i], uint8_t((base + i) * 7)) << i;
}

// The TGA rows of the corpus decode to their references.
TEST(TgaCorpus, DecodesMatchTheReferences) {
  int compared = 0;
  for (const ManifestRow& row : ManifestRows("tga/")) {
    TestMachine tm;
    tm.MapCorpus('D');
    size_t blocks = platform::FarLiveBlocks(), files = platform::OpenFileCount();
    ReaderState state;
    ReaderContext context{state};
    ImageBuffer image{};
    std::string path = "D:\\" + row.file;
    StatusCode s = ReadTga(context, ReaderVariant::Buffer, path.c_str(), image, TARGET_BUFFER, MEM_ANY, 0, 0);
    if (row.format != FORMAT_TGA) {
      // Not identified as TGA; the reader itself may still take the header.
      EXPECT_TRUE(s == STATUS_OK || s == STATUS_BAD_FORMAT) << row.file << " " << s;
    } else if (row.compare == "exact") {
      ASSERT_EQ(s, STATUS_OK) << row.file;
      std::vector<uint8_t> rgb;
      ASSERT_TRUE(ImageToRgb(image, rgb)) << row.file;
      ReferencePicture ref;
      ASSERT_TRUE(ReadCorpusReference(row.reference, ref)) << row.file;
      ASSERT_EQ(ref.width, image.width) << row.file;
      ASSERT_EQ(ref.height, image.height) << row.file;
      EXPECT_TRUE(ref.rgb == rgb) << row.file;
      ++compared;
    } else {
      EXPECT_TRUE(s == STATUS_OK || s == STATUS_SHORT_READ || s == STATUS_BAD_FORMAT) << row.file << " " << s;
    }
    FreeImageStorage(image);
    EXPECT_EQ(platform::FarLiveBlocks(), blocks) << row.file;
    EXPECT_EQ(platform::OpenFileCount(), files) << row.file;
  }
  EXPECT_GE(compared, 15);
}

// Files whose literal reading differs from the standard decode come close to
// it with 5-bit colour-map entries widened, and match with the first index.
TEST(TgaCorpus, MendedColourMapsMatchTheStandardDecode) {
  struct Case {
    const char* file;
    int tolerance;
    bool flipped;
  } cases[] = {{"tga/pil-p_16.tga", 1, false},
               {"tga/gen-t1-cmap16.tga", 1, false},
               {"tga/gen-t1-cmap24-first16.tga", 0, false},
               {"tga/gen-t1-cmap32.tga", 0, true}};
  for (const Case& c : cases) {
    TestMachine tm;
    tm.MapCorpus('D');
    ReaderState state;
    ReaderContext context{state};
    ImageBuffer image{};
    std::string path = std::string("D:\\") + c.file;
    ASSERT_EQ(ReadTga(context, ReaderVariant::Buffer, path.c_str(), image, TARGET_BUFFER, MEM_ANY, 0, 0), STATUS_OK)
        << c.file;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(ImageToRgb(image, rgb));
    ReferencePicture ref;
    ASSERT_TRUE(ReadCorpusReference("reference/" + std::string(c.file) + ".png", ref));
    ASSERT_EQ(ref.rgb.size(), rgb.size());
    int worst = 0;
    if (c.flipped) {
      // This reference shows file row 0 on top, although the descriptor says bottom-left.
      const size_t line = size_t(ref.width) * 3;
      for (int y = 0; y < ref.height / 2; ++y)
        std::swap_ranges(ref.rgb.begin() + y * line, ref.rgb.begin() + (y + 1) * line,
                         ref.rgb.begin() + (ref.height - 1 - y) * line);
    }
    for (size_t i = 0; i < rgb.size(); ++i) worst = std::max(worst, std::abs(int(rgb[i]) - int(ref.rgb[i])));
    EXPECT_LE(worst, c.tolerance) << c.file;
    FreeImageStorage(image);
  }
}

}  // namespace

namespace {

// The frame's targets beyond the buffer: the screen and the board.
class TgaTargets : public ::testing::Test {
 protected:
  void TearDown() override {
    FreeImageStorage(image);
    EXPECT_EQ(platform::FarLiveBlocks(), blocks);
    EXPECT_EQ(platform::OpenFileCount(), files);
  }
  StatusCode Read(ReaderVariant variant, const std::string& bytes, uint16_t targets) {
    tm.WriteFile("T.TGA", bytes);
    return ReadTga(context, variant, "T.TGA", image, targets, MEM_ANY, 0, 0);
  }
  std::string TrueColour(uint16_t w, uint16_t h) {
    TgaHeader head;
    head.width = w;
    head.height = h;
    std::string s = head.Bytes();
    for (int i = 0; i < w * h; ++i) s += Pixels({i, 0, 255});
    return s;
  }

  TestMachine tm{"card=et4000,hicolor=no"};
  size_t blocks = platform::FarLiveBlocks(), files = platform::OpenFileCount();
  DisplayState display;
  ReaderState state;
  ReaderContext context{state, &display};
  ImageBuffer image{};
};

TEST_F(TgaTargets, DeepImageForTheScreenAloneNeedsHighColour) {
  EXPECT_EQ(Read(ReaderVariant::Screen, TrueColour(4, 2), TARGET_SCREEN), STATUS_NO_DEEP_MODE);
  EXPECT_EQ(image.width, 4);  // the record holds what was read so far

  // With the buffer too, the buffer is filled and nothing is drawn.
  ASSERT_EQ(Read(ReaderVariant::Screen, TrueColour(4, 2), TARGET_SCREEN | TARGET_BUFFER), STATUS_OK);
  std::vector<uint8_t> row(16);
  ASSERT_EQ(GetImageRow(image, row.data(), 1, 16), 12);
  EXPECT_EQ(row[0], 4);
  EXPECT_EQ(row[2], 255);
  machine::Picture pic = tm.m().video->ScanOut();
  for (size_t i = 0; i < pic.rgb.size(); ++i) ASSERT_EQ(pic.rgb[i], 0) << i;
}

TEST_F(TgaTargets, BufferVariantIgnoresTheDisplays) {
  ASSERT_EQ(Read(ReaderVariant::Buffer, TrueColour(2, 2), TARGET_SCREEN | TARGET_TARGA | TARGET_BUFFER), STATUS_OK);
  EXPECT_EQ(display.screenBitsPerPixel, 8);
  EXPECT_TRUE(image.flags & IB_ALLOCATED);
}

// The board's rows arrive counted from the image's bottom.
std::vector<int16_t> boardLines;
StatusCode RecordBoardLine(TargaConfig&, const ImageBuffer&, uint8_t* row, int16_t count, int16_t line) {
  boardLines.push_back(line);
  std::memset(row, 0xEE, size_t(count) * 4);  // the board may convert in place
  return STATUS_OK;
}

TEST_F(TgaTargets, BoardRowsCountFromTheBottom) {
  // Without the board's row output a read to the board fails.
  EXPECT_EQ(Read(ReaderVariant::Targa, TrueColour(3, 3), TARGET_TARGA), STATUS_FAILED);

  context.targa = reinterpret_cast<TargaConfig*>(&display);  // any record: the hook does not look
  context.targaRowOutput = RecordBoardLine;
  for (uint8_t descriptor : {0x00, 0x20}) {
    boardLines.clear();
    std::string file = TrueColour(3, 3);
    file[17] = char(descriptor);
    ASSERT_EQ(Read(ReaderVariant::Targa, file, TARGET_TARGA | TARGET_BUFFER), STATUS_OK);
    std::vector<int16_t> expected = descriptor ? std::vector<int16_t>{2, 1, 0} : std::vector<int16_t>{0, 1, 2};
    EXPECT_EQ(boardLines, expected) << int(descriptor);
    // The stored rows are not touched by the board's conversion.
    std::vector<uint8_t> row(12);
    ASSERT_EQ(GetImageRow(image, row.data(), 0, 12), 12);
    EXPECT_EQ(row[2], 255);
  }
}

TEST_F(TgaTargets, NoMemoryForTheLineBuffer) {
  void* hog = platform::FarAlloc(platform::FarCoreLeft() - 2000);
  ASSERT_NE(hog, nullptr);
  context.targa = reinterpret_cast<TargaConfig*>(&display);
  context.targaRowOutput = RecordBoardLine;
  EXPECT_EQ(Read(ReaderVariant::Targa, TrueColour(1000, 2), TARGET_TARGA), STATUS_NO_MEMORY);
  platform::FarFree(hog);
}

}  // namespace

namespace {

TEST_F(TgaRead, PixelsLeftInTheFileAreReadThroughIt) {
  TgaHeader h;
  h.width = 3;
  h.height = 2;
  h.idLength = 2;
  tm.WriteFile("F.TGA", h.Bytes() + "id" + Pixels({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}));
  const size_t open = platform::OpenFileCount();
  ASSERT_EQ(ReadTga(context, ReaderVariant::Buffer, "F.TGA", image, TARGET_BUFFER, MEM_FILE_BACKED, 0, 0),
            STATUS_OK);
  EXPECT_TRUE(image.flags & IB_FILE_BACKED);
  EXPECT_EQ(image.sourceStride, 9);
  EXPECT_EQ(platform::OpenFileCount(), open + 1);  // until the storage is released
  std::vector<uint8_t> row(12, 0);
  ASSERT_EQ(GetImageRow(image, row.data(), 1, 9), 9);
  EXPECT_EQ(row[0], 10);
  EXPECT_EQ(row[8], 18);
  FreeImageStorage(image);
  EXPECT_EQ(platform::OpenFileCount(), open);

  // Run-length rows have no place in the file to read them from.
  h.type = 10;
  tm.WriteFile("R.TGA", h.Bytes() + "id" + Pixels({0x85, 1, 2, 3}));
  ASSERT_EQ(ReadTga(context, ReaderVariant::Buffer, "R.TGA", image, TARGET_BUFFER, MEM_FILE_BACKED, 0, 0),
            STATUS_OK);
  EXPECT_LE(GetImageRow(image, row.data(), 0, 9), 0);
}

}  // namespace

namespace {

TEST(TgaRunInput, HalvesItsBufferWhenMemoryIsShort) {
  TestMachine tm;
  size_t live = platform::FarLiveBlocks();
  void* hog = platform::FarAlloc(platform::FarCoreLeft() - 3000);
  ASSERT_NE(hog, nullptr);
  TgaRunInput input;
  ASSERT_EQ(OpenTgaRunInput(input, -1, 3), 0);
  EXPECT_EQ(input.size, 2048);
  CloseTgaRunInput(input);
  void* rest = platform::FarAlloc(platform::FarCoreLeft() - 100);
  EXPECT_EQ(OpenTgaRunInput(input, -1, 3), STATUS_NO_MEMORY);
  EXPECT_EQ(input.buffer, nullptr);
  platform::FarFree(rest);
  platform::FarFree(hog);
  EXPECT_EQ(platform::FarLiveBlocks(), live);
}

}  // namespace
