/*
 * Runs the decoder's set-up step and checks what it leaves in the decoder state and in the
 * caller's parameter record. The fixture tests build small streams or frames in memory, pass them
 * through SetUpDecoder and compare sizes, table pointers or status codes; the corpus tests do the
 * same with real files and manifest rows. SetUpDecoder writes into the record it is given and
 * marks the state as set up, so a state must be released and put back to idle before it serves
 * again, and a record is refilled or copied afresh from the template. Several tests also compare
 * the count of live far-memory blocks before and after, which catches a path that keeps an
 * allocation.
 */
#include "jpeg/setup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "jpeg/stream_support.h"
#include "jpeg/vorn.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "support/corpus.h"
#include "support/test_machine.h"

using namespace jpegtest;

namespace {

// State, stream and parameters are shared by the runs within one test, so whatever one run leaves
// there is seen by the next unless the test clears it. TearDown calls End even when the last
// set-up failed or was never made, so releasing the tables has to work on a state that holds none.
struct SetUpFixture : ::testing::Test {
  TestMachine machine;
  jpeg::DecoderState st;
  std::unique_ptr<MemoryStream> stream;
  jpeg::DecoderParams params = jpeg::kDecoderParamsTemplate;

  void SetUp() override { params.memoryBudget = 200000; }
  void TearDown() override { End(); }
  // What the end of a decode does.
  void End() {
    jpeg::ReleaseDecoderTables(st);
    // SetUpDecoder answers STATUS_DECODER_BUSY while a set-up stands, so without this reset the
    // next Run on the same state would be refused.
    st.decoderPhase = jpeg::PHASE_IDLE;
  }

