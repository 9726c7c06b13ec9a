#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/clean_machine.h"
#include "image/image_buffer.h"
#include "readers/frame.h"

// Inputs the fuzz targets found, cut down to what shows the fault, each read
// through a reader's buffer variant: the reader ends with the expected code,
// the pixels it stored are the expected ones, and nothing is left behind.
namespace {

using RasterReader = StatusCode (*)(ReaderContext&, ReaderVariant, const char*, ImageBuffer&, uint16_t, uint16_t,
                                    int16_t, int16_t);

struct Finding {
  const char* name;
  RasterReader read;
  std::vector<uint8_t> bytes;
  StatusCode expected;
  std::vector<uint8_t> firstRow;  // the start of stored row 0, when the read succeeds
  uint64_t maxReads = 0;          // DOS reads the whole read may take, when bounded
};

const Finding kFindings[] = {
    // Bit fields whose red mask covers all 32 bits: the channel is the top
    // eight bits, with no shift by 32 on the way.
    {"bmp-mask-of-32-bits",
     ReadBmp,
     {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 66, 0, 0, 0,                    // file header, pixels at 66
      40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 32, 0, 3, 0, 0, 0,       // 1 x 1, 32 bits, bit fields
      0, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0,                     // red, green, blue masks
      0x12, 0x34, 0x56, 0xAB},                                            // the pixel
     STATUS_OK,
     {0x00, 0x00, 0xAB}},  // blue, green, red
    // A run-length image of a million grey pixels whose data ends after one
    // literal packet: the rest is black, and the ended file is not asked for
    // more bytes for every pixel left (that took minutes on larger headers).
    {"tga-rle-past-the-end",
     ReadTga,
     {0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 0x03, 0xE8, 0x03, 8, 0x20,  // 1000 x 1000 grey RLE, top first
      0x01, 0x7F, 0x40},                                                    // two literal pixels
     STATUS_OK,
     {0x7F, 0x40, 0x00, 0x00},
     16},
};

class ReaderFinding : public testing::TestWithParam<Finding> {};

TEST_P(ReaderFinding, EndsCleanlyWithItsCode) {
  const Finding& f = GetParam();
  TestMachine t;
  const size_t heapBlocks = platform::FarLiveBlocks();
  t.m().dos().SetMemoryFile("INPUT.IMG", std::string(f.bytes.begin(), f.bytes.end()));
  ReaderState state;
  ReaderContext context{state};
  ImageBuffer image{};
  const uint64_t readsBefore = t.m().dos().ReadCount();
  ASSERT_EQ(f.read(context, ReaderVariant::Buffer, "INPUT.IMG", image, TARGET_BUFFER, MEM_ANY, 0, 0), f.expected);
  if (f.maxReads) {
    EXPECT_LE(t.m().dos().ReadCount() - readsBefore, f.maxReads);
  }
  if (!f.firstRow.empty()) {
    std::vector<uint8_t> row(image.bytesPerRow);
    ASSERT_GE(GetImageRow(image, row.data(), 0, image.bytesPerRow), int32_t(f.firstRow.size()));
    row.resize(f.firstRow.size());
    EXPECT_EQ(row, f.firstRow);
  }
  FreeImageStorage(image);
  ExpectMachineClean(t, heapBlocks, f.name);
}

INSTANTIATE_TEST_SUITE_P(Fuzz, ReaderFinding, testing::ValuesIn(kFindings),
                         [](const testing::TestParamInfo<Finding>& i) {
                           std::string n = i.param.name;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
