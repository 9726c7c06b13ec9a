#include <algorithm>
#include "jpeg/markers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "jpeg/stream.h"
#include "jpeg/stream_support.h"
#include "platform/files.h"
#include "support/test_machine.h"

using namespace jpegtest;

namespace {

struct MarkerFixture : ::testing::Test {
  TestMachine machine;
  jpeg::DecoderState st;
  std::unique_ptr<MemoryStream> stream;

  StatusCode Parse(const std::string& bytes, uint16_t maxFill = 65535) {
    stream = std::make_unique<MemoryStream>(bytes, maxFill);
    st.work.streamReadProc = stream->Proc();
    for (int i = 0; i < 4; ++i) st.work.quantTables[i] = st.quantStore[i];
    for (int i = 0; i < 2; ++i) st.work.dcTables[i] = st.dcStore[i], st.work.acTables[i] = st.acStore[i];
    jpeg::ResetStreamSource(st.source);
    return jpeg::ParseMarkers(st);
  }
  // What follows SOI in MinimalJfif, with `extra` segments before SOF0.
  static std::string WithSegments(const std::string& extra) {
    std::string s = MinimalJfif();
    size_t sof = s.find("\xFF\xC0");
    return s.substr(0, sof) + extra + s.substr(sof);
  }
  static std::string BeforeScan(const std::string& extra) {
    std::string s = MinimalJfif();
    size_t sos = s.find("\xFF\xDA");
    return s.substr(0, sos) + extra + s.substr(sos);
  }
};

TEST_F(MarkerFixture, MinimalStreamFillsFrameTablesAndSelectors) {
  ASSERT_EQ(Parse(MinimalJfif(227, 149)), 0);
  EXPECT_EQ(st.work.width, 227);
  EXPECT_EQ(st.work.height, 149);
  EXPECT_EQ(st.componentCount, 3);
  EXPECT_EQ(st.work.hSampling[0], 2);
  EXPECT_EQ(st.work.vSampling[0], 1);
  EXPECT_EQ(st.noHorizontalSubsampling, 0);
  EXPECT_EQ(st.work.quantTables[0], st.quantStore[0]);
  EXPECT_EQ(st.work.quantTables[1], st.quantStore[1]);
  EXPECT_EQ(st.work.dcTables[2], st.dcStore[1]);
  EXPECT_EQ(st.work.acTables[2], st.acStore[1]);
  // The one DQT table was copied into slot 1, and the DHT tables mirrored.
  EXPECT_EQ(std::memcmp(st.quantStore[0], st.quantStore[1], 64), 0);
  EXPECT_EQ(std::memcmp(st.dcStore[0], st.dcStore[1], 28), 0);
  EXPECT_EQ(std::memcmp(st.acStore[0], st.acStore[1], 16 + 6), 0);
  // With 16 bytes per fill the same stream parses the same.
  ASSERT_EQ(Parse(MinimalJfif(227, 149), 16), 0);
  EXPECT_EQ(st.work.width, 227);
}

TEST_F(MarkerFixture, EveryUnsupportedMarkerIsRefused) {
  // Frames of processes the engine does not take (lossless, hierarchical,
  // arithmetic coding) have a code of their own; the rest is a bad stream.
  std::vector<int> process = {0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xDE, 0xDF};
  std::vector<int> refused = {0xC1, 0xC2, 0xC8, 0xFF};  // C1, C2: a frame header too short
  for (int c = 0xD0; c <= 0xD7; ++c) refused.push_back(c);
  for (int c = 0xF0; c <= 0xFD; ++c) refused.push_back(c);
  for (int code : process) refused.push_back(code);
  for (int code : refused) {
    std::string s = Soi() + Jfif16() + std::string{'\xFF', char(code)} + Be16(4) + "\0\0" + MinimalJfif().substr(2);
    const bool other = std::find(process.begin(), process.end(), code) != process.end();
    EXPECT_EQ(Parse(s), other ? STATUS_UNSUPPORTED_PROCESS : STATUS_BAD_FORMAT) << std::hex << code;
  }
  // A byte other than FF where a marker belongs.
  EXPECT_EQ(Parse(Soi() + Jfif16() + "\x00\xDB" + MinimalJfif().substr(22)), STATUS_BAD_FORMAT);
}

TEST_F(MarkerFixture, StreamStart) {
  std::string body = MinimalJfif().substr(2);  // from APP0 on
  EXPECT_EQ(Parse(Segment(0xFE, "hello") + body), 0);  // a comment may start the stream
  EXPECT_EQ(st.notJfifStart, 1);
  EXPECT_EQ(Parse(Soi() + body), 0);
  EXPECT_EQ(st.notJfifStart, 0);
  EXPECT_EQ(Parse(Soi() + Segment(0xE1, "Exif") + body), 0);
  EXPECT_EQ(st.notJfifStart, 1);
  EXPECT_EQ(Parse("\xFF\xD9" + body), STATUS_BAD_FORMAT);
  EXPECT_EQ(Parse("\x00\xD8" + body), STATUS_BAD_FORMAT);
  EXPECT_EQ(Parse(""), STATUS_NO_INPUT);
  // EOI before any scan ends parsing with success.
  EXPECT_EQ(Parse(Soi() + Jfif16() + "\xFF\xD9"), 0);
}

TEST_F(MarkerFixture, FrameAndScanHeaderLimits) {
  struct Case {
    const char* what;
    std::string frameAndScan;
    StatusCode expected;
  } cases[] = {
      {"two components", Sof(8, 8, {0x11, 0x11}, {0, 0}) + Sos({0, 0}), STATUS_BAD_FORMAT},
      {"frame longer than 17", Segment(0xC0, std::string(18, '\x01')), STATUS_BAD_FORMAT},
      {"frame shorter than its component list", Segment(0xC0, std::string("\x08\0\x08\0\x08\x03\x01\x11", 8)),
       STATUS_BAD_FORMAT},
      {"length below 2", std::string("\xFF\xC0\x00\x01", 4), STATUS_BAD_FORMAT},
      {"scan longer than 12", Sof(8, 8, {0x11}, {0}) + Segment(0xDA, std::string(13, '\x01')), STATUS_BAD_FORMAT},
      {"one component, scan lists three", Sof(8, 8, {0x11}, {0}) + Sos({0, 0, 0}), STATUS_BAD_FORMAT},
      {"one component, one in the scan", Sof(8, 8, {0x11}, {0}) + Sos({0}), 0},
  };
  std::string tables = Dqt(0) + Segment(0xC4, HuffmanTable(0x00, {0, 1}) + HuffmanTable(0x10, {0, 1}));
  for (const Case& c : cases)
    EXPECT_EQ(Parse(Soi() + Jfif16() + tables + c.frameAndScan + ScanData()), c.expected) << c.what;
}

TEST_F(MarkerFixture, HuffmanTablesBeyondTheirStorageAreRefusedBeforeStoring) {
  ASSERT_EQ(Parse(MinimalJfif()), 0);
  uint8_t dcBefore[2][28], acBefore[2][178];
  std::memcpy(dcBefore, st.dcStore, sizeof dcBefore);
  std::memcpy(acBefore, st.acStore, sizeof acBefore);
  struct Case {
    const char* what;
    std::string table;
    StatusCode expected;
  } cases[] = {
      {"DC with 13 values", HuffmanTable(0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 1}), STATUS_BAD_DC_TABLE},
      {"AC with 163 values", HuffmanTable(0x11, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 126}), STATUS_BAD_AC_TABLE},
      {"counts summing past 256", HuffmanTable(0x10, std::vector<uint8_t>(16, 255)).substr(0, 17), STATUS_BAD_AC_TABLE},
      {"class 2", HuffmanTable(0x20, {0, 1}), STATUS_BAD_FORMAT},
      {"DC table 2", HuffmanTable(0x02, {0, 1}), STATUS_BAD_FORMAT},
      {"values past the segment", HuffmanTable(0x01, {0, 3}).substr(0, 18), STATUS_BAD_FORMAT},
      {"counts cut short", std::string("\x01\x00\x01", 3), STATUS_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(WithSegments(Segment(0xC4, c.table))), c.expected) << c.what;
    EXPECT_EQ(std::memcmp(dcBefore, st.dcStore, sizeof dcBefore), 0) << c.what;
    EXPECT_EQ(std::memcmp(acBefore, st.acStore, sizeof acBefore), 0) << c.what;
  }
  EXPECT_EQ(Parse(WithSegments(Segment(0xC4, std::string(417, '\0')))), STATUS_BAD_FORMAT);
}

