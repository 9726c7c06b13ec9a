#pragma once
// A JPEG-family decode on a fresh machine with the corpus on drive D:, and
// the checks that hold on every path out: no heap block, file or swap file
// left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "image/image_buffer.h"
#include "jpeg/decode_support.h"
#include "jpeg/driver.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "readers/image_rgb.h"
#include "support/test_machine.h"

class CompressedFixture : public ::testing::Test {
 protected:
  void Use(const std::string& settings) {
    tm.reset();  // the old machine's end clears the current one
    tm = std::make_unique<TestMachine>(settings);
    tm->MapCorpus('D');
    state = std::make_unique<jpeg::CompressedState>();
    blocks = platform::FarLiveBlocks();
    files = platform::OpenFileCount();
  }
  void SetUp() override { Use(""); }
  void TearDown() override { ExpectNothingHeld(); }
  void ExpectNothingHeld() {
    EXPECT_EQ(platform::FarLiveBlocks(), blocks);
    EXPECT_EQ(platform::OpenFileCount(), files);
    EXPECT_EQ(SwapFilesLeft(), 0);
  }
  int SwapFilesLeft() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(tm->dir()))
      if (e.path().filename().string().rfind("VX", 0) == 0) ++n;
    return n;
  }

  // Decodes into a 24-bit buffer and reads it back as RGB, top row first.
  StatusCode Decode(const std::string& dosPath, jpegtest::Picture& out) {
    ImageBuffer image{};
    StatusCode rc = jpeg::DecodeCompressedToImage(*state, dosPath, image);
    if (rc == STATUS_OK) {
      EXPECT_EQ(image.bitsPerPixel, 24);
      out.width = uint16_t(image.width);
      out.height = uint16_t(image.height);
      EXPECT_TRUE(ImageToRgb(image, out.rgb));
      FreeImageStorage(image);
    }
    EXPECT_EQ(image.flags & IB_ALLOCATED, 0);
    return rc;
  }

  std::unique_ptr<TestMachine> tm;
  std::unique_ptr<jpeg::CompressedState> state;
  size_t blocks = 0, files = 0;
};
