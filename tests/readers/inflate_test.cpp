// The built-in inflater (used where neither zlib nor libdeflate is linked)
// against zlib: every block kind and level, cut and damaged streams, and an
// output buffer that fills before the stream ends.
#include "readers/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

std::vector<uint8_t> Compress(const std::vector<uint8_t>& data, int level) {
  uLongf size = compressBound(uLong(data.size()));
  std::vector<uint8_t> out(size);
  EXPECT_EQ(compress2(out.data(), &size, data.data(), uLong(data.size()), level), Z_OK);
  out.resize(size);
  return out;
}

TEST(Inflate, GivesZlibsBytesForEveryLevelAndKindOfData) {
  std::mt19937 rng(7);
  for (int t = 0; t < 60; ++t) {
    SCOPED_TRACE(t);
    std::vector<uint8_t> data(rng() % 70000);
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = t % 3 == 0 ? uint8_t(rng()) : t % 3 == 1 ? uint8_t(i / 7) : uint8_t((rng() % 4) * 60);
    const std::vector<uint8_t> z = Compress(data, t % 10);  // level 0: stored blocks; 1: fixed codes
    std::vector<uint8_t> out(data.size() + 16);
    size_t produced = 0;
    ASSERT_EQ(InflateZlib(z.data(), z.size(), out.data(), out.size(), produced), InflateResult::kDone);
    out.resize(produced);
    EXPECT_EQ(out, data);
    if (data.size() > 10) {
      std::vector<uint8_t> half(data.size() / 2);
      EXPECT_EQ(InflateZlib(z.data(), z.size(), half.data(), half.size(), produced), InflateResult::kFull);
      EXPECT_EQ(produced, half.size());
      EXPECT_TRUE(std::equal(half.begin(), half.end(), data.begin()));
    }
  }
}

TEST(Inflate, CutOrDamagedStreamsAreBrokenNeverRead) {
  std::mt19937 rng(9);
  std::vector<uint8_t> data(50000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 251 ^ (i >> 9));
  const std::vector<uint8_t> z = Compress(data, 6);
  std::vector<uint8_t> out(data.size());
  size_t produced = 0;
  for (size_t cut : {size_t(0), size_t(1), size_t(2), z.size() / 2, z.size() - 1})
    EXPECT_EQ(InflateZlib(z.data(), cut, out.data(), out.size(), produced), InflateResult::kBroken) << cut;
  for (int t = 0; t < 200; ++t) {  // flipped bytes: any result but a crash; a match only with a sound check
    std::vector<uint8_t> bad = z;
    bad[2 + rng() % (bad.size() - 2)] ^= uint8_t(1 + rng() % 255);
    if (InflateZlib(bad.data(), bad.size(), out.data(), out.size(), produced) == InflateResult::kDone)
      EXPECT_EQ(out, data);
  }
  const uint8_t notZlib[] = {0x1F, 0x8B, 0x08, 0x00};
  EXPECT_EQ(InflateZlib(notZlib, sizeof notZlib, out.data(), out.size(), produced), InflateResult::kBroken);
}

}  // namespace
