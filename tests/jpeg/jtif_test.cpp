#include "jpeg/jtif.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "jpeg/setup.h"
#include "jpeg/stream.h"
#include "jpeg/stream_support.h"
#include "jpeg/vorn.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "support/test_machine.h"

using namespace jpegtest;

namespace {

std::string Le16s(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
std::string Le32s(uint32_t v) { return Le16s(uint16_t(v & 0xFFFF)) + Le16s(uint16_t(v >> 16)); }

struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};

// A JTIF file made in the test: the template's tags in order, the tables of
// the standard set as separate blocks, and tiles of filler data.
struct JtifLayout {
  uint16_t width = 64, height = 32, tileWidth = 32, tileHeight = 16;
  uint16_t photometric = 6, samples = 3;
  bool orientation = true;
  bool threeDcTables = false;
  std::vector<Entry> before;  // optional or foreign entries placed after tag 254
  std::vector<Entry> after;   // entries placed at the end
  int refBlackWhite = 0;      // copies of tag 532 at the end
};

std::string BuildJtif(const JtifLayout& s) {
  uint32_t tilesAcross = (s.width + s.tileWidth - 1) / s.tileWidth;
  uint32_t tiles = tilesAcross * ((s.height + s.tileHeight - 1) / s.tileHeight);
  size_t entries = 20 + (s.orientation ? 1 : 0) + s.before.size() + s.after.size() + s.refBlackWhite;
  uint32_t base = uint32_t(8 + 2 + 12 * entries + 4);
  std::string data;
  auto place = [&](const std::string& blob) {
    uint32_t at = base + uint32_t(data.size());
    data += blob;
    return at;
  };
  std::vector<uint32_t> q, dc, ac;
  for (int c = 0; c < s.samples; ++c) {
    uint8_t table[64];
    jpeg::ScaleQuantTable(c == 0 ? jpeg::kStdLuminanceQuant : jpeg::kStdChrominanceQuant, 50, table);
    q.push_back(place(std::string(reinterpret_cast<char*>(table), 64)));
    const uint8_t* d = c == 0 ? jpeg::kStdLuminanceDc : jpeg::kStdChrominanceDc;
    std::string dcBlob(reinterpret_cast<const char*>(d), jpeg::kDcTableBytes);
    if (s.threeDcTables && c == 2) dcBlob[1] = 2, dcBlob[2] = 4;  // a third distinct table
    dc.push_back(place(dcBlob));
    const uint8_t* a = c == 0 ? jpeg::kStdLuminanceAc : jpeg::kStdChrominanceAc;
    ac.push_back(place(std::string(reinterpret_cast<const char*>(a), jpeg::kAcTableBytes)));
  }
  auto array = [&](const std::vector<uint32_t>& v) {
    std::string b;
    for (uint32_t x : v) b += Le32s(x);
    return place(b);
  };
  uint32_t qPos = array(q), dcPos = array(dc), acPos = array(ac);
  uint32_t bitsPos = place(std::string(size_t(2 * s.samples), '\x08'));
  uint32_t xres = place(Le32s(72) + Le32s(1)), yres = place(Le32s(96) + Le32s(2));
  uint32_t refPos = place(Le32s(0) + Le32s(255) + Le32s(128) + Le32s(255) + Le32s(128) + Le32s(255));
  std::vector<uint32_t> offsets, counts;
  for (uint32_t t = 0; t < tiles; ++t) {
    offsets.push_back(place(std::string(20, char(0x40 + t))));
    counts.push_back(20);
  }
  uint32_t offPos = array(offsets), cntPos = array(counts);

  std::vector<Entry> dir = {{254, 4, 1, 0}};
  dir.insert(dir.end(), s.before.begin(), s.before.end());
  std::vector<Entry> rest = {
      {256, 4, 1, s.width},     {257, 4, 1, s.height},     {258, 3, s.samples, bitsPos}, {259, 4, 1, 6},
      {262, 3, 1, s.photometric}, {277, 3, 1, s.samples},  {282, 5, 1, xres},           {283, 5, 1, yres},
      {284, 3, 1, 1},           {296, 3, 1, 2},            {322, 3, 1, s.tileWidth},     {323, 3, 1, s.tileHeight},
      {324, 4, tiles, offPos},  {325, 4, tiles, cntPos},   {512, 3, 1, 0},               {515, 3, 1, 0},
      {519, 4, s.samples, qPos}, {520, 4, s.samples, dcPos}, {521, 4, s.samples, acPos},
  };
  dir.insert(dir.end(), rest.begin(), rest.end());
  if (s.orientation) dir.push_back({274, 3, 1, 1});
  dir.insert(dir.end(), s.after.begin(), s.after.end());
  for (int i = 0; i < s.refBlackWhite; ++i) dir.push_back({532, 4, 6, refPos});

  std::string out = std::string("II*\0", 4) + Le32s(8) + Le16s(uint16_t(dir.size()));
  for (const Entry& e : dir) out += Le16s(e.tag) + Le16s(e.type) + Le32s(e.count) + Le32s(e.value);
  out += Le32s(0);
  return out + data;
}

struct JtifFixture : ::testing::Test {
  TestMachine machine;
  jpeg::DecoderState st;
  jpeg::DecoderParams params = jpeg::kDecoderParamsTemplate;
  std::unique_ptr<MemoryStream> stream;
  size_t live = 0;

