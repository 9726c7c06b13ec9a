#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/memory.h"
#include "readers/tiff_codec.h"
#include "readers/tiff_decode.h"
#include "support/test_machine.h"

namespace {

std::vector<uint8_t> PackCodes(const std::vector<std::pair<uint16_t, unsigned>>& codes) {
  BitWriter w;
  for (auto [code, width] : codes) w.Put(code, width);
  return w.Take();
}

// Decodes a strip into a buffer with guard bytes behind `capacity`.
struct LzwRun {
  int16_t result;
  uint32_t written;
  std::vector<uint8_t> out;
  bool guardIntact;
};

LzwRun DecodeLzw(const std::vector<uint8_t>& strip, uint32_t capacity) {
  TiffLzwState state;
  EXPECT_EQ(StartTiffLzw(state, capacity), STATUS_OK);
  std::vector<uint8_t> out(capacity + 16, 0xEE);
  LzwRun run{};
  run.result = DecodeTiffLzwStrip(state, strip.data(), uint32_t(strip.size()), out.data(), capacity, &run.written);
  StopTiffLzw(state);
  run.guardIntact = true;
  for (size_t i = capacity; i < out.size(); ++i) run.guardIntact &= out[i] == 0xEE;
  out.resize(run.written);
  run.out = out;
  return run;
}

// A strip through the streaming decoder, taken in pieces of `piece` bytes.
std::vector<uint8_t> Stream(const std::vector<uint8_t>& strip, uint32_t piece, bool* damaged = nullptr,
                            uint32_t window = kTiffLzwWindow, bool* withPlaces = nullptr) {
  TiffLzwStream stream;
  stream.windowSize = window;
  EXPECT_EQ(OpenTiffLzwStream(stream), STATUS_OK);
  if (withPlaces) *withPlaces = stream.places != nullptr;
  TiffByteInput input;
  MemoryTiffByteInput(input, strip.data(), uint32_t(strip.size()));
  StartTiffLzwStrip(stream, input, uint32_t(strip.size()));
  std::vector<uint8_t> out, buf(piece);
  for (uint32_t n; (n = ReadTiffLzwStream(stream, buf.data(), piece)) > 0;) out.insert(out.end(), buf.begin(), buf.begin() + n);
  if (damaged) *damaged = stream.damaged;
  CloseTiffLzwStream(stream);
  return out;
}

class TiffDecode : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(platform::FarLiveBlocks(), live0); }
  TestMachine tm;
  size_t live0 = platform::FarLiveBlocks();
};

TEST_F(TiffDecode, LzwSmallStrips) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint16_t, unsigned>> codes;
    int16_t result;
    std::string out;
  } cases[] = {
      {"A B A B", {{256, 9}, {65, 9}, {66, 9}, {258, 9}, {257, 9}}, 1, "ABAB"},
      // The code that is being defined: the previous string and its first character.
      {"K w K w K", {{256, 9}, {65, 9}, {258, 9}, {257, 9}}, 1, "AAA"},
      {"first code not clear", {{65, 9}, {66, 9}, {257, 9}}, 0, ""},
      {"code past the table", {{256, 9}, {65, 9}, {300, 9}, {257, 9}}, 0, "A"},
      {"no end code", {{256, 9}, {65, 9}, {66, 9}}, 0, "AB"},
      {"clear restarts the table", {{256, 9}, {65, 9}, {66, 9}, {256, 9}, {67, 9}, {67, 9}, {258, 9}, {257, 9}},
       1, "ABCCCC"},
      {"end code right after clear", {{256, 9}, {257, 9}}, 1, ""},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> strip = PackCodes(c.codes);
    LzwRun run = DecodeLzw(strip, 64);
    EXPECT_EQ(run.result, c.result) << c.name;
    EXPECT_EQ(std::string(run.out.begin(), run.out.end()), c.out) << c.name;
    EXPECT_TRUE(run.guardIntact) << c.name;
    // The streaming decoder agrees, damage included.
    std::vector<uint8_t> streamed = Stream(strip, 3);
    EXPECT_EQ(std::string(streamed.begin(), streamed.end()), c.out) << c.name;
  }
}