TEST_F(MarkerFixture, HuffmanSlotOneKeepsItsOwnTable) {
  // DC 0 mirrors into slot 1; a later DC 1 table replaces only slot 1.
  std::string dc1 = Segment(0xC4, HuffmanTable(0x01, {0, 3}) + HuffmanTable(0x11, {1, 1}));
  ASSERT_EQ(Parse(BeforeScan(dc1)), 0);
  EXPECT_EQ(st.dcStore[1][1], 3);
  EXPECT_EQ(st.dcStore[0][1], 1);
  EXPECT_EQ(st.acStore[1][0], 1);
}

TEST_F(MarkerFixture, QuantisationTables) {
  // A lone table 0 also fills table 1; a later table 1 replaces it.
  ASSERT_EQ(Parse(WithSegments(Dqt(0, 7))), 0);
  EXPECT_EQ(st.quantStore[1][63], 7);
  ASSERT_EQ(Parse(WithSegments(Dqt(0, 7) + Dqt(1, 9))), 0);
  EXPECT_EQ(st.quantStore[0][0], 7);
  EXPECT_EQ(st.quantStore[1][0], 9);
  // Tables 0 and 2 in one segment leave table 1 alone.
  ASSERT_EQ(Parse(WithSegments(Dqt(1, 5) + Segment(0xDB, '\x00' + std::string(64, 3) + '\x02' + std::string(64, 4)))), 0);
  EXPECT_EQ(st.quantStore[1][0], 5);
  EXPECT_EQ(st.quantStore[2][0], 4);
  // Refused: 16-bit entries, a length not a multiple of 65, a fifth slot (nothing stored).
  EXPECT_EQ(Parse(WithSegments(Segment(0xDB, '\x10' + std::string(64, 1)))), STATUS_BAD_FORMAT);
  EXPECT_EQ(Parse(WithSegments(Segment(0xDB, '\x00' + std::string(63, 1)))), STATUS_BAD_FORMAT);
  EXPECT_EQ(Parse(WithSegments(Segment(0xDB, std::string(325, '\0')))), STATUS_BAD_FORMAT);
  uint8_t before[4][64];
  std::memcpy(before, st.quantStore, sizeof before);
  EXPECT_EQ(Parse(WithSegments(Segment(0xDB, '\x04' + std::string(64, 1)))), STATUS_BAD_QUANT_TABLE);
  EXPECT_EQ(std::memcmp(before, st.quantStore, sizeof before), 0);
}