  void Feed(const std::string& bytes) {
    // The stream belongs to the fixture and not to this function, because its read callback goes
    // on being used after Feed returns. A second Feed destroys the previous stream, and the
    // callback is therefore replaced in the next line.
    stream = std::make_unique<MemoryStream>(bytes);
    params.streamReadProc = stream->Proc();
  }
  StatusCode Run(const std::string& bytes) {
    Feed(bytes);
    return jpeg::SetUpDecoder(st, params);
  }
  // A VORN-style record: the caller supplies frame and tables.
  void StandardFrame(uint16_t w = 64, uint16_t h = 48) {
    // Fills in just the kind, size and tables; sampling factors, region, tile size and budget keep
    // whatever the record already holds. A test that changed one of those must copy the template
    // back first.
    params.streamKind = jpeg::STREAM_VORN;
    params.width = w, params.height = h;
    const jpeg::TablePointers *q, *dc, *ac;
    jpeg::SelectStandardTables(0, q, dc, ac);
    for (int c = 0; c < 3; ++c) {
      // The standard set is told apart by address: a component whose entry is the luminance table
      // gets the scaled luminance copy, any other gets the chrominance copy. Storing the pointers
      // before the two arrays are filled is fine, as nothing reads through them until set-up runs.
      params.quantTables[c] = (*q)[c] == jpeg::kStdLuminanceQuant ? lum : chrom;
      params.dcTables[c] = (*dc)[c];
      params.acTables[c] = (*ac)[c];
    }
    jpeg::ScaleQuantTable(jpeg::kStdLuminanceQuant, 25, lum);
    jpeg::ScaleQuantTable(jpeg::kStdChrominanceQuant, 25, chrom);
  }
  uint8_t lum[64], chrom[64];
};

TEST_F(SetUpFixture, MarkerStreamCompletesTheCallersRecord) {
  // The right edge is deliberately far outside the picture: set-up has to bring it back to the
  // last column, 227 - 1 = 226. The bottom edge comes out the same way as 149 - 1 = 148.
  params.regionRight = 0xFFFF;
  ASSERT_EQ(Run(MinimalJfif(227, 149)), 0);
  EXPECT_EQ(st.decoderPhase, jpeg::PHASE_SET_UP);
  EXPECT_EQ(params.width, 227);
  EXPECT_EQ(params.height, 149);
  EXPECT_EQ(params.regionRight, 226);
  EXPECT_EQ(params.regionBottom, 148);
  // Two luma blocks side by side make the MCU 2 * 8 = 16 pixels wide and one block, 8 lines, high.
  EXPECT_EQ(st.mcuWidth, 16);
  EXPECT_EQ(st.mcuHeight, 8);
  EXPECT_EQ(st.bitsPerPixel, 24);
  EXPECT_EQ(st.bytesPerPixel, 3);
  EXPECT_EQ(st.patternRow, 0);
  EXPECT_EQ(st.maxBandMcus, 2047 * 16);
  EXPECT_EQ(st.blocksPerComponent[0], 2);
  // Untiled: the unit is the whole stream (less what the scan start fetched).
  EXPECT_GT(st.source.unitLimit, 0x0FFF0000u);
  // Components 1 and 2 have identical tables (slot 1 mirrors slot 0), and so
  // does component 0: all share one pointer.
  EXPECT_EQ(params.quantTables[1], params.quantTables[0]);
  EXPECT_EQ(params.dcTables[2], params.dcTables[0]);
  EXPECT_EQ(params.acTables[3], nullptr);
  EXPECT_EQ(st.entropySetup.dcTables[1], params.dcTables[0]);
  // The entropy stage counts a group in MCUs and the band stage in pixels; both have to describe
  // the same width.
  EXPECT_EQ(st.entropySetup.mcusPerGroup * st.mcuWidth, int(st.bands.bandGroupWidth));
  // A second set-up while this one stands is refused.
  jpeg::DecoderParams again = params;
  EXPECT_EQ(jpeg::SetUpDecoder(st, again), STATUS_DECODER_BUSY);
}

TEST_F(SetUpFixture, ParameterErrors) {
  struct Case {
    const char* what;
    void (*change)(jpeg::DecoderParams&);
    StatusCode expected;
  } cases[] = {
      {"no read callback", [](jpeg::DecoderParams& p) { p.streamReadProc = {}; }, STATUS_NO_READ_PROC},
      {"stream kind 3", [](jpeg::DecoderParams& p) { p.streamKind = 3; }, STATUS_BAD_FORMAT},
      {"colour mode 4", [](jpeg::DecoderParams& p) { p.colourMode = 4; }, STATUS_BAD_COLOUR_MODE},
      {"colour mode 2", [](jpeg::DecoderParams& p) { p.colourMode = 2; }, STATUS_BAD_COLOUR_MODE},
      {"factor 3", [](jpeg::DecoderParams& p) { p.hSampling[0] = 3; }, STATUS_BAD_SAMPLING},
      {"2x1, 2x1, 1x1",
       [](jpeg::DecoderParams& p) { p.hSampling[0] = 2, p.hSampling[1] = 2; }, STATUS_BAD_SAMPLING},
      {"no component with both largest factors",
       [](jpeg::DecoderParams& p) { p.hSampling[0] = 2, p.vSampling[1] = 2; }, STATUS_BAD_SAMPLING},
      {"more than 10 blocks",
       [](jpeg::DecoderParams& p) { p.hSampling[0] = 4, p.vSampling[0] = 2, p.hSampling[1] = 2; }, STATUS_BAD_SAMPLING},
      {"1x2 pattern", [](jpeg::DecoderParams& p) { p.hSampling[0] = 1, p.vSampling[0] = 2; }, STATUS_BAD_SAMPLING},
      {"output space 3", [](jpeg::DecoderParams& p) { p.outputSpace = 3; }, STATUS_BAD_OUTPUT_SPACE},
      {"output space 2", [](jpeg::DecoderParams& p) { p.outputSpace = 2; }, STATUS_BAD_PIXEL_LAYOUT},
      {"zero bits", [](jpeg::DecoderParams& p) { p.channelBits[0] = p.channelBits[1] = p.channelBits[2] = 0; },
       STATUS_BAD_PIXEL_LAYOUT},
      {"6-6-6 layout", [](jpeg::DecoderParams& p) { p.channelBits[0] = p.channelBits[1] = p.channelBits[2] = 6; },
       STATUS_BAD_PIXEL_LAYOUT},
      {"no quantisation table", [](jpeg::DecoderParams& p) { p.quantTables[2] = nullptr; }, STATUS_BAD_QUANT_TABLE},
      {"no DC table", [](jpeg::DecoderParams& p) { p.dcTables[1] = nullptr; }, STATUS_BAD_DC_TABLE},
      {"no AC table", [](jpeg::DecoderParams& p) { p.acTables[0] = nullptr; }, STATUS_BAD_AC_TABLE},
      {"zero width", [](jpeg::DecoderParams& p) { p.width = 0; }, STATUS_ZERO_SIZE},
      {"tile not an MCU multiple", [](jpeg::DecoderParams& p) { p.tileWidth = 24; }, STATUS_BAD_TILE_SIZE},
      {"budget below an MCU", [](jpeg::DecoderParams& p) { p.memoryBudget = 100; }, STATUS_BAND_TOO_SMALL},
      {"region left at the width", [](jpeg::DecoderParams& p) { p.regionLeft = 64; }, STATUS_BAD_REGION},
      {"region top at the height", [](jpeg::DecoderParams& p) { p.regionTop = 48; }, STATUS_BAD_REGION},
      {"region left inside", [](jpeg::DecoderParams& p) { p.regionLeft = 63, p.regionTop = 47; }, 0},
  };
  for (const Case& c : cases) {
    StandardFrame();
    Feed(ScanData());
    // The change comes after Feed and StandardFrame, since either would overwrite it; the case
    // without a read callback depends on this.
    c.change(params);
    // Copied after the change, so the comparisons below show what the set-up itself altered and
    // not what the case did.
    jpeg::DecoderParams before = params;
    EXPECT_EQ(jpeg::SetUpDecoder(st, params), c.expected) << c.what;
    if (c.expected != 0) {
      EXPECT_EQ(st.decoderPhase, jpeg::PHASE_IDLE) << c.what;
      // The caller's record is left as it was.
      EXPECT_EQ(params.regionRight, before.regionRight) << c.what;
      EXPECT_EQ(params.bandWidth, before.bandWidth) << c.what;
      EXPECT_EQ(params.dcTables[2], before.dcTables[2]) << c.what;
    }
    st.decoderPhase = jpeg::PHASE_IDLE;
    End();
    // StandardFrame does not restore sampling, region or pixel layout, so without the template the
    // damage of one case would carry over into the next.
    params = jpeg::kDecoderParamsTemplate;
    params.memoryBudget = 200000;
  }
}

TEST_F(SetUpFixture, RegionMustStartOnAByteOfTheOutputRow) {
  StandardFrame();
  // 5-5-5 with a pad bit: 16 bits, every column is on a byte.
  params.channelBits[0] = params.channelBits[1] = params.channelBits[2] = 5;
  params.channelPad[2] = 1;
  // At 16 bits a pixel, column 3 starts at bit 3 * 16 = 48, which is byte 6 of the row, so this
  // odd left edge is allowed.
  params.regionLeft = 3;
  EXPECT_EQ(Run(ScanData()), 0);
}

TEST_F(SetUpFixture, HuffmanTableChecksAndMerging) {
  // A table with a single code is valid; one with none, or too many values, is not.
  uint8_t oneCode[28] = {1};
  uint8_t noCode[28] = {};
  // The first 16 bytes of a table count its codes by length. Here lengths 15 and 16 claim 100
  // codes each, 200 in all, more than the 178 - 16 = 162 values an AC table has room for.
  uint8_t tooMany[178] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 100};
  StandardFrame();
  params.dcTables[0] = oneCode;
  params.acTables[0] = oneCode;
  EXPECT_EQ(Run(ScanData()), 0);
  // Needed after a run that succeeds; the failing runs below leave the state idle, so they follow
  // each other without it.
  End();
  StandardFrame();
  params.dcTables[1] = noCode;
  EXPECT_EQ(Run(ScanData()), STATUS_BAD_DC_TABLE);
  StandardFrame();
  params.acTables[2] = tooMany;
  EXPECT_EQ(Run(ScanData()), STATUS_BAD_AC_TABLE);
  StandardFrame();
  uint8_t zeroQuant[64] = {};
  params.quantTables[1] = zeroQuant;
  EXPECT_EQ(Run(ScanData()), STATUS_BAD_QUANT_TABLE);
  // Three distinct DC or AC tables are too many; copies of one table are one.
  uint8_t dcCopy[28];
  // Components 1 and 2 both use the chrominance DC table. The copy has the same bytes at another
  // address, so getting the original pointer back proves that tables are merged by content.
  std::memcpy(dcCopy, jpeg::kStdChrominanceDc, 28);
  StandardFrame();
  params.dcTables[2] = dcCopy;
  ASSERT_EQ(Run(ScanData()), 0);
  EXPECT_EQ(params.dcTables[2], jpeg::kStdChrominanceDc);
  End();
  StandardFrame();
  // With component 0 on the luminance table and component 1 on the chrominance table, this makes a
  // third distinct one.
  params.dcTables[2] = oneCode;
  EXPECT_EQ(Run(ScanData()), STATUS_TOO_MANY_DC_TABLES);
  StandardFrame();
  params.acTables[2] = oneCode;
  EXPECT_EQ(Run(ScanData()), STATUS_TOO_MANY_AC_TABLES);
}