TEST_F(TiffDecode, LzwRoundTrips) {
  // Varied data fills the table several times over (9 to 12 bits, clear
  // codes when full); a long run makes strings far longer than 255.
  std::vector<uint8_t> varied;
  uint32_t seed = 12345;
  for (int i = 0; i < 60000; ++i) {
    seed = seed * 1103515245u + 12345u;
    varied.push_back(uint8_t((seed >> 16) % 23 + (i / 5000) * 7));
  }
  std::vector<uint8_t> run;
  for (int i = 0; i < 43000; ++i) run.push_back(i < 40000 ? 0x5A : varied[size_t(i)]);
  for (const auto* data : {&varied, &run}) {
    std::vector<uint8_t> strip = EncodeTiffLzw(*data);
    LzwRun decoded = DecodeLzw(strip, uint32_t(data->size()) + 10);
    EXPECT_EQ(decoded.result, 1);
    ASSERT_EQ(decoded.out.size(), data->size());
    EXPECT_TRUE(decoded.out == *data);
    EXPECT_TRUE(decoded.guardIntact);
    for (uint32_t piece : {1u, 7u, 4096u}) {
      bool damaged = true;
      EXPECT_TRUE(Stream(strip, piece, &damaged) == *data) << piece;
      EXPECT_FALSE(damaged);
    }
    // The smallest window: strings slide out of it and are spelled from the
    // table's links, and the long run's strings outgrow half of it.
    bool damaged = true;
    EXPECT_TRUE(Stream(strip, 5000, &damaged, 0) == *data);
    EXPECT_FALSE(damaged);
    // With memory for little more than the table, every string is spelled
    // from the links.
    std::vector<void*> hogs;
    const uint32_t spare = kTiffLzwTableSize * sizeof(TiffLzwLink) + 4200 + 2048;
    while (platform::FarCoreLeft() > spare + 64)
      hogs.push_back(platform::FarAlloc(std::min<uint32_t>(platform::FarCoreLeft() - spare, 60000)));
    bool withPlaces = true;
    EXPECT_TRUE(Stream(strip, 777, &damaged, kTiffLzwWindow, &withPlaces) == *data);
    EXPECT_FALSE(damaged);
    EXPECT_FALSE(withPlaces);
    for (void* h : hogs) platform::FarFree(h);
  }
}

TEST_F(TiffDecode, LzwNeverWritesPastTheCapacity) {
  std::vector<uint8_t> data(5000, 7);
  for (size_t i = 0; i < data.size(); i += 3) data[i] = uint8_t(i);
  std::vector<uint8_t> strip = EncodeTiffLzw(data);
  for (uint32_t capacity : {1u, 100u, 1001u, 4999u}) {
    LzwRun run = DecodeLzw(strip, capacity);
    EXPECT_EQ(run.result, 1) << capacity;
    EXPECT_EQ(run.written, capacity);
    EXPECT_TRUE(std::equal(run.out.begin(), run.out.end(), data.begin())) << capacity;
    EXPECT_TRUE(run.guardIntact) << capacity;
  }
}

TEST_F(TiffDecode, LzwDamagedStripsKeepWhatDecoded) {
  std::vector<uint8_t> data(3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 251 ^ (i / 7));
  std::vector<uint8_t> strip = EncodeTiffLzw(data);
  // Cut short: what the kept bytes hold decodes, the strip counts as damaged.
  std::vector<uint8_t> cut(strip.begin(), strip.begin() + long(strip.size() / 2));
  LzwRun run = DecodeLzw(cut, 3000);
  EXPECT_EQ(run.result, 0);
  EXPECT_GT(run.written, 500u);
  EXPECT_TRUE(std::equal(run.out.begin(), run.out.end(), data.begin()));
  // Clear codes alone outnumber the code array, which is sized by the output.
  std::vector<std::pair<uint16_t, unsigned>> clears(200, {256, 9});
  run = DecodeLzw(PackCodes(clears), 20);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.written, 0u);
  // Garbage after a clear: never a read or write out of bounds.
  std::vector<uint8_t> junk = {0x80, 0x00};
  for (int i = 0; i < 500; ++i) junk.push_back(uint8_t(i * 37 + 11));
  run = DecodeLzw(junk, 300);
  EXPECT_TRUE(run.guardIntact);
}

TEST_F(TiffDecode, Predictor) {
  const uint8_t gray[] = {10, 1, 1, 1};
  uint8_t out[4];
  UndoPredictor8(4, gray, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{10, 11, 12, 13}));
  const uint8_t rgb[] = {10, 20, 30, 1, 1, 1, 255, 0, 250};
  uint8_t out24[9];
  UndoPredictor24(3, rgb, out24);
  EXPECT_EQ(std::vector<uint8_t>(out24, out24 + 9), (std::vector<uint8_t>{10, 20, 30, 11, 21, 31, 10, 21, 25}));
}

