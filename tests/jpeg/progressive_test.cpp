// Progressive JPEG through the whole decoder: the coefficients of every scan
// land in the machine's storage and the last pass gives the pixels a baseline
// file with the same coefficients gives.
#include "jpeg/progressive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "display/vga/display_state.h"
#include "image/image_buffer.h"
#include "jpeg/decode_support.h"
#include "jpeg/driver.h"
#include "viewer/view_compressed.h"
#include "machine/machine.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "readers/image_rgb.h"
#include "support/compressed_fixture.h"
#include "support/corpus.h"
#include "support/test_machine.h"

namespace {

using jpegtest::Picture;

class ProgressiveTest : public CompressedFixture {
 protected:
  // The bytes as a file on the scratch drive (C:).
  StatusCode DecodeBytes(const std::string& bytes, Picture& out) {
    tm->WriteFile("P.JPG", bytes);
    return Decode("P.JPG", out);
  }
};

// Where the n-th SOS marker (0-based) of a stream lies, or npos.
size_t ScanAt(const std::string& bytes, int n) {
  size_t at = 0;
  for (int i = 0; i <= n; ++i) {
    at = bytes.find("\xFF\xDA", i == 0 ? 0 : at + 2);
    if (at == std::string::npos) return at;
  }
  return at;
}

TEST_F(ProgressiveTest, TwinsWithTheSameCoefficientsGiveTheSamePixels) {
  const char* twins[][2] = {
      {"jpeg/gen-s1x1.jpg", "jpeg/prog-twin-s1x1.jpg"},
      {"jpeg/gen-s2x1.jpg", "jpeg/prog-twin-s2x1.jpg"},
      {"jpeg/gen-s2x2.jpg", "jpeg/prog-twin-s2x2.jpg"},
      {"jpeg/gen-s4x1.jpg", "jpeg/prog-twin-s4x1.jpg"},
      {"jpeg/gen-grey.jpg", "jpeg/prog-twin-grey.jpg"},
      {"jpeg/gen-restart-1row.jpg", "jpeg/prog-twin-restart-1row.jpg"},
      {"jpeg/prog-pair-baseline.jpg", "jpeg/prog-pair-progressive.jpg"},
      {"jpeg/prog-pair-baseline.jpg", "jpeg/prog-pair-back.jpg"},
  };
  for (const auto& t : twins) {
    SCOPED_TRACE(t[1]);
    Picture baseline, progressive;
    ASSERT_EQ(Decode(CorpusDosPath(t[0]), baseline), STATUS_OK);
    ASSERT_EQ(Decode(CorpusDosPath(t[1]), progressive), STATUS_OK);
    EXPECT_EQ(progressive.width, baseline.width);
    EXPECT_EQ(progressive.height, baseline.height);
    EXPECT_TRUE(progressive.rgb == baseline.rgb);
    ExpectNothingHeld();
  }
}

// EMS, XMS, a swap file, and a small heap (smaller working rows): the
// same picture, and nothing left behind.
TEST_F(ProgressiveTest, EveryStorageKindHoldsTheCoefficients) {
  for (const char* file : {"jpeg/prog-script-2x1.jpg", "jpeg/prog-restart-5.jpg"}) {
    Use("");
    Picture expected;
    ASSERT_EQ(Decode(CorpusDosPath(file), expected), STATUS_OK);
    ExpectNothingHeld();
    for (const char* machine : {"xms=0", "ems=0", "ems=0,xms=0", "conventional=120"}) {
      SCOPED_TRACE(std::string(file) + " " + machine);
      Use(machine);
      Picture p;
      ASSERT_EQ(Decode(CorpusDosPath(file), p), STATUS_OK);
      EXPECT_TRUE(p.rgb == expected.rgb);
      ExpectNothingHeld();
    }
  }
}

// Where the data of the scan whose SOS marker is at `at` ends: the first
// marker after its header that is neither a stuffed byte nor a restart.
size_t ScanEnd(const std::string& bytes, size_t at) {
  size_t i = at + 2 + (uint8_t(bytes[at + 2]) << 8 | uint8_t(bytes[at + 3]));
  for (; i + 1 < bytes.size(); ++i) {
    const uint8_t next = uint8_t(bytes[i + 1]);
    if (uint8_t(bytes[i]) == 0xFF && next != 0 && (next & 0xF8) != 0xD0) return i;
  }
  return bytes.size();
}

// More scans than can wait at once: the first ones go to the stores once the
// limit is met, the rest follow. A DC first scan sets what it sets again when
// repeated, so copies of it leave the picture as it was.
TEST_F(ProgressiveTest, MoreScansThanCanWaitGiveTheSamePicture) {
  std::string bytes;
  ASSERT_TRUE(ReadCorpusFile("jpeg/prog-script-2x1.jpg", bytes));
  const size_t first = ScanAt(bytes, 0), end = ScanEnd(bytes, first);
  ASSERT_NE(first, std::string::npos);
  std::string many = bytes;
  for (int i = 0; i < 8; ++i) many.insert(end, bytes.substr(first, end - first));
  for (const char* machine : {"", "conventional=120"}) {
    SCOPED_TRACE(machine);
    Use(machine);
    Picture expected, p;
    ASSERT_EQ(DecodeBytes(bytes, expected), STATUS_OK);
    ASSERT_EQ(DecodeBytes(many, p), STATUS_OK);
    EXPECT_TRUE(p.rgb == expected.rgb);
    ExpectNothingHeld();
  }
}

// A file that ends early shows the scans that arrived; one that ends before
// its first scan's data, or whose scans are damaged, ends with a code.
TEST_F(ProgressiveTest, CutAndDamagedFiles) {
  std::string bytes;
  ASSERT_TRUE(ReadCorpusFile("jpeg/prog-cjpeg-2x2.jpg", bytes));
  Picture full, reference;
  ASSERT_EQ(Decode(CorpusDosPath("jpeg/prog-cjpeg-2x2.jpg"), full), STATUS_OK);
  ASSERT_TRUE(jpegtest::ReadPng(CorpusPath("reference/jpeg/prog-cjpeg-2x2.jpg.png"), reference));

  // Cut after the DC scan, and in the middle of the last scan: a coarser
  // picture of the full size.
  const size_t second = ScanAt(bytes, 1), last = bytes.rfind("\xFF\xDA");
  ASSERT_NE(second, std::string::npos);
  for (size_t cut : {second, last + (bytes.size() - last) / 2}) {
    SCOPED_TRACE(cut);
    Picture p;
    ASSERT_EQ(DecodeBytes(bytes.substr(0, cut), p), STATUS_OK);
    ASSERT_EQ(p.rgb.size(), full.rgb.size());
    const double psnr = jpegtest::Psnr(p, reference);
    EXPECT_GT(psnr, 15.0);
    EXPECT_LT(psnr, jpegtest::Psnr(full, reference));
    ExpectNothingHeld();
  }
  // Cut inside the first scan's header or right after it.
  const size_t first = ScanAt(bytes, 0);
  for (size_t cut : {first + 5, first + 14}) {
    Picture p;
    const StatusCode rc = DecodeBytes(bytes.substr(0, cut), p);
    EXPECT_TRUE(rc == STATUS_NO_INPUT || rc == STATUS_DATA_ENDED || rc == STATUS_SHORT_READ) << cut << ": " << rc;
    ExpectNothingHeld();
  }

  // The second scan (Y, AC 1..5) with damaged fields: at + 4 is Ns, + 5 Cs,
  // + 6 the table numbers, + 7 Ss, + 8 Se, + 9 Ah/Al.
  struct Damage {
    const char* name;
    size_t offset;
    char value;
    StatusCode code;
  } damage[] = {
      {"unknown component", 5, 9, STATUS_BAD_FORMAT},
      {"AC table never defined", 6, 0x03, STATUS_BAD_AC_TABLE},
      {"band ends before it starts", 8, 0, STATUS_BAD_FORMAT},
      {"band past 63", 8, 64, STATUS_BAD_FORMAT},
      {"DC and AC in one scan", 7, 0, STATUS_BAD_FORMAT},
      {"approximation past 13 bits", 9, 0x0E, STATUS_BAD_FORMAT},
  };
  for (const Damage& d : damage) {
    SCOPED_TRACE(d.name);
    std::string s = bytes;
    s[second + d.offset] = d.value;
    Picture p;
    EXPECT_EQ(DecodeBytes(s, p), d.code);
    ExpectNothingHeld();
  }
}

// The screen paths take progressive files as they take baseline ones: the
// same screen as the baseline twin, straight into high colour and reduced.
TEST_F(ProgressiveTest, ScreensEqualTheBaselineTwins) {
  for (const char* card : {"card=et4000,hicolor=yes", "card=et4000,hicolor=no"}) {
    for (const char* twin : {"s2x2", "s4x1", "grey"}) {
      SCOPED_TRACE(std::string(card) + " " + twin);
      std::vector<uint8_t> screens[2];
      for (int i = 0; i < 2; ++i) {
        Use(card);
        DisplayState display;
        const std::string file = std::string(i ? "jpeg/prog-twin-" : "jpeg/gen-") + twin + ".jpg";
        ASSERT_EQ(viewer::ViewCompressedScreen(display, *state, CorpusDosPath(file), 0, 0), STATUS_OK);
        screens[i] = tm->m().video->ScanOut().rgb;
        ExpectNothingHeld();
      }
      EXPECT_FALSE(screens[0].empty());
      EXPECT_TRUE(screens[0] == screens[1]);
    }
  }
}

}  // namespace