// One component has one quantisation, one DC and one AC table, and the entries for the absent
// components must come back null instead of being reported as missing.
TEST_F(SetUpFixture, GreyFrameNeedsOnlyItsOwnTables) {
  std::string grey = Soi() + Jfif16() + Dqt(0) + Sof(40, 30, {0x11}, {0}) +
                     Segment(0xC4, HuffmanTable(0x00, {0, 1}) + HuffmanTable(0x10, {0, 1})) + Sos({0x00}) + ScanData();
  ASSERT_EQ(Run(grey), 0);
  EXPECT_EQ(st.componentCount, 1);
  EXPECT_EQ(st.mcuWidth, 8);
  EXPECT_EQ(params.quantTables[1], nullptr);
  EXPECT_EQ(params.dcTables[2], nullptr);
}

// A scan with a single component is not interleaved, so its MCU is one 8 x 8 block whatever the
// frame header says. Set-up therefore rewrites the factors to 1 x 1: a header byte of 0x42, four
// across and two down, still ends with hSampling and vSampling at 1.
TEST_F(SetUpFixture, GreyMarkerFramesCodeOneBlockPerMcuWhateverTheirFactors) {
  struct Case {
    uint8_t sampling;
    StatusCode rc;
  } cases[] = {{0x11, 0}, {0x21, 0}, {0x12, 0}, {0x22, 0}, {0x41, 0}, {0x14, 0}, {0x42, 0}, {0x44, 0},
               // Factors the decoder never takes stay refused.
               {0x31, STATUS_BAD_SAMPLING}, {0x13, STATUS_BAD_SAMPLING}, {0x01, STATUS_BAD_SAMPLING},
               {0x80, STATUS_BAD_SAMPLING}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.sampling));
    End();
    params = jpeg::kDecoderParamsTemplate;
    params.memoryBudget = 200000;
    std::string grey = Soi() + Jfif16() + Dqt(0) + Sof(40, 30, {c.sampling}, {0}) +
                       Segment(0xC4, HuffmanTable(0x00, {0, 1}) + HuffmanTable(0x10, {0, 1})) + Sos({0x00}) +
                       ScanData();
    ASSERT_EQ(Run(grey), c.rc);
    if (c.rc) continue;
    EXPECT_EQ(st.mcuWidth, 8);
    EXPECT_EQ(st.mcuHeight, 8);
    EXPECT_EQ(st.core.blocksPerComponent[0], 1);
    EXPECT_EQ(params.hSampling[0], 1);
    EXPECT_EQ(params.vSampling[0], 1);
  }
}