TEST_F(MarkerFixture, RestartIntervalAndLinesFromShortSegments) {
  ASSERT_EQ(Parse(WithSegments(Segment(0xDD, Be16(3)))), 0);
  EXPECT_EQ(st.work.restartInterval, 3);
  // A payload longer than the scratch buffer: the first two bytes count, the
  // rest is passed over and parsing goes on at the next marker.
  ASSERT_EQ(Parse(WithSegments(Segment(0xDD, Be16(5) + std::string(100, '\xAB')))), 0);
  EXPECT_EQ(st.work.restartInterval, 5);
  EXPECT_EQ(st.work.width, 64);
  EXPECT_EQ(Parse(WithSegments(Segment(0xDD, ""))), STATUS_BAD_FORMAT);
  // DNL before the frame is overwritten by it; after it, it sets the height.
  std::string s = MinimalJfif();
  size_t dht = s.find("\xFF\xC4");
  ASSERT_EQ(Parse(s.substr(0, dht) + Segment(0xDC, Be16(99) + std::string(40, '\0')) + s.substr(dht)), 0);
  EXPECT_EQ(st.work.height, 99);
}

TEST_F(MarkerFixture, JfifHeaderIsReadOnlyFromALongApp0) {
  st.work.densityUnits = 7;
  ASSERT_EQ(Parse(MinimalJfif()), 0);  // the 16-byte APP0 is not examined
  EXPECT_EQ(st.work.densityUnits, 7);
  EXPECT_EQ(st.jfifSeen, 0);
  std::string thumb("JFIF\0\x01\x02\x01\x00\x60\x00\x30\x01\x01" "abc", 17);
  std::string s = MinimalJfif();
  std::string withThumb = Soi() + Segment(0xE0, thumb) + s.substr(20);
  // Version 1.02 is refused; 1.01 read.
  EXPECT_EQ(Parse(withThumb), STATUS_BAD_FORMAT);
  thumb[6] = 1;
  withThumb = Soi() + Segment(0xE0, thumb) + s.substr(20);
  ASSERT_EQ(Parse(withThumb), 0);
  EXPECT_EQ(st.jfifSeen, 1);
  EXPECT_EQ(st.work.densityUnits, 1);
  EXPECT_EQ(st.work.xDensity, 96.0);
  EXPECT_EQ(st.work.yDensity, 48.0);
  // Not at the start of a JFIF stream: not examined.
  st.work.densityUnits = 7;
  ASSERT_EQ(Parse(Soi() + Segment(0xE1, "x") + Segment(0xE0, thumb) + s.substr(20)), 0);
  EXPECT_EQ(st.work.densityUnits, 7);
}

