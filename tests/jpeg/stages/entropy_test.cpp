/*
 * Checks the JPEG entropy decoder by feeding it streams and comparing the decoded blocks with
 * known coefficients or with a second way of decoding the same bits. The streams come from a test
 * encoder, from hand-written bytes or from a seeded random generator. A ChunkSource hands them to
 * a BitReader in pieces, so chunk edges can fall inside codes and stuffed pairs. Start has to
 * succeed before bits are consumed, and the DC prediction is carried from block to block because
 * each DC is coded as a difference. Later tests add the inverse DCT, comparing samples instead of
 * coefficients, and decoding several blocks in one call.
 */
#include "jpeg/stages/entropy_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "jpeg/block_stream.h"
#include "jpeg/chunk_source.h"
#include "platform/memory.h"
#include "support/test_machine.h"

namespace {

using jpeg::BitReader;
using jpeg::CoefficientBlock;
using jpegtest::ChunkSource;

// Shares one pair of luminance lookups, DC and AC, between the tests. They live in far memory, so
// tests that count live blocks measure against a count taken after SetUp, which already includes
// these two.
class EntropyTest : public ::testing::Test {
 protected:
  // Each table kind has its own look-ahead width, and the decoders take the pair in the order DC,
  // AC.
  void SetUp() override {
    Build(jpegtest::AnnexKLuminanceDc(), jpeg::kDcLookahead, dc_);
    Build(jpegtest::AnnexKLuminanceAc(), jpeg::kAcLookahead, ac_);
  }
  // Runs before the fixture's members are destroyed, so the lookups are freed while machine_ still
  // exists.
  void TearDown() override {
    jpeg::FreeHuffmanLookup(dc_);
    jpeg::FreeHuffmanLookup(ac_);
  }
  // The table bytes start with 16 counts, one for each code length from 1 to 16, and the symbols
  // follow from offset 16. The function returns void because ASSERT_EQ may only be used in such
  // functions; a failure leaves this helper alone, not its caller.
  static void Build(const std::vector<uint8_t>& dht, int L, jpeg::HuffmanLookup& t) {
    ASSERT_EQ(jpeg::BuildHuffmanLookup(dht.data(), dht.data() + 16, L, t), 0);
  }
  // Decodes `count` blocks with the slow or the fast decoder.
  std::vector<CoefficientBlock> DecodeAll(ChunkSource& src, int count, bool fast, StatusCode* status = nullptr) {
    BitReader r;
    // Rewinding here lets a test decode the same source again with the other decoder or another
    // chunk size.
    src.pos = 0;
    EXPECT_EQ(src.Start(r), 0);
    std::vector<CoefficientBlock> out(count);
    // One prediction runs through all the blocks, as in a scan with a single component. An error
    // in one DC value therefore shows in the blocks after it too.
    int16_t prediction = 0;
    for (auto& b : out) {
      StatusCode st = fast ? jpeg::DecodeBlockFast(r, b, prediction, dc_, ac_)
                           : jpeg::DecodeBlock(r, b, prediction, dc_, ac_);
      // Written after each block, so the caller gets the status of the last block tried. The first
      // nonzero status ends the loop, and the result still has `count` entries.
      if (status) *status = st;
      if (st) break;
    }
    return out;
  }

  TestMachine machine_;
  jpeg::HuffmanLookup dc_, ac_;
};

// Round trip: what the encoder writes must come back unchanged. The blocks are compared without
// reordering, so the decoders' output has the same coefficient order as the encoder's input.
TEST_F(EntropyTest, EncodedBlocksDecodeBackInBothDecoders) {
  std::mt19937 rng(7);
  jpegtest::HuffmanCodes dc(jpegtest::AnnexKLuminanceDc()), ac(jpegtest::AnnexKLuminanceAc());
  jpegtest::BitWriter w;
  std::vector<std::array<int16_t, 64>> blocks(400);
  int16_t prediction = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    // The last argument cycles from 0 to 29, which mixes sparse and fuller blocks in one stream.
    jpegtest::RandomBlock(rng, blocks[i].data(), int(i % 30));
    jpegtest::EncodeBlock(w, blocks[i].data(), prediction, dc, ac);
  }
  ChunkSource src;
  src.data = w.Finish();
  // A chunk of 1 puts a fill boundary after every byte, while 65535 gives long stretches without
  // one. The decoded blocks must not depend on where the boundaries fall.
  for (size_t chunk : {size_t(1), size_t(7), size_t(200), size_t(65535)}) {
    src.chunk = chunk;
    for (bool fast : {false, true}) {
      auto decoded = DecodeAll(src, int(blocks.size()), fast);
      for (size_t i = 0; i < blocks.size(); ++i)
        ASSERT_EQ(0, std::memcmp(decoded[i].c, blocks[i].data(), 128)) << "block " << i << " chunk " << chunk;
    }
  }
}