// The opposite rule to marker streams: here the factors supplied by the caller shape the MCU even
// with one component, so 2 x 2 gives 16 x 16 pixels and four blocks.
TEST_F(SetUpFixture, GreyVornFramesKeepTheBlocksOfTheirFactorsInEachMcu) {
  struct Case {
    uint16_t h, v, mcuWidth, mcuHeight, blocks;
  } cases[] = {{1, 1, 8, 8, 1}, {2, 1, 16, 8, 2}, {2, 2, 16, 16, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + "x" + std::to_string(c.v));
    End();
    params = jpeg::kDecoderParamsTemplate;
    params.memoryBudget = 200000;
    StandardFrame();
    // This kind of stream brings no frame header, so the component count is given through the
    // state, and it has to be there before the set-up runs.
    st.componentCount = 1;
    params.hSampling[0] = c.h, params.vSampling[0] = c.v;
    ASSERT_EQ(Run(ScanData()), 0);
    EXPECT_EQ(st.mcuWidth, c.mcuWidth);
    EXPECT_EQ(st.mcuHeight, c.mcuHeight);
    EXPECT_EQ(st.core.blocksPerComponent[0], c.blocks);
    EXPECT_EQ(params.hSampling[0], c.h);
  }
}

TEST_F(SetUpFixture, NothingStaysAllocatedOnAnyPath) {
  size_t live = platform::FarLiveBlocks();
  StandardFrame();
  ASSERT_EQ(Run(ScanData()), 0);
  End();
  EXPECT_EQ(platform::FarLiveBlocks(), live);
  // StandardFrame left the record set to the VORN kind with its own tables; the marker stream
  // needs the template's settings.
  params = jpeg::kDecoderParamsTemplate;
  params.memoryBudget = 200000;
  ASSERT_EQ(Run(MinimalJfif()), 0);
  End();
  EXPECT_EQ(platform::FarLiveBlocks(), live);
  // No End follows this failed run: a set-up that gives up has to free what it had allocated by
  // itself.
  EXPECT_EQ(Run(MinimalJfif().substr(0, 100)), STATUS_NO_INPUT);
  EXPECT_EQ(platform::FarLiveBlocks(), live);
}