// The vector predictor against the scalar one: every stride it takes, rows
// shorter than a vector, and tails that are no whole step, in place and not.
TEST_F(TiffDecode, VectorPredictorMatchesScalar) {
  uint32_t seed = 12345;
  for (uint32_t stride : {1u, 2u, 3u, 4u, 5u}) {
    for (uint32_t pixels : {1u, 3u, 5u, 6u, 7u, 11u, 16u, 33u, 100u, 2481u}) {
      const uint32_t values = pixels * stride;
      std::vector<uint8_t> in(values + 16);
      for (auto& b : in) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
      std::vector<uint8_t> want(in.size(), 0xA5);
      UndoPredictorScalar(in.data(), want.data(), values, stride);
      for (int level : {1, 2}) {
        std::vector<uint8_t> got(in.size(), 0xA5), inPlace = in;
        UndoPredictorAt(level, in.data(), got.data(), values, stride);
        UndoPredictorAt(level, inPlace.data(), inPlace.data(), values, stride);
        EXPECT_EQ(got, want) << "level " << level << " stride " << stride << " pixels " << pixels;
        EXPECT_TRUE(std::equal(want.begin(), want.begin() + values, inPlace.begin())) << level << " " << stride;
        // Bytes past the row are untouched.
        EXPECT_TRUE(std::equal(in.begin() + values, in.end(), inPlace.begin() + values)) << level << " " << stride;
      }
    }
  }
}

TEST_F(TiffDecode, PackBitsRows) {
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    uint32_t rowLength;
    std::vector<uint8_t> row;
    uint32_t consumed;
  } cases[] = {
      {"run FE 41", {0xFE, 0x41}, 3, {0x41, 0x41, 0x41}, 2},
      {"literal and run", {0x02, 1, 2, 3, 0xFF, 9}, 5, {1, 2, 3, 9, 9}, 6},
      {"128 is no operation", {0x80, 0x00, 7}, 1, {7}, 3},
      {"run cut at the row's end", {0xF6, 5}, 4, {5, 5, 5, 5}, 2},
      {"literal cut, all its bytes consumed", {0x04, 1, 2, 3, 4, 5, 0xFF, 8}, 3, {1, 2, 3}, 6},
      {"input ends inside the row", {0x01, 4}, 4, {4, 0, 0, 0}, 2},
  };
  for (const Case& c : cases) {
    TiffByteInput input;
    MemoryTiffByteInput(input, c.in.data(), uint32_t(c.in.size()));
    std::vector<uint8_t> row(c.rowLength + 4, 0xEE);
    EXPECT_EQ(DecodePackBitsRow(row.data(), input, c.rowLength), c.consumed) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + c.rowLength), c.row) << c.name;
    EXPECT_EQ(row[c.rowLength], 0xEE) << c.name;
    CloseTiffByteInput(input);
  }
}

TEST_F(TiffDecode, FaxCodesArePrefixFree) {
  for (int colour = 0; colour < 2; ++colour) {
    for (uint8_t a = 0; a < kFaxCodeCount; ++a) {
      ASSERT_GE(FaxCodeLength(colour, a), 2);
      ASSERT_LE(FaxCodeLength(colour, a), 13);
      for (uint8_t b = 0; b < kFaxCodeCount; ++b) {
        if (a == b) continue;
        unsigned la = FaxCodeLength(colour, a), lb = FaxCodeLength(colour, b);
        if (la > lb) continue;
        EXPECT_NE(FaxCodeBits(colour, b) >> (lb - la), FaxCodeBits(colour, a))
            << "colour " << colour << ": code " << int(a) << " is a prefix of " << int(b);
      }
    }
  }
  // A few words straight from the T.4 tables.
  EXPECT_EQ(FaxCodeBits(0, 0), 0x35);  // white 0: 00110101
  EXPECT_EQ(FaxCodeLength(1, 0), 10);  // black 0: 0000110111
  EXPECT_EQ(FaxCodeBits(1, 0), 0x37);
  EXPECT_EQ(FaxCodeBits(0, 64), 0x1B);  // white 64: 11011
  EXPECT_EQ(FaxCodeBits(1, 90), 0x65);  // black 1728: 0000001100101
  EXPECT_EQ(FaxCodeLength(1, 90), 13);
  EXPECT_EQ(FaxCodeBits(0, 103), 0x1F);  // 2560: 000000011111
  EXPECT_EQ(FaxCodeLength(0, 103), 12);
}