// Random bytes hold stuffing, markers, codes no table has and runs past the
// block's end; both decoders agree on all of it.
TEST_F(EntropyTest, DecodersAgreeOnRandomBytes) {
  // The fixed seed makes a failing trial repeat with the same bytes.
  std::mt19937 rng(11);
  for (int trial = 0; trial < 40; ++trial) {
    ChunkSource src;
    src.data.resize(3000);
    // One byte in five is 0xFF. Of the rest a third are 0, so about 4 in 15 overall, and the
    // others are arbitrary. That makes the pair FF 00 and FF followed by a marker code both
    // frequent.
    for (auto& b : src.data) b = uint8_t(rng() % 5 == 0 ? 0xFF : rng() % 3 == 0 ? 0 : rng());
    src.chunk = 1 + rng() % 300;
    auto slow = DecodeAll(src, 300, false);
    auto fast = DecodeAll(src, 300, true);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(0, std::memcmp(slow[i].c, fast[i].c, 128)) << trial << " block " << i;
  }
}

TEST_F(EntropyTest, StuffedBytesAreEightOneBits) {
  ChunkSource src;
  // With the two stuffed zeros dropped, the bits are FF FF 12 34 56.
  src.data = {0xFF, 0x00, 0xFF, 0x00, 0x12, 0x34, 0x56};
  src.chunk = 3;  // the second pair is split across fills
  BitReader r;
  ASSERT_EQ(src.Start(r), 0);
  EXPECT_EQ(jpeg::Accumulator(r), 0xFFFF1234u);
  // Twelve bits are three hex digits: FFFF123456 loses its leading FFF, and F123456 moves up with
  // zero bits filling in behind it, giving F1234560.
  ASSERT_EQ(jpeg::ConsumeBits(r, 12), 0);
  EXPECT_EQ(jpeg::Accumulator(r), 0xF1234560u);
  EXPECT_FALSE(jpeg::MarkerFlag(r));
}

TEST_F(EntropyTest, MarkerStopsTheBitsAndIsReadBack) {
  ChunkSource src;
  src.data = {0xAB, 0xCD, 0xFF, 0xD3, 0x77, 0x88, 0x99, 0xAA};
  BitReader r;
  ASSERT_EQ(src.Start(r), 0);
  // Only two data bytes precede the marker. The lower half reads as zeros and not as the bytes
  // behind the marker.
  EXPECT_EQ(jpeg::Accumulator(r), 0xABCD0000u);
  EXPECT_TRUE(jpeg::MarkerFlag(r));
  // Uses up exactly the 16 real bits, so what remains in the accumulator is only the zero filling.
  ASSERT_EQ(jpeg::ConsumeBits(r, 16), 0);
  EXPECT_EQ(jpeg::Accumulator(r), 0u);
  uint8_t code = 0;
  // Reading the code comes before the resync, which moves past the marker and loads the four bytes
  // after it.
  ASSERT_EQ(jpeg::ReadMarkerCode(r, code), 0);
  EXPECT_EQ(code, 0xD3);
  ASSERT_EQ(jpeg::ResyncAfterMarker(r), 0);
  EXPECT_EQ(jpeg::Accumulator(r), 0x778899AAu);
  EXPECT_FALSE(jpeg::MarkerFlag(r));
}

// The flag is raised once the marker lies within the accumulator's 32 bits, not as soon as its
// bytes have been fetched.
TEST_F(EntropyTest, MarkerFarAheadIsNotYetSeen) {
  ChunkSource src;
  src.data = {1, 2, 3, 4, 5, 0xFF, 0xD9};
  BitReader r;
  ASSERT_EQ(src.Start(r), 0);
  EXPECT_FALSE(jpeg::MarkerFlag(r));  // 40 bits before it
  ASSERT_EQ(jpeg::ConsumeBits(r, 8), 0);
  EXPECT_TRUE(jpeg::MarkerFlag(r));  // now exactly 32
}

