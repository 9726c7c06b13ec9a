#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "image/row_depth.h"

namespace {

TEST(ConvertRowDepth, EveryPairOfDepths) {
  struct Case {
    int a, b;
    std::vector<uint8_t> in, out;
  } cases[] = {
      {1, 2, {0xFF, 0x10}, {0xFF, 0x7F, 0x42, 0x08}},
      {1, 3, {7}, {7, 7, 7}},
      {1, 4, {7, 9}, {7, 7, 7, 0, 9, 9, 9, 0}},
      {2, 1, {0xFF, 0x7F, 0x00, 0x00}, {248, 0}},
      {2, 3, {0xFF, 0x7F, 0x00, 0x00, 0x01, 0x00}, {255, 255, 255, 0, 0, 0, 15, 0, 0}},
      {2, 4, {0x01, 0x00}, {15, 0, 0, 0}},
      {3, 1, {1, 2, 3}, {2}},
      {3, 2, {0xFF, 0x08, 0x80}, {0x3F, 0x40}},
      {3, 4, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 0, 4, 5, 6, 0}},
      {4, 1, {10, 20, 30, 99}, {20}},
      {4, 2, {0xFF, 0x08, 0x80, 0x80}, {0x3F, 0xC0}},
      {4, 3, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 5, 6, 7}},
      {3, 3, {1, 2, 3}, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    uint32_t n = uint32_t(c.in.size()) / uint32_t(c.a);
    std::vector<uint8_t> row(std::max(c.in.size(), c.out.size()) + 4, 0xEE);
    std::copy(c.in.begin(), c.in.end(), row.begin());
    EXPECT_EQ(ConvertRowDepth(row.data(), n, c.a, c.b), n * uint32_t(c.b));
    EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + long(c.out.size())), c.out) << c.a << " to " << c.b;
  }
}

}  // namespace