// Every JFIF file of the corpus is set up with its frame size, or refused with
// the code its row names.
TEST(SetUpCorpus, JpegRows) {
  TestMachine machine;
  // Code 0 marks files that must be set up although their manifest row alone would not say so; the
  // other entries name the exact refusal.
  const std::map<std::string, StatusCode> refused = {
      {"jpeg/gen-s1x2.jpg", STATUS_BAD_SAMPLING},           {"jpeg/ljt-testimgari.jpg", STATUS_UNSUPPORTED_PROCESS},
      {"jpeg/ljt-monkey12.jpg", STATUS_UNSUPPORTED_PROCESS}, {"jpeg/pil-hopper_16bit_qtables.jpg", STATUS_BAD_FORMAT},
      {"jpeg/prog-arithmetic.jpg", STATUS_UNSUPPORTED_PROCESS},  {"jpeg/prog-arithmetic-100-com.jpg", STATUS_UNSUPPORTED_PROCESS},
      {"jpeg/lay-arithmetic.jpg", STATUS_UNSUPPORTED_PROCESS}, {"jpeg/gen-truncated.jpg", 0},                        {"jpeg/gen-junk998.jpg", 0},
  };
  int files = 0;
  for (const std::string manifest : {"MANIFEST.tsv", "MANIFEST.vorn_jtif.tsv"}) {
    for (const ManifestRow& row : ReadManifest(manifest)) {
      if (row.file.rfind("jpeg/", 0) != 0) continue;
      // Rows of this sort are passed over here unless the map above gives them an expected code.
      if (PlaneFrameRow(row) && !refused.count(row.file)) continue;
      SCOPED_TRACE(row.file);
      ++files;
      size_t live = platform::FarLiveBlocks();
      {
        // The inner scope destroys the set-up and its stream before the block and file counts are
        // read below; without it they would still be counted as live.
        CorpusSetUp s(machine, row.file);
        if ((row.compare == "psnr" && !PlaneFrameRow(row)) || (refused.count(row.file) && refused.at(row.file) == 0)) {
          ASSERT_EQ(s.rc, 0);
          int w = 0, h = 0;
          ASSERT_TRUE(PngSize(CorpusPath(row.reference), w, h));
          EXPECT_EQ(s.params.width, w);
          EXPECT_EQ(s.params.height, h);
          EXPECT_EQ(s.params.regionRight, w - 1);
          EXPECT_EQ(s.params.bandWidth, w);  // a budget of 400000 holds a full-width band
        } else {
          ASSERT_TRUE(refused.count(row.file)) << "a refused file this test does not know";
          EXPECT_EQ(s.rc, refused.at(row.file));
        }
      }
      EXPECT_EQ(platform::FarLiveBlocks(), live);
      EXPECT_EQ(platform::OpenFileCount(), 0u);
    }
  }
  // Guards against a manifest that is missing or no longer matches the path filter, when the loops
  // would check nothing and still pass.
  EXPECT_GE(files, 40);
}