// Start already steps over a marker at the very beginning, together with the extra 0xFF bytes in
// front of it. The first bits are 5A A5, followed by zeros because the data ends there.
TEST_F(EntropyTest, FillBytesBeforeAMarkerAreSkippedOnResync) {
  ChunkSource src;
  src.data = {0xFF, 0xFF, 0xFF, 0xD0, 0x5A, 0xA5};
  BitReader r;
  ASSERT_EQ(src.Start(r), 0);
  EXPECT_EQ(jpeg::Accumulator(r), 0x5AA50000u);
}

TEST_F(EntropyTest, ScanStartWithFewerThanFourBytesLeftIsDataEnded) {
  ChunkSource src;
  src.data = {1, 2, 3};
  BitReader r;
  EXPECT_EQ(src.Start(r), STATUS_DATA_ENDED);
  src.data = {1, 2, 3, 4};
  // The failed start has moved through the source, so it is rewound before the four-byte attempt.
  src.pos = 0;
  EXPECT_EQ(src.Start(r), 0);
}

// Running out of data is no error for DecodeBlock: it goes on decoding zero bits and returns 0.
TEST_F(EntropyTest, DataEndGivesZeroBitsWithoutMoreFetches) {
  ChunkSource src;
  src.data = {0x80, 0x00, 0x00, 0xFF};  // a lone 0xFF at the end carries nothing
  BitReader r;
  ASSERT_EQ(src.Start(r), 0);
  // Taken after Start, which has already met the end of these four bytes. Fifty blocks need far
  // more bits than that, yet none of them may ask the source again.
  int fetches = src.fetches;
  CoefficientBlock b;
  int16_t prediction = 0;
  for (int i = 0; i < 50; ++i) ASSERT_EQ(jpeg::DecodeBlock(r, b, prediction, dc_, ac_), 0);
  EXPECT_EQ(src.fetches, fetches);
  EXPECT_FALSE(jpeg::MarkerFlag(r));
}

// An AC symbol holds the zero run in its high four bits and the value's size in its low four.
// Symbol 0 ends the block and 0xF0 stands for sixteen zeros with no value.
TEST_F(EntropyTest, EndOfBlockFirstAndSixteenZerosLeaveTheAcPartZero) {
  jpegtest::HuffmanCodes dc(jpegtest::AnnexKLuminanceDc()), ac(jpegtest::AnnexKLuminanceAc());
  jpegtest::BitWriter w;
  w.Put(dc.code[2], dc.length[2]);
  w.Put(3, 2);  // DC difference +3
  w.Put(ac.code[0], ac.length[0]);
  // Size 0 means a difference of 0, so this block and the next keep the DC value 3 from the first.
  w.Put(dc.code[0], dc.length[0]);
  w.Put(ac.code[0xF0], ac.length[0xF0]);
  w.Put(ac.code[0], ac.length[0]);
  w.Put(dc.code[0], dc.length[0]);
  // Run 0 and size 1, followed by the bit 1, puts the value +1 at position 1.
  w.Put(ac.code[0x01], ac.length[0x01]);
  w.Put(1, 1);
  w.Put(ac.code[0], ac.length[0]);
  ChunkSource src;
  src.data = w.Finish();
  auto blocks = DecodeAll(src, 3, false);
  int16_t expect[3][64] = {};
  expect[0][0] = 3;
  expect[1][0] = 3;
  expect[2][0] = 3;
  expect[2][1] = 1;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, std::memcmp(blocks[i].c, expect[i], 128)) << i;
}

// Each symbol skips 15 positions and fills one. Starting at position 1, the first value lands at 1
// + 15 = 16, the next at 17 + 15 = 32, then 48.
TEST_F(EntropyTest, RunPastTheLastPositionEndsTheBlock) {
  jpegtest::HuffmanCodes dc(jpegtest::AnnexKLuminanceDc()), ac(jpegtest::AnnexKLuminanceAc());
  jpegtest::BitWriter w;
  w.Put(dc.code[0], dc.length[0]);
  // Run 15, size 1, five times: positions 16, 32, 48, then 64 and beyond.
  for (int i = 0; i < 5; ++i) {
    w.Put(ac.code[0xF1], ac.length[0xF1]);
    w.Put(1, 1);
  }
  ChunkSource src;
  src.data = w.Finish();
  for (bool fast : {false, true}) {
    // The fourth value would land at index 64, one past the last coefficient. Both decoders must
    // end the block there without storing it.
    auto blocks = DecodeAll(src, 1, fast);
    int16_t expect[64] = {};
    expect[16] = expect[32] = expect[48] = 1;
    EXPECT_EQ(0, std::memcmp(blocks[0].c, expect, 128));
  }
}