struct Chunk {
  uint16_t marker, total, length;
  std::string bytes;
};
struct Collector {
  std::vector<Chunk> chunks;
  StatusCode answer = 0;
  static StatusCode Take(void* context, uint16_t marker, uint16_t total, uint16_t length, const uint8_t** chunk) {
    auto* c = static_cast<Collector*>(context);
    c->chunks.push_back({marker, total, length, std::string(reinterpret_cast<const char*>(*chunk), length)});
    return c->answer;
  }
  jpeg::SegmentProc Proc() { return jpeg::SegmentProc{&Collector::Take, this}; }
};

TEST_F(MarkerFixture, SegmentCallbackReceivesApplicationAndCommentChunks) {
  Collector c;
  st.work.segmentProc = c.Proc();
  std::string app(300, 'a'), com(300, 'c');
  ASSERT_EQ(Parse(WithSegments(Segment(0xE2, app) + Segment(0xFE, com)), 128), 0);
  EXPECT_EQ(st.segmentCallbackSet, 1);
  std::string gotApp, gotCom;
  int lastApp = -1, lastCom = -1;
  for (size_t i = 0; i < c.chunks.size(); ++i) {
    const Chunk& k = c.chunks[i];
    if (k.marker != 0xE0) {
      EXPECT_EQ(k.total, 300);
    }
    if (k.marker == 0xE2) gotApp += k.bytes, lastApp = int(i);
    if (k.marker == 0xFE) gotCom += k.bytes, lastCom = int(i);
  }
  EXPECT_EQ(gotApp, app);
  EXPECT_EQ(gotCom, com);
  // A segment that came in several chunks ends with an empty call.
  EXPECT_EQ(c.chunks[lastApp].length, 0);
  EXPECT_EQ(c.chunks[lastCom].length, 0);

  // After a JFIF header the 14 header bytes are not handed over.
  c.chunks.clear();
  std::string jfif("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00" "XYZ", 17);
  ASSERT_EQ(Parse(Soi() + Segment(0xE0, jfif) + MinimalJfif().substr(20)), 0);
  ASSERT_GE(c.chunks.size(), 1u);
  EXPECT_EQ(c.chunks[0].bytes, "XYZ");
  EXPECT_EQ(c.chunks[0].total, 3);

  // A comment's callback can abort parsing; an application segment's cannot.
  c.answer = -77;
  EXPECT_EQ(Parse(WithSegments(Segment(0xE2, "x"))), 0);
  EXPECT_EQ(Parse(WithSegments(Segment(0xFE, "x"))), -77);
}