// The system's own one-component JTIF tiles keep the MCU of their factors.
TEST(SetUpCorpus, GreyJtifKeepsItsMcu) {
  TestMachine machine;
  struct Case {
    const char* file;
    uint16_t mcuWidth, blocks;
  } cases[] = {{"jtif/j06_grey_tiles.tif", 16, 2}, {"jtif/j07_grey_single_1x1_exact.tif", 8, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CorpusSetUp s(machine, c.file);
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(s.st.componentCount, 1);
    EXPECT_EQ(s.st.mcuWidth, c.mcuWidth);
    EXPECT_EQ(s.st.mcuHeight, 8);
    EXPECT_EQ(s.st.core.blocksPerComponent[0], c.blocks);
  }
}

TEST(SetUpCorpus, JfifDetails) {
  TestMachine machine;
  struct Case {
    const char* file;
    uint16_t h0, v0, restart, components;
  } cases[] = {
      {"jpeg/gen-s2x2.jpg", 2, 2, 0, 3},       {"jpeg/gen-s1x1.jpg", 1, 1, 0, 3},
      {"jpeg/gen-s4x1.jpg", 4, 1, 0, 3},       {"jpeg/gen-grey.jpg", 1, 1, 0, 1},
      {"jpeg/gen-restart-1row.jpg", 2, 2, 15, 3},
  };
  for (const Case& c : cases) {
    CorpusSetUp s(machine, c.file);
    ASSERT_EQ(s.rc, 0) << c.file;
    EXPECT_EQ(s.params.hSampling[0], c.h0) << c.file;
    EXPECT_EQ(s.params.vSampling[0], c.v0) << c.file;
    EXPECT_EQ(s.params.restartInterval, c.restart) << c.file;
    EXPECT_EQ(s.st.componentCount, c.components) << c.file;
  }
  // A 1.01 APP0 with a thumbnail inside is read: its densities come back.
  CorpusSetUp t(machine, "jpeg/app0thumb/t03_thumb_inside.jpg");
  ASSERT_EQ(t.rc, 0);
  EXPECT_EQ(t.st.jfifSeen, 1);
  // Thumbnails after a short APP0 are stepped over with the first fill limited.
  for (const char* f : {"jpeg/app0thumb/t01_thumb_outside_48.jpg", "jpeg/app0thumb/t02_thumb_outside_16.jpg"}) {
    CorpusSetUp s(machine, f);
    EXPECT_EQ(s.stream.fillLimit, 20) << f;
    EXPECT_EQ(s.rc, 0) << f;
    EXPECT_EQ(s.params.width, 227) << f;
  }
}

TEST(SetUpCorpus, BudgetDecidesTheBand) {
  TestMachine machine;
  // 641 x 479 at 3 bytes: 1923 bytes a row.
  CorpusSetUp whole(machine, "jpeg/gen-641x479.jpg", 641 * 3 * 479);
  ASSERT_EQ(whole.rc, 0);
  EXPECT_EQ(whole.st.bands.bandMode, 3);
  EXPECT_EQ(whole.params.bandHeight, 479);
  // 2x2 sampling: MCU rows of 16 lines, 30768 bytes.
  CorpusSetUp rows(machine, "jpeg/gen-641x479.jpg", 100000);
  // 100000 / 30768 leaves room for three whole MCU rows, hence a band of 3 * 16 = 48 lines.
  ASSERT_EQ(rows.rc, 0);
  EXPECT_EQ(rows.st.bands.bandMode, 1);
  EXPECT_EQ(rows.params.bandHeight, 48);
  // This budget is below the 30768 bytes of one full-width MCU row, so the band has to become
  // narrower than the picture.
  CorpusSetUp strip(machine, "jpeg/gen-641x479.jpg", 20000);
  ASSERT_EQ(strip.rc, 0);
  EXPECT_EQ(strip.st.bands.bandMode, 0);
  EXPECT_LT(strip.params.bandWidth, 641);  // the driver refuses such a band
}

}  // namespace

