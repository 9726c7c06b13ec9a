#pragma once
// One reader call into an ImageBuffer on a fresh machine, with its own
// buffering; once the record is released nothing may stay allocated or open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/image_buffer.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "readers/frame.h"
#include "support/test_machine.h"

using ReaderProc = StatusCode (*)(ReaderContext&, ReaderVariant, const char*, ImageBuffer&, uint16_t, uint16_t,
                                  int16_t, int16_t);

class ReaderFixture : public ::testing::Test {
 protected:
  explicit ReaderFixture(const std::string& settings = "ems=0,xms=0")
      : tm(settings), blocks_(platform::FarLiveBlocks()), files_(platform::OpenFileCount()) {}
  ~ReaderFixture() override {
    FreeImageStorage(image);
    EXPECT_EQ(platform::FarLiveBlocks(), blocks_);
    EXPECT_EQ(platform::OpenFileCount(), files_);
  }

  // Writes `bytes` as `name` on the scratch drive and reads it into `image`
  // as it stands (a test may leave stale contents in the record).
  StatusCode ReadFile(ReaderProc read, const char* name, const std::string& bytes, uint16_t targets = TARGET_BUFFER,
                      uint16_t request = MEM_ANY, int16_t x = 0, int16_t y = 0) {
    tm.WriteFile(name, bytes);
    return read(context, ReaderVariant::Buffer, name, image, targets, request, x, y);
  }

  // Stored row `r` of the image, cut to `n` bytes when n is given.
  std::vector<uint8_t> Row(int16_t r, size_t n = 0) {
    std::vector<uint8_t> row(size_t(image.bytesPerRow));
    EXPECT_EQ(GetImageRow(image, row.data(), r, uint16_t(row.size())), image.bytesPerRow);
    if (n) row.resize(n);
    return row;
  }

  TestMachine tm;
  size_t blocks_, files_;
  ReaderState state;
  ReaderContext context{state};
  ImageBuffer image{};
};