// The blocks are a few bits each, so the marker is in view from the first MCU
// on; it is taken at the restart point, after the two MCUs before it.
TEST_F(EntropyTest, RestartMarkerResetsPredictionsAtTheInterval) {
  jpegtest::HuffmanCodes dc(jpegtest::AnnexKLuminanceDc()), ac(jpegtest::AnnexKLuminanceAc());
  jpegtest::BitWriter w;
  int16_t coef[64] = {};
  int16_t prediction = 0;
  // Two MCUs of one block, a restart, two more.
  coef[0] = 50;
  jpegtest::EncodeBlock(w, coef, prediction, dc, ac);
  coef[0] = 70;
  jpegtest::EncodeBlock(w, coef, prediction, dc, ac);
  w.Marker(0xD0);
  // The encoder's prediction is reset as the decoder's must be, so the third block codes -20
  // itself and not -90. A decoder that kept 70 would give 50 for it.
  prediction = 0;
  coef[0] = -20;
  jpegtest::EncodeBlock(w, coef, prediction, dc, ac);
  coef[0] = 30;
  jpegtest::EncodeBlock(w, coef, prediction, dc, ac);
  ChunkSource src;
  src.data = w.Finish();
  BitReader r;
  ASSERT_EQ(src.Start(r), 0);
  jpeg::DcPredictions predictions;
  std::vector<int16_t> dcs;
  for (uint32_t mcu = 0; mcu < 4; ++mcu) {
    // Preset to the opposite of the expected answer, so the check passes only if CheckRestart
    // writes it.
    bool abandon = true;
    // With an interval of 2 the restart falls before MCU 2. The calls for MCUs 0, 1 and 3 must
    // leave the predictions alone, even with the marker in view.
    ASSERT_EQ(jpeg::CheckRestart(r, predictions, 2, mcu, abandon), 0);
    EXPECT_FALSE(abandon);
    CoefficientBlock b;
    ASSERT_EQ(jpeg::DecodeBlock(r, b, predictions.slot[0], dc_, ac_), 0);
    dcs.push_back(b.c[0]);
  }
  EXPECT_EQ(dcs, (std::vector<int16_t>{50, 70, -20, 30}));
}

// Without a restart interval a marker ends the row only once the data before
// it is used up: the blocks just before an end-of-image marker still decode.
TEST_F(EntropyTest, MarkerWithoutIntervalWaitsForTheDataBeforeIt) {
  // An interval of 0 means no restarts. The four blocks have the DC values 1, 4, 7 and 10.
  jpegtest::HuffmanCodes dc(jpegtest::AnnexKLuminanceDc()), ac(jpegtest::AnnexKLuminanceAc());
  jpegtest::BitWriter w;
  int16_t coef[64] = {};
  int16_t prediction = 0;
  for (int i = 0; i < 4; ++i) {
    coef[0] = int16_t(i * 3 + 1);
    jpegtest::EncodeBlock(w, coef, prediction, dc, ac);
  }
  w.Marker(0xD9);
  // Bytes after the marker make sure it is the marker, and not the end of the source, that stops
  // the row.
  w.bytes().insert(w.bytes().end(), {0x12, 0x34});
  ChunkSource src;
  src.data = w.bytes();
  BitReader r;
  ASSERT_EQ(src.Start(r), 0);
  jpeg::DcPredictions predictions;
  for (uint32_t mcu = 0; mcu < 4; ++mcu) {
    bool abandon = true;
    ASSERT_EQ(jpeg::CheckRestart(r, predictions, 0, mcu, abandon), 0);
    ASSERT_FALSE(abandon) << mcu;
    CoefficientBlock b;
    ASSERT_EQ(jpeg::DecodeBlock(r, b, predictions.slot[0], dc_, ac_), 0);
    EXPECT_EQ(b.c[0], mcu * 3 + 1);
  }
  bool abandon = false;
  // The fifth check finds the marker with no blocks left before it, and asks the caller to give up
  // the row.
  ASSERT_EQ(jpeg::CheckRestart(r, predictions, 0, 4, abandon), 0);
  EXPECT_TRUE(abandon);
}