namespace {

// Where a file's headers end: the byte after the SOS segment of a marker
// stream, or the first tile of a JTIF file (the smallest tile position).
size_t HeaderEnd(const std::string& bytes, bool jtif) {
  // For JTIF the first 4096 bytes are taken, or the whole file if it is shorter.
  if (jtif) return bytes.size() < 4096 ? bytes.size() : 4096;
  size_t sos = bytes.find("\xFF\xDA");
  // With three components the SOS segment is 2 marker bytes and a length of 6 + 2 * 3 = 12,
  // together 14.
  return sos == std::string::npos ? bytes.size() : sos + 14;
}

bool DecoderCode(StatusCode rc) {
  // Zero belongs to the set because a damaged byte may leave a header that can still be set up.
  static const StatusCode known[] = {0,   STATUS_NO_MEMORY, STATUS_BAD_FORMAT, -34, -38, -40, -41, -44, -45,
                                     -46, -48,              -49,               -50, -51, -54, -55, -56, -62, -63};
  for (StatusCode k : known)
    if (rc == k) return true;
  return false;
}

}  // namespace

// Each corpus file of the family, cut at every byte of its headers and with
// each header byte damaged in turn, ends with one of the decoder's codes and
// leaves nothing allocated.
TEST(SetUpCorpus, CutAndDamagedHeaders) {
  TestMachine machine;
  size_t live = platform::FarLiveBlocks();
  for (const std::string manifest : {"MANIFEST.tsv", "MANIFEST.vorn_jtif.tsv"}) {
    for (const ManifestRow& row : ReadManifest(manifest)) {
      bool jtif = row.file.rfind("jtif/", 0) == 0;
      if (row.file.rfind("jpeg/", 0) != 0 && !jtif) continue;
      std::string bytes;
      if (!ReadCorpusFile(row.file, bytes)) continue;
      if (!jtif) {
        size_t soi = bytes.find("\xFF\xD8\xFF");
        if (soi == std::string::npos || soi >= 999) continue;
        // Bytes ahead of the first SOI are dropped, so that positions count from the marker and
        // the cuts fall on header bytes.
        bytes = bytes.substr(soi);
      }
      size_t end = HeaderEnd(bytes, jtif);
      size_t step = end > 2000 ? 7 : 1;  // long Exif headers: every 7th byte
      for (size_t at = 0; at <= end; at += step) {
        for (int damaged = 0; damaged < 2; ++damaged) {
          std::string s = damaged ? bytes : bytes.substr(0, at);
          // XOR with a value other than zero is sure to change the byte, for example 0xFF into
          // 0xA5. At the position just past the end there is nothing to change and the file goes
          // through whole.
          if (damaged && at < s.size()) s[at] = char(s[at] ^ 0x5A);
          MemoryStream m(s, 509);
          jpeg::DecoderState st;
          jpeg::DecoderParams p = jpeg::kDecoderParamsTemplate;
          p.streamKind = jtif ? jpeg::STREAM_JTIF : jpeg::STREAM_MARKERS;
          p.memoryBudget = 400000;
          p.streamReadProc = m.Proc();
          StatusCode rc = jpeg::SetUpDecoder(st, p);
          EXPECT_TRUE(DecoderCode(rc)) << row.file << " at " << at << (damaged ? " damaged" : " cut") << ": " << rc;
          // Called for refused files too, so the block count must return to its starting value
          // whatever the result was.
          jpeg::ReleaseDecoderTables(st);
          ASSERT_EQ(platform::FarLiveBlocks(), live) << row.file << " at " << at;
        }
      }
    }
  }
}