class TiffFax : public TiffDecode {
 protected:
  void SetUp() override { ASSERT_EQ(StartModifiedHuffman(fax), STATUS_OK); }
  void TearDown() override {
    StopModifiedHuffman(fax);
    TiffDecode::TearDown();
  }
  int16_t Decode(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, uint32_t rows, uint32_t width) {
    uint32_t rowLength = (width + 7) / 8;
    out.assign(rows * rowLength + 4, 0xEE);
    return DecodeModifiedHuffmanRows(fax, in.data(), uint32_t(in.size()), out.data(), rows, width, rowLength);
  }
  TiffFaxState fax;
};

TEST_F(TiffFax, HandCodedRows) {
  std::vector<uint8_t> out;
  // White 3 (1000), black 2 (11), white 3 (1000).
  EXPECT_EQ(Decode(PackCodes({{0b1000, 4}, {0b11, 2}, {0b1000, 4}}), out, 1, 8), 1);
  EXPECT_EQ(out[0], 0x18);
  // Two rows of width 4, each byte-aligned: black first (white 0), then all white.
  EXPECT_EQ(Decode({0b00110101, 0b01100000, 0b10110000}, out, 2, 4), 1);
  EXPECT_EQ(out[0], 0xF0);  // white 0, black 4 (011)
  EXPECT_EQ(out[1], 0x00);  // white 4 (1011)
  // White make-up 128 (10010) + 2 (0111), black make-up 64 (0000001111) + 6 (0010).
  EXPECT_EQ(Decode(PackCodes({{0b10010, 5}, {0b0111, 4}, {0b0000001111, 10}, {0b0010, 4}}), out, 1, 200), 1);
  for (int x = 0; x < 200; ++x) EXPECT_EQ((out[x / 8] >> (7 - x % 8)) & 1, x >= 130 ? 1 : 0) << x;
  EXPECT_EQ(out[25], 0xEE);
}

TEST_F(TiffFax, EncodedRowsWithLongRuns) {
  // Runs of every kind of code: terminating, make-up, extended make-up and
  // runs longer than 2560 (repeated make-up codes).
  const uint32_t width = 6000;
  std::vector<std::vector<uint8_t>> rows;
  for (uint32_t r = 0; r < 6; ++r) {
    std::vector<uint8_t> row(width, 0);
    uint32_t x = r * 3;
    uint32_t runs[] = {1, 2, 63, 64, 65, 1728, 1792, 2560, 2700, 5, 0};
    int colour = 1;
    for (uint32_t i = 0; x < width; ++i) {
      uint32_t n = runs[(i + r) % 11] + r;
      for (uint32_t k = 0; k < n && x < width; ++k, ++x) row[x] = uint8_t(colour);
      colour ^= 1;
    }
    rows.push_back(row);
  }
  std::vector<uint8_t> out;
  ASSERT_EQ(Decode(EncodeFaxRows(rows), out, 6, width), 1);
  for (uint32_t r = 0; r < 6; ++r)
    for (uint32_t x = 0; x < width; ++x)
      ASSERT_EQ((out[r * 750 + x / 8] >> (7 - x % 8)) & 1, rows[r][x]) << "row " << r << " x " << x;
}

TEST_F(TiffFax, DamagedRows) {
  std::vector<uint8_t> out;
  // Thirteen zero bits are no code of either colour.
  EXPECT_EQ(Decode({0x00, 0x00}, out, 1, 8), 0);
  // The input ends before the row is complete.
  EXPECT_EQ(Decode(PackCodes({{0b1000, 4}}), out, 1, 8), 0);
  // A run past the row's end is cut there: white 0, black 10 on a row of 4.
  EXPECT_EQ(Decode(PackCodes({{0b00110101, 8}, {0b0000100, 7}}), out, 1, 4), 1);
  EXPECT_EQ(out[0], 0xF0);
  EXPECT_EQ(out[1], 0xEE);
  // Zero-length runs forever end with the input, not in a loop.
  std::vector<std::pair<uint16_t, unsigned>> zeros;
  for (int i = 0; i < 100; ++i) zeros.push_back({i % 2 ? 0b0000110111 : 0b00110101, i % 2 ? 10u : 8u});
  EXPECT_EQ(Decode(PackCodes(zeros), out, 1, 8), 0);
}

TEST_F(TiffDecode, FillOrderReversal) {
  uint8_t b[] = {0x01, 0xC0, 0x5A, 0xFF};
  ReverseTiffBits(b, 4);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0x80, 0x03, 0x5A, 0xFF}));
}

}  // namespace