TEST_F(EntropyTest, PrepareTablesMergesKeepsAndFrees) {
  jpeg::EntropyTables tables;
  const auto& lum = jpegtest::AnnexKLuminanceDc();
  const auto& chr = jpegtest::AnnexKChrominanceDc();
  std::vector<uint8_t> chrCopy = chr;
  // The third component has the same bytes as the second at another address. It can share a lookup
  // only if tables are compared by content.
  const uint8_t* raw[4] = {lum.data(), chr.data(), chrCopy.data(), nullptr};
  size_t before = platform::FarLiveBlocks();
  ASSERT_EQ(jpeg::PrepareTables(tables, jpeg::TABLE_MODE_DECOMPRESS, jpeg::TABLE_DC, raw, 3), 0);
  // Three components, but two distinct tables, so two lookups are allocated.
  EXPECT_EQ(platform::FarLiveBlocks(), before + 2);
  EXPECT_NE(tables.componentSlot[jpeg::TABLE_DC][0], tables.componentSlot[jpeg::TABLE_DC][1]);
  EXPECT_EQ(tables.componentSlot[jpeg::TABLE_DC][1], tables.componentSlot[jpeg::TABLE_DC][2]);
  // Remembered to show below that an unchanged table keeps its lookup and is not built again.
  const uint16_t* kept = jpeg::DcLookupOf(tables, 0).entries;

  // A later tile declares the luminance table again and a new second table.
  std::vector<uint8_t> other = chr;
  other[16] = 1, other[17] = 0;  // symbols swapped: a different table
  const uint8_t* again[4] = {lum.data(), other.data(), other.data(), nullptr};
  ASSERT_EQ(jpeg::PrepareTables(tables, jpeg::TABLE_MODE_DECOMPRESS, jpeg::TABLE_DC, again, 3), 0);
  EXPECT_EQ(jpeg::DcLookupOf(tables, 0).entries, kept);
  // The count stays the same because the old second lookup is freed when the new one takes its
  // place.
  EXPECT_EQ(platform::FarLiveBlocks(), before + 2);

  // A refused table kind leaves the tables releasable: the release below still brings the count
  // back to where it started.
  EXPECT_EQ(jpeg::PrepareTables(tables, jpeg::TABLE_MODE_DECOMPRESS, 3, again, 3), STATUS_BAD_TABLE_KIND);
  jpeg::ReleaseEntropyTables(tables);
  EXPECT_EQ(platform::FarLiveBlocks(), before);
}

TEST_F(EntropyTest, PrepareTablesOutOfMemoryFreesWhatItBuilt) {
  jpeg::EntropyTables tables;
  uint8_t q[64];
  for (int i = 0; i < 64; ++i) q[i] = uint8_t(i + 1);
  const auto& lum = jpegtest::AnnexKLuminanceAc();
  const auto& chr = jpegtest::AnnexKChrominanceAc();
  const uint8_t* raw[4] = {lum.data(), chr.data(), chr.data(), nullptr};
  // Room for the first lookup only.
  std::vector<void*> hog;
  size_t before = platform::FarLiveBlocks();
  // Leaves at most 3000 bytes. An AC lookup with a 10-bit look-ahead and five sub-tables of 64
  // entries takes (1024 + 320) * 2 = 2688 bytes, so one fits and a second does not.
  while (platform::FarCoreLeft() > 3000)
    hog.push_back(platform::FarAlloc(platform::FarCoreLeft() > 65536 ? 65536 : platform::FarCoreLeft() - 3000));
  EXPECT_EQ(jpeg::PrepareTables(tables, jpeg::TABLE_MODE_DECOMPRESS, jpeg::TABLE_AC, raw, 3), STATUS_NO_MEMORY);
  // Only the hog's own blocks remain on top of the starting count, so the lookup that was built
  // before the failure has been freed.
  EXPECT_EQ(platform::FarLiveBlocks(), before + hog.size());
  for (void* p : hog) platform::FarFree(p);
  jpeg::ReleaseEntropyTables(tables);
  (void)q;
}

}  // namespace

#include "jpeg/stages/idct.h"

