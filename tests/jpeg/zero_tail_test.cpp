// Pictures whose coded data ends long before their last block: the rest is
// decoded from zero bits, and must come out exactly as if those zero bits had
// been in the file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "display/vga/display_state.h"
#include "jpeg/decode_support.h"
#include "jpeg/stream_support.h"
#include "viewer/view_compressed.h"
#include "platform/memory.h"
#include "support/test_machine.h"
#include "viewer/loop.h"
#include "viewer/program.h"

namespace {

using jpegtest::Picture;
using namespace jpegtest;

// A DHT table with its values in the order given: the first value gets the
// all-zero code, the one a run of zero bits decodes to.
std::string Table(uint8_t classNumber, const std::vector<uint8_t>& counts, const std::vector<uint8_t>& values) {
  std::string t(1, char(classNumber));
  for (int i = 0; i < 16; ++i) t += char(i < int(counts.size()) ? counts[i] : 0);
  for (uint8_t v : values) t += char(v);
  return t;
}

struct TailCase {
  const char* name;
  std::vector<uint8_t> sampling;  // per component; one entry for grey
  uint8_t dcFirst;                // the DC size the zero code stands for
  uint8_t acFirst;                // the AC symbol it stands for
};

// SOI .. SOS, a few coded bytes, then `zeros` zero bytes and EOI.
std::string TailFile(const TailCase& c, uint16_t width, uint16_t height, size_t zeros) {
  std::vector<uint8_t> dc = {c.dcFirst};
  for (uint8_t v = 0; v < 12; ++v)
    if (v != c.dcFirst) dc.push_back(v);
  // AC: the chosen symbol first, then end of block, 16 zeros and short values.
  std::vector<uint8_t> ac = {c.acFirst};
  for (uint8_t v : {0x00, 0xF0, 0x01, 0x02, 0x03, 0x11, 0x12, 0x21, 0x31, 0x04})
    if (v != c.acFirst && ac.size() < 10) ac.push_back(v);
  const std::vector<uint8_t> quant(c.sampling.size(), 0);
  const std::vector<uint8_t> tables(c.sampling.size(), 0x00);
  std::string f = Soi() + Jfif16() + Dqt(0, 3) + Sof(width, height, c.sampling, quant) +
                  Segment(0xC4, Table(0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1}, dc) + Table(0x10, {0, 1, 2, 3, 4}, ac)) +
                  Sos(tables) + std::string("\x6B\x3A\x95\xC4\x2E\x81\x57", 7);
  return f + std::string(zeros, '\0') + "\xFF\xD9";
}

const TailCase kCases[] = {
    {"2x2 zero blocks", {0x22, 0x11, 0x11}, 0, 0x00},
    {"2x1 every coefficient -1, DC drifting", {0x21, 0x11, 0x11}, 3, 0x01},
    {"1x1 runs of two, DC drifting", {0x11, 0x11, 0x11}, 5, 0x21},
    {"4x1 sixteen zeros", {0x41, 0x11, 0x11}, 0, 0xF0},
    {"grey zero blocks", {0x11}, 0, 0x00},
    {"grey every coefficient -1", {0x11}, 2, 0x01},
};

TEST(ZeroTail, EndedDataDecodesLikeZeroBytesInEveryLayoutAndDepth) {
  auto tm = std::make_unique<TestMachine>("");
  tm->m().dos().MapDrive('E', tm->dir());
  const size_t blocks = platform::FarLiveBlocks();
  for (const TailCase& c : kCases) {
    tm->WriteFile("CUT.JPG", TailFile(c, 200, 96, 0));
    tm->WriteFile("ZEROS.JPG", TailFile(c, 200, 96, 300000));
    for (uint16_t bpp : {2, 3, 4}) {
      if (c.sampling.size() == 1 && bpp != 3) continue;
      Picture cut, zeros;
      DecodeOptions a, b;
      a.bytesPerPixel = b.bytesPerPixel = bpp;
      // Narrow bands too: repeated MCUs then meet band edges.
      a.budget = b.budget = bpp == 2 ? 0x30000 : 200 * 16 * 3;
      a.narrowBands = b.narrowBands = true;
      const StatusCode rcCut = DecodePicture("E:/CUT.JPG", Container::kJfif, cut, &a);
      const StatusCode rcZeros = DecodePicture("E:/ZEROS.JPG", Container::kJfif, zeros, &b);
      EXPECT_EQ(rcCut, rcZeros) << c.name << ", " << bpp << " bytes";
      ASSERT_EQ(cut.rgb.size(), size_t(200) * 96 * 3) << c.name;
      EXPECT_TRUE(cut.rgb == zeros.rgb) << c.name << ", " << bpp << " bytes";
    }
  }
  EXPECT_EQ(platform::FarLiveBlocks(), blocks);
}

// Straight into the screen, and reduced to a palette: the same screens.
TEST(ZeroTail, EndedDataShowsLikeZeroBytes) {
  for (const char* settings : {"", "hicolor=no"}) {
    for (const TailCase& c : {kCases[0], kCases[1], kCases[4]}) {
      std::vector<uint8_t> shown[2];
      for (int z = 0; z < 2; ++z) {
        TestMachine machine(settings);
        machine.WriteFile("P.JPG", TailFile(c, 640, 400, z ? 400000 : 0));
        DisplayState display;
        auto state = std::make_unique<jpeg::CompressedState>();
        ASSERT_EQ(viewer::ViewCompressedScreen(display, *state, "P.JPG", 0, 0), STATUS_OK) << c.name;
        shown[z] = machine.m().video->ScanOut().rgb;
      }
      EXPECT_TRUE(shown[0] == shown[1]) << c.name << " on [" << settings << "]";
    }
  }
}

// A file of a few hundred bytes claiming the largest picture: the viewer
// shows what fits and goes on (exit 18 after the last file) at memory speed.
TEST(ZeroTail, TinyFileClaimingTheLargestPictureIsViewedPromptly) {
  for (const TailCase& c : {kCases[0], kCases[1], kCases[5]}) {
    TestMachine machine("");
    const std::string file = TailFile(c, 32767, 32767, 0);
    ASSERT_LT(file.size(), 1000u);
    machine.WriteFile("HUGE.JPG", file);
    std::vector<std::string> args = {"TORVIS", "HUGE.JPG", "/T0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    Program program;
    EXPECT_EQ(ViewerMain(program, int(argv.size()), argv.data()), 18) << c.name;
    EXPECT_NE(machine.transcript().find("Viewing image file HUGE.JPG"), std::string::npos) << machine.transcript();
  }
}

}  // namespace
