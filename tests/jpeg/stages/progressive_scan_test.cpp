// The refinement scans' fast forms (bit deposits) against the plain loop: the
// same coefficients, positions set, end-of-band runs and bits taken, over
// random streams and blocks.
#include "jpeg/stages/progressive_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "jpeg/chunk_source.h"
#include "support/test_machine.h"

namespace {

using namespace jpeg::progressive_scan;
using jpeg::BitReader;
using jpeg::HuffmanLookup;

// Every refinement symbol (runs with a new coefficient, end-of-band runs, the
// sixteen-zero run) and two sizes a refinement has no use for.
const uint8_t kCounts[16] = {0, 1, 2, 2, 4, 6, 8, 11};
const uint8_t kSymbols[] = {0x01, 0x00, 0x11, 0x21, 0x31, 0x10, 0x41, 0x51, 0x20, 0xF0, 0x61, 0x71,
                            0x81, 0x30, 0x91, 0xA1, 0xB1, 0xC1, 0x40, 0x50, 0xD1, 0xE1, 0xF1, 0x60,
                            0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0x02, 0x12};

struct Case {
  std::vector<int16_t> blocks;  // 64 a block
  std::vector<uint64_t> sets;
};

// Blocks with values set by earlier scans at random places (bits above al),
// some with a lost value (a position set that holds 0).
Case MakeBlocks(std::mt19937& rng, int count, int al, int density) {
  Case c;
  c.blocks.assign(size_t(count) * 64, 0);
  c.sets.assign(size_t(count), 0);
  for (int b = 0; b < count; ++b) {
    int16_t* block = &c.blocks[size_t(b) * 64];
    for (int k = 1; k < 64; ++k) {
      if (int(rng() % 100) >= density) continue;
      const int m = 1 + int(rng() % 5);
      block[jpeg::kZigzag[k]] = int16_t((rng() & 1 ? m : -m) * (2 << al));
    }
    c.sets[size_t(b)] = SetZigzagPositions(block);
    if (rng() % 16 == 0) {
      const int k = 1 + int(rng() % 63);
      block[jpeg::kZigzag[k]] = 0;
      c.sets[size_t(b)] |= (uint64_t(1) << k) | kSetValueLost;
    }
  }
  return c;
}

// The copy the band walk takes of a block gives the reach its values give.
TEST(ProgressiveScan, CopiedBlocksReachAsTheirValues) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 2000; ++trial) {
    int16_t block[64] = {};
    const int density = int(rng() % 30);
    for (int i = 0; i < 64; ++i)
      if (int(rng() % 100) < density) block[i] = int16_t(rng() % 2 ? 1 + rng() % 9 : -int(rng() % 2000) - 1);
    const uint8_t reach = ReachOf(SetPositions(block));
    int16_t copy[64];
    EXPECT_EQ(CopyBlockReach(block, copy), reach) << trial;
    EXPECT_EQ(std::memcmp(copy, block, sizeof copy), 0) << trial;
  }
}

TEST(ProgressiveScan, FastRefinementMatchesThePlainLoop) {
  const RefineBlockFn fast = FastRefineBlock();
  if (!fast) GTEST_SKIP() << "no fast refinement on this processor";
  TestMachine machine;  // the tables' heap
  HuffmanLookup table;
  ASSERT_EQ(jpeg::BuildHuffmanLookup(kCounts, kSymbols, jpeg::kAcLookahead, table), 0);
  const RefineBlockFn savedBlock = gRefineBlock;
  const RefineSpanFn savedSpan = gRefineSpan;
  std::mt19937 rng(7);
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    Scan scan;
    scan.count = 1;
    scan.ss = 1 + int(rng() % 63);
    scan.se = scan.ss + int(rng() % (64 - scan.ss));
    scan.al = int(rng() % 5);
    scan.ah = scan.al + 1;
    scan.comp[0] = ScanComponent{0, nullptr, &table};
    const int blocks = 40;
    const Case start = MakeBlocks(rng, blocks, scan.al, int(rng() % 101));
    jpegtest::ChunkSource src;
    // No 0xFF: a marker would end the data; short streams run into the
    // zeros after their end.
    src.data.resize(trial % 5 == 0 ? size_t(rng() % 40) + 4 : 600);
    for (auto& byte : src.data) byte = uint8_t(rng() % 255);
    src.chunk = 1 + rng() % 64;
    const uint32_t firstRun = rng() % 4 == 0 ? rng() % 3 : 0;

    // The plain loop, the fast form a block at a time, and a block row at a time.
    Case results[3] = {start, start, start};
    uint32_t runs[3] = {firstRun, firstRun, firstRun};
    int bitsLeft[3] = {};
    uint64_t buffers[3] = {};
    for (int form = 0; form < 3; ++form) {
      BitReader r;
      src.pos = 0;
      ASSERT_EQ(src.Start(r), 0);
      gRefineBlock = form ? fast : nullptr;
      gRefineSpan = form == 2 ? FastRefineSpan() : nullptr;
      RowBlocks row{};
      row.first[0] = results[form].blocks.data();
      row.sets[0] = results[form].sets.data();
      row.across[0] = blocks;
      ScanDecoder<RowBlocks> decoder{row, r, scan, 0};
      decoder.eobRun = runs[form];
      uint32_t units = 0;
      bool goOn = true;
      ASSERT_EQ(decoder.RunSpan(0, 0, 0, blocks / 2, units, goOn), 0);
      ASSERT_EQ(decoder.RunSpan(0, 0, blocks / 2, blocks, units, goOn), 0);
      runs[form] = decoder.eobRun;
      bitsLeft[form] = r.bits + 8 * int(r.dataEnd - r.readPos) + 8 * int(src.data.size() - src.pos);
      buffers[form] = r.buffer;
    }
    gRefineBlock = savedBlock;
    gRefineSpan = savedSpan;
    for (int form = 1; form < 3; ++form) {
      SCOPED_TRACE(form);
      EXPECT_EQ(results[form].blocks, results[0].blocks);
      EXPECT_EQ(results[form].sets, results[0].sets);
      EXPECT_EQ(runs[form], runs[0]);
      EXPECT_EQ(bitsLeft[form], bitsLeft[0]);
      EXPECT_EQ(buffers[form], buffers[0]);
    }
    if (HasFailure()) break;
  }
  gRefineBlock = savedBlock;
  gRefineSpan = savedSpan;
  jpeg::FreeHuffmanLookup(table);
}

}  // namespace