namespace {

// The MCU loop's natural-order decoding with its inverse DCT gives the samples
// of DecodeBlock followed by InverseDct, on coded blocks (many of them DC
// only) and on random bytes.
TEST_F(EntropyTest, NaturalOrderPathGivesTheSameSamples) {
  std::mt19937 rng(21);
  jpegtest::HuffmanCodes dc(jpegtest::AnnexKLuminanceDc()), ac(jpegtest::AnnexKLuminanceAc());
  jpegtest::BitWriter w;
  int16_t prediction = 0;
  for (int i = 0; i < 500; ++i) {
    int16_t coef[64];
    // Every fourth block asks for no AC values, which exercises the DC-only route.
    jpegtest::RandomBlock(rng, coef, i % 4 == 0 ? 0 : i % 25);
    jpegtest::EncodeBlock(w, coef, prediction, dc, ac);
  }
  std::vector<std::vector<uint8_t>> streams{w.Finish()};
  for (int t = 0; t < 10; ++t) {
    std::vector<uint8_t> noise(2000);
    for (auto& b : noise) b = uint8_t(rng() % 6 == 0 ? 0xFF : rng());
    streams.push_back(noise);
  }
  // Stuffed bytes at every place in the fast loads' window, no markers.
  for (int t = 0; t < 4; ++t) {
    std::vector<uint8_t> stuffed;
    while (stuffed.size() < 3000) {
      // The second choice yields 0 to 254, so 0xFF comes only from the first and always gets its
      // zero byte. The rate falls from one in two to one in five as t grows.
      const uint8_t b = uint8_t(rng() % (2 + t) == 0 ? 0xFF : rng() % 255);
      stuffed.push_back(b);
      if (b == 0xFF) stuffed.push_back(0);
    }
    streams.push_back(stuffed);
  }
  uint8_t q[64];
  for (int k = 0; k < 64; ++k) q[k] = uint8_t(1 + (k * 7) % 60);
  jpeg::DequantTable table;
  jpeg::ComputeDequantTable(q, table);
  int16_t scale[64];
  // One factor per position, 1 shifted left by the table's shift. Odd blocks pass this array and
  // even ones pass null, and both must give the same samples.
  for (int i = 0; i < 64; ++i) scale[i] = int16_t(1 << table.shift[i]);
  for (const auto& data : streams) {
    for (bool fast : {false, true}) {
      ChunkSource a, b;
      a.data = b.data = data;
      a.chunk = b.chunk = 97;
      // Each path has its own reader and source. They advance in step, so a path that consumes a
      // wrong number of bits fails on a following block.
      BitReader ra, rb;
      ASSERT_EQ(a.Start(ra), 0);
      ASSERT_EQ(b.Start(rb), 0);
      int16_t pa = 0, pb = 0;
      // Zeroed once and then reused for the whole stream. The inverse DCT must hand it back all
      // zero, which is checked after each block, or old coefficients could leak into the next one.
      CoefficientBlock natural{};
      for (int i = 0; i < 300; ++i) {
        CoefficientBlock expect, got;
        ASSERT_EQ(fast ? jpeg::DecodeBlockFast(ra, expect, pa, dc_, ac_) : jpeg::DecodeBlock(ra, expect, pa, dc_, ac_), 0);
        jpeg::InverseDct(expect, table);
        bool dcOnly = false;
        ASSERT_EQ(jpeg::DecodeBlockNatural(rb, natural, pb, dc_, ac_, fast, dcOnly), 0);
        jpeg::InverseDctNatural(natural, dcOnly, got, table, i % 2 ? scale : nullptr);
        ASSERT_EQ(0, std::memcmp(expect.c, got.c, 128)) << i;
        for (int16_t v : natural.c) ASSERT_EQ(v, 0);
      }
    }
  }
}

}  // namespace

#include "jpeg/vorn.h"

