#include "jpeg/stages/huffman.h"

#include <gtest/gtest.h>

#include <vector>

#include "jpeg/block_stream.h"
#include "platform/memory.h"
#include "support/test_machine.h"

namespace {

using jpeg::HuffmanLookup;

// Decodes a 16-bit window by searching the canonical codes: the length and
// symbol, or 0 when no code matches.
uint16_t SearchDecode(const std::vector<uint8_t>& dht, uint32_t window) {
  uint32_t code = 0;
  size_t k = 16;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < dht[len - 1]; ++i, ++k, ++code)
      if ((window >> (16 - len)) == code) return uint16_t((len << 8) | dht[k]);
    code <<= 1;
  }
  return 0;
}

uint16_t TwoLevel(const HuffmanLookup& t, uint32_t window) {
  const int L = t.lookahead;
  uint16_t e = t.entries[window >> (16 - L)];
  if (e & 0x8000) {
    EXPECT_LT(e & 0x7FFF, t.subTables);
    e = t.entries[(1u << L) + (e & 0x7FFF) * (1u << (16 - L)) + (window & ((1u << (16 - L)) - 1))];
  }
  return e;
}

struct TableCase {
  const char* name;
  std::vector<uint8_t> dht;
  int lookahead;
  int subTables;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class HuffmanTest : public ::testing::TestWithParam<TableCase> {
 protected:
  TestMachine machine_;
};

// Every 16-bit window finds the code a plain search finds, through at most two
// reads, and windows no code reaches read as 0.
TEST_P(HuffmanTest, LookupAgreesWithCodeSearch) {
  const TableCase& c = GetParam();
  HuffmanLookup t;
  ASSERT_EQ(jpeg::BuildHuffmanLookup(c.dht.data(), c.dht.data() + 16, c.lookahead, t), 0);
  EXPECT_EQ(t.subTables, c.subTables);
  EXPECT_EQ(t.bytes, ((1u << c.lookahead) + c.subTables * (1u << (16 - c.lookahead))) * 2);
  for (uint32_t w = 0; w < 65536; ++w) {
    ASSERT_EQ(TwoLevel(t, w), SearchDecode(c.dht, w)) << c.name << " window " << w;
  }
  size_t before = platform::FarLiveBlocks();
  jpeg::FreeHuffmanLookup(t);
  EXPECT_EQ(platform::FarLiveBlocks(), before - 1);
}

std::vector<uint8_t> Dht(std::vector<uint8_t> counts, std::vector<uint8_t> values) {
  counts.resize(16);
  counts.insert(counts.end(), values.begin(), values.end());
  return counts;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, HuffmanTest,
    ::testing::Values(
        TableCase{"luminance DC", jpegtest::AnnexKLuminanceDc(), jpeg::kDcLookahead, 0},
        TableCase{"chrominance DC", jpegtest::AnnexKChrominanceDc(), jpeg::kDcLookahead, 0},
        // The codes longer than 10 bits fall under five 10-bit prefixes.
        TableCase{"luminance AC", jpegtest::AnnexKLuminanceAc(), jpeg::kAcLookahead, 5},
        TableCase{"chrominance AC", jpegtest::AnnexKChrominanceAc(), jpeg::kAcLookahead, 5},
        TableCase{"single code", Dht({1}, {0}), jpeg::kAcLookahead, 0},
        TableCase{"single DC code", Dht({1}, {5}), jpeg::kDcLookahead, 0},
        // One code of each length: the 16-bit ones need sub-tables of 32 (DC).
        TableCase{"deep DC",
                  Dht({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
                  jpeg::kDcLookahead, 1}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (auto& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

TEST(HuffmanRefusal, TablesThatAreNoPrefixCodeAreRefusedWithoutAllocating) {
  TestMachine machine;
  size_t before = platform::FarLiveBlocks();
  HuffmanLookup t;
  // Three 1-bit codes do not fit.
  auto over = Dht({3}, {0, 1, 2});
  EXPECT_EQ(jpeg::BuildHuffmanLookup(over.data(), over.data() + 16, jpeg::kDcLookahead, t), STATUS_BAD_DC_TABLE);
  // More than 256 codes.
  std::vector<uint8_t> many(16, 0);
  many[15] = 255;
  many[14] = 2;
  many.resize(16 + 257);
  EXPECT_EQ(jpeg::BuildHuffmanLookup(many.data(), many.data() + 16, jpeg::kAcLookahead, t), STATUS_BAD_AC_TABLE);
  // A DC size category above 15 has no extension entry.
  auto big = Dht({0, 2}, {3, 16});
  EXPECT_EQ(jpeg::BuildHuffmanLookup(big.data(), big.data() + 16, jpeg::kDcLookahead, t), STATUS_BAD_DC_TABLE);
  EXPECT_EQ(t.entries, nullptr);
  EXPECT_EQ(platform::FarLiveBlocks(), before);
}

TEST(HuffmanRefusal, NoMemoryIsReported) {
  TestMachine machine("conventional=16");
  std::vector<void*> hog;
  while (void* p = platform::FarAlloc(1024)) hog.push_back(p);
  HuffmanLookup t;
  const auto& dht = jpegtest::AnnexKLuminanceAc();
  EXPECT_EQ(jpeg::BuildHuffmanLookup(dht.data(), dht.data() + 16, jpeg::kAcLookahead, t), STATUS_NO_MEMORY);
  for (void* p : hog) platform::FarFree(p);
}

}  // namespace
