// Band rows transformed on host helper threads come out exactly as on the
// decoding thread alone, with the same calls out of the decoder in the same
// order, all of them on the decoding thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jpeg/decode_support.h"
#include "jpeg/stages/transform_workers.h"
#include "platform/memory.h"
#include "support/corpus.h"
#include "support/test_machine.h"

namespace {

using jpegtest::Container;
using jpegtest::DecodeOptions;
using jpegtest::Picture;

struct Outcome {
  StatusCode rc = 0;
  Picture picture;
  std::vector<std::string> calls;
};

// Restores the thread setting however the test ends.
struct ThreadSetting {
  int before = jpeg::DecodeThreads();
  ~ThreadSetting() { jpeg::SetDecodeThreads(before); }
};

Outcome DecodeWith(int threads, const std::string& path, Container kind, DecodeOptions o) {
  jpeg::SetDecodeThreads(threads);
  Outcome out;
  o.calls = &out.calls;
  out.rc = jpegtest::DecodePicture(path, kind, out.picture, &o);
  return out;
}

// Decodes with one thread and with `threads`, and compares everything;
// returns the status of the decodes.
StatusCode ExpectSameOnThreads(const std::string& path, Container kind, const DecodeOptions& o, int threads = 4) {
  const size_t blocks = platform::FarLiveBlocks();
  const Outcome one = DecodeWith(1, path, kind, o);
  const Outcome many = DecodeWith(threads, path, kind, o);
  EXPECT_EQ(many.rc, one.rc);
  EXPECT_EQ(many.picture.width, one.picture.width);
  EXPECT_EQ(many.picture.height, one.picture.height);
  EXPECT_TRUE(many.picture.rgb == one.picture.rgb);
  EXPECT_EQ(many.calls, one.calls);
  for (const std::string& call : many.calls) {
    EXPECT_EQ(call.find("elsewhere"), std::string::npos) << call;
    if (call.find("elsewhere") != std::string::npos) break;
  }
  EXPECT_EQ(platform::FarLiveBlocks(), blocks);
  return one.rc;
}

class TransformThreads : public ::testing::Test {
 protected:
  TransformThreads() { machine_.MapCorpus('D'); }
  TestMachine machine_;
  ThreadSetting setting_;
};

// Every JPEG-family file of the corpus: every layout, restarts, tiles,
// progressive frames, refused and damaged files.
TEST_F(TransformThreads, EveryCorpusFileDecodesAlikeOnFourThreads) {
  int files = 0;
  for (const ManifestRow& row : AllManifestRows()) {
    if (row.file.rfind("jpeg/", 0) && row.file.rfind("vorn/", 0) && row.file.rfind("jtif/", 0)) continue;
    SCOPED_TRACE(row.file);
    ExpectSameOnThreads("D:/" + row.file, jpegtest::ContainerOf(row.file), DecodeOptions{});
    ++files;
  }
  EXPECT_GT(files, 80);
}

// Partly visible MCUs (regions, narrow bands), every output depth, and odd
// thread counts, so chunks start and end anywhere in a row.
TEST_F(TransformThreads, RegionsBandsAndDepthsDecodeAlike) {
  struct Case {
    const char* file;
    uint16_t left, top, right, bottom;
    uint32_t budget;
    uint16_t bytesPerPixel;
    int threads;
  } cases[] = {
      {"jpeg/gen-s2x1.jpg", 13, 30, 200, 90, 0, 3, 4},
      {"jpeg/gen-s2x2.jpg", 5, 3, 0xFFFF, 0xFFFF, 3000, 3, 3},
      {"jpeg/gen-s4x1.jpg", 0, 0, 0xFFFF, 0xFFFF, 0, 4, 4},
      {"jpeg/gen-s1x1.jpg", 9, 0, 150, 0xFFFF, 0, 2, 2},
      {"jpeg/gen-grey.jpg", 3, 7, 100, 60, 2000, 1, 6},
      {"jpeg/prog-cjpeg-2x2.jpg", 11, 2, 120, 0xFFFF, 4000, 3, 4},
      {"jpeg/gen-truncated.jpg", 7, 1, 0xFFFF, 0xFFFF, 2500, 4, 5},
      {"jpeg/gen-truncated.jpg", 0, 0, 0xFFFF, 0xFFFF, 0, 2, 3},
      {"jtif/j02_tiles_contiguous.tif", 72, 130, 299, 224, 0, 3, 4},
      {"vorn/v10_grey_2x2.vrn", 0, 0, 0xFFFF, 0xFFFF, 0, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " on " + std::to_string(c.threads));
    DecodeOptions o;
    o.regionLeft = c.left, o.regionTop = c.top, o.regionRight = c.right, o.regionBottom = c.bottom;
    if (c.budget) o.budget = c.budget, o.narrowBands = true;
    o.bytesPerPixel = c.bytesPerPixel;
    EXPECT_EQ(ExpectSameOnThreads("D:/" + std::string(c.file), jpegtest::ContainerOf(c.file), o, c.threads), 0);
  }
}

// Coded data that ends early (the rest decodes from zero bits, where MCUs
// repeat) or is damaged: rows that end with an error keep what was placed.
TEST_F(TransformThreads, CutAndDamagedFilesDecodeAlike) {
  const struct {
    const char* file;
    Container kind;
  } files[] = {{"jpeg/gen-s2x2.jpg", Container::kJfif},
               {"jpeg/gen-s1x1.jpg", Container::kJfif},
               {"jpeg/gen-grey.jpg", Container::kJfif},
               {"jpeg/prog-cjpeg-2x1.jpg", Container::kJfif},
               {"jtif/j08_restart_tiles.tif", Container::kJtif}};
  for (const auto& f : files) {
    std::string bytes;
    ASSERT_TRUE(ReadCorpusFile(f.file, bytes));
    const std::string name = f.kind == Container::kJtif ? "CUT.TIF" : "CUT.JPG";
    for (int trial = 0; trial < 6; ++trial) {
      SCOPED_TRACE(std::string(f.file) + " trial " + std::to_string(trial));
      std::string changed = bytes;
      if (trial < 3) {
        changed.resize(bytes.size() * size_t(3 + 2 * trial) / 10);
      } else {
        for (int i = 0; i < trial; ++i) changed[700 + (i * 7919 + trial * 104729) % (bytes.size() - 700)] ^= 0x5A;
      }
      machine_.WriteFile(name, changed);
      DecodeOptions o;
      o.bytesPerPixel = trial % 2 ? 4 : 3;
      if (trial % 3 == 1) o.regionLeft = 5, o.regionTop = 3, o.budget = 3000, o.narrowBands = true;
      ExpectSameOnThreads("C:/" + name, f.kind, o);
    }
  }
}

// 4:4:4 rows that a stray marker ends at many points, with and without an
// MCU waiting for a partner: what is placed is as one MCU at a time places it.
TEST_F(TransformThreads, FourFourFourRowsEndedAnywhereDecodeAlike) {
  std::string bytes;
  ASSERT_TRUE(ReadCorpusFile("jpeg/gen-s1x1.jpg", bytes));
  const size_t scan = bytes.find("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  const size_t data = scan + 2 + size_t(uint8_t(bytes[scan + 2])) * 256 + uint8_t(bytes[scan + 3]);
  const size_t span = bytes.size() - 2 - data;
  for (int trial = 0; trial < 16; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::string changed = bytes;
    changed.insert(data + span * size_t(trial) / 16 + size_t(trial) * 5 % 11, "\xFF\xD3", 2);
    machine_.WriteFile("CUT.JPG", changed);
    DecodeOptions o;
    o.bytesPerPixel = trial % 4 == 2 ? 4 : 3;
    if (trial % 3 == 1) o.regionLeft = 9, o.regionRight = 150;
    EXPECT_EQ(ExpectSameOnThreads("C:/CUT.JPG", Container::kJfif, o), 0);
  }
}

TEST(TransformThreadSetting, ClampsToItsRangeAndDefaultsToAtMostFour) {
  ThreadSetting setting;
  jpeg::SetDecodeThreads(0);
  EXPECT_EQ(jpeg::DecodeThreads(), 1);
  jpeg::SetDecodeThreads(1000);
  EXPECT_EQ(jpeg::DecodeThreads(), jpeg::kMostDecodeThreads);
  EXPECT_GE(jpeg::DefaultDecodeThreads(), 1);
  EXPECT_LE(jpeg::DefaultDecodeThreads(), 4);
}

}  // namespace