namespace {

// Blocks whose coefficients stay in the top rows, the left columns, or the
// top-left quadrant take the inverse DCT's shortened sums: the samples must
// be those of DecodeBlock followed by InverseDct all the same.
TEST_F(EntropyTest, ReachPathGivesTheSameSamplesForEveryQuadrant) {
  std::mt19937 rng(5);
  jpegtest::HuffmanCodes dc(jpegtest::AnnexKLuminanceDc()), ac(jpegtest::AnnexKLuminanceAc());
  jpegtest::BitWriter w;
  int16_t prediction = 0;
  for (int i = 0; i < 800; ++i) {
    int16_t coef[64];
    jpegtest::RandomBlock(rng, coef, 4 + i % 30);
    int confine = i % 4;  // 0 top rows, 1 left columns, 2 top-left quadrant, 3 anywhere
    for (int k = 1; k < 64; ++k) {
      // The block is in zigzag order, so the index is mapped to row and column first. For example
      // k = 2 maps to 8, which is row 1, column 0. The loop starts at 1 to leave the DC value in
      // place.
      int n = jpeg::kZigzagToNatural[k], row = n / 8, col = n % 8;
      if ((confine == 0 || confine == 2) && row >= 4) coef[k] = 0;
      if ((confine == 1 || confine == 2) && col >= 4) coef[k] = 0;
    }
    jpegtest::EncodeBlock(w, coef, prediction, dc, ac);
  }
  std::vector<uint8_t> data = w.Finish();
  uint8_t q[64];
  for (int k = 0; k < 64; ++k) q[k] = uint8_t(1 + (k * 11) % 90);
  jpeg::DequantTable table;
  jpeg::ComputeDequantTable(q, table);
  int16_t scale[64];
  for (int i = 0; i < 64; ++i) scale[i] = int16_t(1 << table.shift[i]);
  for (bool fast : {false, true}) {
    ChunkSource a, b;
    a.data = b.data = data;
    a.chunk = b.chunk = 61;
    BitReader ra, rb;
    ASSERT_EQ(a.Start(ra), 0);
    ASSERT_EQ(b.Start(rb), 0);
    int16_t pa = 0, pb = 0;
    CoefficientBlock natural{};
    int shortened = 0;
    for (int i = 0; i < 800; ++i) {
      CoefficientBlock expect, got;
      // The reference always uses the slow decoder; `fast` changes only the path under test.
      ASSERT_EQ(jpeg::DecodeBlock(ra, expect, pa, dc_, ac_), 0);
      jpeg::InverseDct(expect, table);
      uint8_t reach = 0;
      ASSERT_EQ(jpeg::DecodeBlockReach(rb, natural, pb, dc_, ac_, fast, reach), 0);
      // Counts blocks whose reach lacks the lower rows or the right columns, the ones that can
      // take shortened sums.
      if (!(reach & jpeg::kReachLowerRows) || !(reach & jpeg::kReachRightColumns)) ++shortened;
      jpeg::InverseDctReach(natural, reach, got, table, i % 2 ? scale : nullptr);
      ASSERT_EQ(0, std::memcmp(expect.c, got.c, 128)) << "block " << i;
      for (int16_t v : natural.c) ASSERT_EQ(v, 0);
    }
    // Three of the four confinements, 600 of the 800 blocks, stay within half of the block. The
    // bound proves that the shortened sums were really used and not just the full ones.
    EXPECT_GT(shortened, 400);
  }
}

}  // namespace