  void SetUp() override { live = platform::FarLiveBlocks(); }
  void TearDown() override {
    End();
    EXPECT_EQ(platform::FarLiveBlocks(), live);
  }
  void End() {
    jpeg::ReleaseDecoderTables(st);
    st.decoderPhase = jpeg::PHASE_IDLE;
  }
  StatusCode Run(const std::string& bytes, uint16_t maxFill = 65535) {
    End();
    stream = std::make_unique<MemoryStream>(bytes, maxFill);
    params = jpeg::kDecoderParamsTemplate;
    params.streamKind = jpeg::STREAM_JTIF;
    params.memoryBudget = 200000;
    params.streamReadProc = stream->Proc();
    return jpeg::SetUpDecoder(st, params);
  }
  // Reads the current tile to its end, as the entropy decoder does.
  void ConsumeTile() {
    const uint8_t* p = nullptr;
    uint16_t n = 0, ended = 0;
    do ASSERT_EQ(jpeg::FetchUnit(st, p, n, ended), 0);
    while (!ended);
  }
};

TEST_F(JtifFixture, DirectoryFillsFrameTablesAndTiles) {
  JtifLayout layout;
  ASSERT_EQ(Run(BuildJtif(layout)), 0);
  EXPECT_EQ(params.width, 64);
  EXPECT_EQ(params.height, 32);
  EXPECT_EQ(params.tileWidth, 32);
  EXPECT_EQ(params.tileCount, 4);
  EXPECT_EQ(params.densityUnits, 1);
  uint32_t xres[2];
  std::memcpy(xres, &params.xDensity, 8);
  EXPECT_EQ(xres[0], 72u);
  EXPECT_EQ(xres[1], 1u);
  EXPECT_EQ(st.topDownRows, 0);
  EXPECT_EQ(st.componentCount, 3);
  EXPECT_EQ(params.colourMode, 0);
  EXPECT_EQ(params.outputSpace, 0);
  // The luminance and the two chrominance tables: components 1 and 2 share one.
  EXPECT_EQ(params.dcTables[2], params.dcTables[1]);
  EXPECT_NE(params.dcTables[1], params.dcTables[0]);
  EXPECT_EQ(std::memcmp(params.acTables[0], jpeg::kStdLuminanceAc, jpeg::kAcTableBytes), 0);
  // The first tile is the current data unit.
  EXPECT_LE(st.source.unitLimit, 20u);
  EXPECT_EQ(st.tiles.next, 1);
  EXPECT_EQ(st.tiles.tilesLeft, 3);
}

TEST_F(JtifFixture, DirectoryRules) {
  struct Case {
    const char* what;
    void (*change)(JtifLayout&);
    StatusCode expected;
  } cases[] = {
      {"tag 529 present", [](JtifLayout& s) { s.before = {{529, 5, 3, 0}}; }, STATUS_BAD_FORMAT},
      {"foreign tags are passed over", [](JtifLayout& s) { s.before = {{273, 4, 1, 0}, {305, 2, 4, 0}}; }, 0},
      {"tag 528 must be 2", [](JtifLayout& s) { s.before = {{528, 3, 1, 1}}; }, STATUS_BAD_FORMAT},
      {"tag 530 factor 3", [](JtifLayout& s) { s.before = {{530, 3, 2, 3 | 1 << 16}}; }, STATUS_BAD_FORMAT},
      {"tag 530 with one value", [](JtifLayout& s) { s.before = {{530, 3, 1, 2}}; }, STATUS_BAD_FORMAT},
      {"tag 530 sampling 1x2 reaches the set-up", [](JtifLayout& s) { s.before = {{530, 3, 2, 1 | 2 << 16}}; }, STATUS_BAD_SAMPLING},
      {"three distinct DC tables", [](JtifLayout& s) { s.threeDcTables = true; }, STATUS_BAD_FORMAT},
      {"photometric 2", [](JtifLayout& s) { s.photometric = 2; }, STATUS_BAD_COLOUR_MODE},
      {"photometric 3", [](JtifLayout& s) { s.photometric = 3; }, STATUS_BAD_FORMAT},
      {"four samples", [](JtifLayout& s) { s.photometric = 5; s.samples = 4; }, STATUS_BAD_PIXEL_LAYOUT},
      {"two samples", [](JtifLayout& s) { s.samples = 2; }, STATUS_BAD_FORMAT},
      {"grey", [](JtifLayout& s) { s.photometric = 1; s.samples = 1; }, 0},
      {"no Orientation", [](JtifLayout& s) { s.orientation = false; }, 0},
      // A template tag out of turn is passed over; its value is not used.
      {"Orientation out of turn", [](JtifLayout& s) { s.before = {{274, 3, 1, 9}}; }, 0},
      // More pending blocks than the usual 21 are read too.
      {"30 copies of tag 532", [](JtifLayout& s) { s.refBlackWhite = 30; }, 0},
  };
  for (const Case& c : cases) {
    JtifLayout layout;
    c.change(layout);
    EXPECT_EQ(Run(BuildJtif(layout)), c.expected) << c.what;
  }

  JtifLayout grey;
  grey.photometric = 1, grey.samples = 1;
  ASSERT_EQ(Run(BuildJtif(grey)), 0);
  EXPECT_EQ(params.colourMode, 1);
  EXPECT_EQ(params.outputSpace, 1);
  EXPECT_EQ(st.componentCount, 1);
  EXPECT_EQ(st.mcuWidth, 16);  // no tag 530: the template's 2x1
  JtifLayout early;
  early.before = {{274, 3, 1, 3}};
  ASSERT_EQ(Run(BuildJtif(early)), 0);
  EXPECT_EQ(st.topDownRows, 0);
  JtifLayout late;
  late.orientation = false, late.after = {{274, 3, 1, 4}};
  ASSERT_EQ(Run(BuildJtif(late)), 0);
  EXPECT_EQ(st.topDownRows, 1);
}

TEST_F(JtifFixture, ASecondFileWithOtherTiles) {
  JtifLayout small, large;
  large.width = 200, large.height = 100;
  ASSERT_EQ(Run(BuildJtif(small)), 0);
  EXPECT_EQ(params.tileCount, 4);
  ASSERT_EQ(Run(BuildJtif(large)), 0);
  EXPECT_EQ(params.tileCount, 7 * 7);
  EXPECT_EQ(params.tileOffsets[48], st.tiles.offsets[48]);
}

TEST_F(JtifFixture, HeaderAndEntryErrors) {
  std::string good = BuildJtif({});
  std::string bigEndian = good;
  bigEndian[0] = bigEndian[1] = 'M';
  EXPECT_EQ(Run(bigEndian), STATUS_BAD_FORMAT);
  std::string moved = good;
  moved[4] = 20;
  EXPECT_EQ(Run(moved), STATUS_BAD_FORMAT);
  std::string few = good;
  few[8] = 19;
  EXPECT_EQ(Run(few), STATUS_BAD_FORMAT);
  // ImageWidth as SHORT; a count of 2 where 1 belongs; tile lists of different lengths.
  auto patched = [&](int entry, int offset, uint8_t v) {
    std::string s = good;
    s[10 + 12 * entry + offset] = char(v);
    return s;
  };
  EXPECT_EQ(Run(patched(1, 2, 3)), STATUS_BAD_FORMAT);
  EXPECT_EQ(Run(patched(1, 4, 2)), STATUS_BAD_FORMAT);
  EXPECT_EQ(Run(patched(14, 4, 3)), STATUS_BAD_FORMAT);
  // A width above 16 bits is refused rather than cut.
  EXPECT_EQ(Run(patched(1, 10, 1)), STATUS_BAD_FORMAT);
  // More tiles needed than recorded.
  EXPECT_EQ(Run(patched(11, 8, 16)), STATUS_BAD_FORMAT);
}

TEST_F(JtifFixture, StreamsCutAtEveryByteEndWithACodeAndFreeTheTiles) {
  JtifLayout layout;
  layout.refBlackWhite = 1;
  std::string good = BuildJtif(layout);
  size_t firstTile = good.find(std::string(20, '\x40'));
  ASSERT_NE(firstTile, std::string::npos);
  for (size_t cut = 0; cut < firstTile; ++cut) {
    StatusCode rc = Run(good.substr(0, cut), 64);
    EXPECT_TRUE(rc == STATUS_NO_INPUT || rc == STATUS_BAD_FORMAT) << cut << " " << rc;
    EXPECT_EQ(platform::FarLiveBlocks(), live) << cut;
  }
}

TEST_F(JtifFixture, ContiguousTilesAreReadWithoutRepositioning) {
  JtifLayout layout;
  layout.width = 128, layout.height = 64;
  ASSERT_EQ(Run(BuildJtif(layout)), 0);
  EXPECT_EQ(st.source.readAhead, 15u * 20);
  int absolute = stream->absoluteCalls;
  for (int t = 1; t < 16; ++t) {
    ConsumeTile();
    ASSERT_EQ(jpeg::NextTile(st), 0);
    EXPECT_EQ(st.source.unitLimit, 20u);
    EXPECT_EQ(jpeg::StreamPosition(st.source), params.tileOffsets[t]);
  }
  EXPECT_EQ(stream->absoluteCalls, absolute);
  ConsumeTile();
  EXPECT_EQ(jpeg::NextTile(st), STATUS_BAD_FORMAT);  // no tile beyond the last
}

TEST(JtifCorpus, FixturesParseOrAreRefusedWithTheirCode) {
  TestMachine machine;
  int files = 0;
  for (const ManifestRow& row : ReadManifest("MANIFEST.vorn_jtif.tsv")) {
    if (row.file.rfind("jtif/", 0) != 0) continue;
    SCOPED_TRACE(row.file);
    ++files;
    size_t live = platform::FarLiveBlocks();
    {
      CorpusSetUp s(machine, row.file);
      size_t code = row.note.find("expected StatusCode ");
      if (code != std::string::npos) {
        EXPECT_EQ(s.rc, std::stoi(row.note.substr(code + 20)));
        continue;
      }
      ASSERT_EQ(s.rc, 0);
      EXPECT_EQ(s.params.width, row.width);
      EXPECT_EQ(s.params.height, row.height);
      EXPECT_EQ(s.st.componentCount == 1 ? 8 : 24, row.bpp);
      // "[N tile(s) of WxH, MCU mwxmh]"
      size_t at = row.note.find('[');
      EXPECT_EQ(s.params.tileCount, std::stoi(row.note.substr(at + 1)));
      size_t mcu = row.note.find("MCU ", at);
      EXPECT_EQ(s.st.mcuWidth, std::stoi(row.note.substr(mcu + 4)));
      EXPECT_EQ(s.st.mcuHeight, std::stoi(row.note.substr(row.note.find('x', mcu) + 1)));
    }
    EXPECT_EQ(platform::FarLiveBlocks(), live);
  }
  EXPECT_EQ(files, 22);
}

TEST(JtifCorpus, TileCursorsAndTables) {
  TestMachine machine;
  CorpusSetUp shuffled(machine, "jtif/j03_tiles_shuffled_2x2.tif");
  ASSERT_EQ(shuffled.rc, 0);
  EXPECT_EQ(shuffled.st.topDownRows, 1);
  EXPECT_EQ(shuffled.st.source.readAhead, 0u);  // the second tile is stored elsewhere
  ASSERT_EQ(jpeg::NextTile(shuffled.st), 0);
  EXPECT_EQ(jpeg::StreamPosition(shuffled.st.source), shuffled.params.tileOffsets[1]);
  EXPECT_EQ(shuffled.st.source.unitLimit, shuffled.params.tileByteCounts[1]);

  CorpusSetUp three(machine, "jtif/j10_three_quant_tables.tif");
  ASSERT_EQ(three.rc, 0);
  EXPECT_NE(three.params.quantTables[1], three.params.quantTables[2]);
  EXPECT_NE(three.params.quantTables[0], three.params.quantTables[1]);

  CorpusSetUp restart(machine, "jtif/j08_restart_tiles.tif");
  EXPECT_EQ(restart.params.restartInterval, 3);
  CorpusSetUp grey(machine, "jtif/j07_grey_single_1x1_exact.tif");
  EXPECT_EQ(grey.params.colourMode, 1);
  EXPECT_EQ(grey.st.mcuWidth, 8);
  EXPECT_EQ(grey.st.bitsPerPixel, 8);
}

}  // namespace