TEST_F(MarkerFixture, ThumbnailAfterAShortApp0IsSteppedOver) {
  // A 4 x 4 thumbnail kept outside the 16-byte APP0: 48 bytes of pixels, or
  // only 16 when the byte after the first 16 is FF.
  std::string app0 = Segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\x04\x04", 14));
  std::string rest = MinimalJfif().substr(20);
  struct Case {
    std::string pixels;
  } cases[] = {{std::string(48, '\x11')}, {std::string(16, '\x22')}};
  for (const Case& c : cases) {
    std::string bytes = Soi() + app0 + c.pixels + rest;
    // In memory the stream steps over the pixels itself.
    EXPECT_EQ(Parse(bytes), 0) << c.pixels.size();
    EXPECT_EQ(st.work.width, 64);
    // From a file whose fills end with the APP0 segment, the file is moved.
    machine.WriteFile("THUMB.JPG", bytes);
    FileStream f;
    ASSERT_TRUE(f.Open("THUMB.JPG"));
    f.fillLimit = 20;  // SOI + APP0: the driver's first-fill limit
    st.work.streamReadProc = f.Proc();
    st.streamFile = f.file;
    jpeg::ResetStreamSource(st.source);
    EXPECT_EQ(jpeg::ParseMarkers(st), 0) << c.pixels.size();
    st.streamFile = -1;
  }
  // Other application segments never move the position.
  std::string app1 = Segment(0xE1, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\x04\x04", 14));
  EXPECT_EQ(Parse(Soi() + Jfif16() + app1 + rest), 0);
}

TEST_F(MarkerFixture, TablesFollowTheirSelectors) {
  // Component 0 uses quantisation 1 and Huffman tables 1; 1 and 2 use 0.
  std::string s = Soi() + Jfif16() + Dqt(0, 3) + Dqt(1, 4) +
                  Segment(0xC4, HuffmanTable(0x00, {0, 1}) + HuffmanTable(0x01, {0, 2}) +
                                    HuffmanTable(0x10, {0, 1}) + HuffmanTable(0x11, {0, 2})) +
                  Sof(16, 16, {0x21, 0x11, 0x11}, {1, 0, 0}) + Sos({0x11, 0x00, 0x00}) + ScanData();
  ASSERT_EQ(Parse(s), 0);
  EXPECT_EQ(st.work.quantTables[0], st.quantStore[1]);
  EXPECT_EQ(st.work.quantTables[1], st.quantStore[0]);
  EXPECT_EQ(st.work.dcTables[0], st.dcStore[1]);
  EXPECT_EQ(st.work.acTables[2], st.acStore[0]);
  // A selector beyond the table slots names no table.
  std::string bad = s;
  bad.replace(bad.find(Sof(16, 16, {0x21, 0x11, 0x11}, {1, 0, 0})), Sof(16, 16, {0x21, 0x11, 0x11}, {1, 0, 0}).size(),
              Sof(16, 16, {0x21, 0x11, 0x11}, {200, 0, 0}));
  ASSERT_EQ(Parse(bad), 0);
  EXPECT_EQ(st.work.quantTables[0], nullptr);
}

TEST_F(MarkerFixture, StreamsCutAtEveryByteEndWithACode) {
  std::string s = Soi() + Segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0" "ab", 16)) +
                  Segment(0xFE, "comment") + Segment(0xDD, Be16(2)) + MinimalJfif().substr(20);
  size_t sos = s.find("\xFF\xDA");
  for (size_t cut = 0; cut < sos + 12; ++cut) {
    StatusCode rc = Parse(s.substr(0, cut), 7);
    EXPECT_TRUE(rc == STATUS_NO_INPUT || rc == STATUS_BAD_FORMAT) << cut << " " << rc;
  }
  // Damage at every byte: whatever the parser says is a known code.
  for (size_t i = 0; i < sos + 12; ++i) {
    std::string d = s;
    d[i] = char(d[i] ^ 0xA5);
    StatusCode rc = Parse(d, 7);
    EXPECT_TRUE(rc == 0 || rc == STATUS_NO_INPUT || rc == STATUS_BAD_FORMAT || rc == STATUS_BAD_DC_TABLE ||
                rc == STATUS_BAD_AC_TABLE || rc == STATUS_BAD_QUANT_TABLE)
        << i << " " << rc;
  }
}

}  // namespace