namespace {

// An MCU's blocks in one call leave the coefficients, reach, predictions and
// the reader's bits as one call per block does, also where the data stops at a
// marker or runs out in the middle of an MCU and the caller goes on block by
// block; two components' tables alternate so a mixed-up slot shows.
TEST_F(EntropyTest, BlocksInOneCallMatchOneCallPerBlock) {
  jpeg::HuffmanLookup chromaDc, chromaAc;
  Build(jpegtest::AnnexKChrominanceDc(), jpeg::kDcLookahead, chromaDc);
  Build(jpegtest::AnnexKChrominanceAc(), jpeg::kAcLookahead, chromaAc);
  std::mt19937 rng(36);
  jpegtest::HuffmanCodes ldc(jpegtest::AnnexKLuminanceDc()), lac(jpegtest::AnnexKLuminanceAc());
  jpegtest::HuffmanCodes cdc(jpegtest::AnnexKChrominanceDc()), cac(jpegtest::AnnexKChrominanceAc());
  // Four blocks an MCU: luma, luma, chroma, chroma.
  static constexpr int kSlot[4] = {0, 0, 1, 2};
  jpegtest::BitWriter w;
  int16_t predict[3] = {};
  for (int i = 0; i < 4 * 150; ++i) {
    int16_t coef[64];
    jpegtest::RandomBlock(rng, coef, i % 5 == 0 ? 0 : i % 40);
    // Slots 1 and 2 share the chroma tables but keep separate predictions.
    const bool luma = kSlot[i % 4] == 0;
    jpegtest::EncodeBlock(w, coef, predict[kSlot[i % 4]], luma ? ldc : cdc, luma ? lac : cac);
  }
  const std::vector<uint8_t> coded = w.Finish();
  std::vector<std::vector<uint8_t>> streams{coded};
  // The coded blocks cut by a marker part-way, and random bytes with markers.
  std::vector<uint8_t> cut(coded.begin(), coded.begin() + long(coded.size() / 2));
  cut.insert(cut.end(), {0xFF, 0xD3});
  cut.insert(cut.end(), coded.begin(), coded.end());
  streams.push_back(cut);
  for (int t = 0; t < 6; ++t) {
    std::vector<uint8_t> noise(1500);
    for (auto& b : noise) b = uint8_t(rng() % 7 == 0 ? 0xFF : rng());
    streams.push_back(noise);
  }
  const jpeg::HuffmanLookup* dcOf[3] = {&dc_, &chromaDc, &chromaDc};
  const jpeg::HuffmanLookup* acOf[3] = {&ac_, &chromaAc, &chromaAc};
  int stoppedWithin = 0;
  for (const auto& data : streams) {
    for (size_t chunk : {size_t(5), size_t(300)}) {
      ChunkSource a, b;
      a.data = b.data = data;
      a.chunk = b.chunk = chunk;
      BitReader ra, rb;
      ASSERT_EQ(a.Start(ra), 0);
      ASSERT_EQ(b.Start(rb), 0);
      jpeg::DcPredictions pa, pb;
      // The coded stream holds 150 MCUs, so the last 50 are decoded beyond the end of its data.
      for (int mcu = 0; mcu < 200; ++mcu) {
        // Fresh zeroed blocks for each MCU, since no inverse DCT runs here to clear them.
        CoefficientBlock expect[4]{}, got[4]{};
        uint8_t expectReach[4] = {}, gotReach[4] = {};
        for (int k = 0; k < 4; ++k) {
          const int s = kSlot[k];
          // The reference alternates between the slow and the fast decoder, so the batch call is
          // held to both.
          ASSERT_EQ(jpeg::DecodeBlockReach(ra, expect[k], pa.slot[s], *dcOf[s], *acOf[s], k % 2, expectReach[k]), 0);
        }
        jpeg::BlockTarget targets[4];
        for (int k = 0; k < 4; ++k)
          targets[k] = jpeg::BlockTarget{&got[k], &gotReach[k], dcOf[kSlot[k]], acOf[kSlot[k]], kSlot[k]};
        int decoded = -1;
        // May return 0 with fewer than four blocks done. `decoded` then tells where the caller has
        // to go on, and the loop below does so with the slow decoder.
        ASSERT_EQ(jpeg::DecodeBlocksReach(rb, targets, 4, pb, decoded), 0);
        ASSERT_GE(decoded, 0);
        if (decoded > 0 && decoded < 4) ++stoppedWithin;
        for (int k = decoded; k < 4; ++k) {
          const int s = kSlot[k];
          ASSERT_EQ(jpeg::DecodeBlockReach(rb, got[k], pb.slot[s], *dcOf[s], *acOf[s], false, gotReach[k]), 0);
        }
        for (int k = 0; k < 4; ++k) {
          ASSERT_EQ(0, std::memcmp(expect[k].c, got[k].c, 128)) << "mcu " << mcu << " block " << k;
          ASSERT_EQ(expectReach[k], gotReach[k]) << "mcu " << mcu << " block " << k;
        }
        ASSERT_EQ(0, std::memcmp(pa.slot, pb.slot, sizeof pa.slot)) << "mcu " << mcu;
        // The look-ahead may differ in how many bytes it holds, not in its bits.
        const int common = std::min(ra.bits, rb.bits);
        ASSERT_GE(common, 32) << "mcu " << mcu;
        // Valid bits sit at the top of the 64-bit buffer. With 40 bits in common both buffers are
        // shifted right by 24, which drops what only one reader has loaded.
        ASSERT_EQ(ra.buffer >> (64 - common), rb.buffer >> (64 - common)) << "mcu " << mcu;
      }
    }
  }
  // Makes sure that at least one batch stopped in the middle of an MCU, so the hand-over to single
  // calls was exercised.
  EXPECT_GT(stoppedWithin, 0);
  // TearDown frees only the fixture's own pair, so the chroma lookups are freed here.
  jpeg::FreeHuffmanLookup(chromaDc);
  jpeg::FreeHuffmanLookup(chromaAc);
}

}  // namespace
