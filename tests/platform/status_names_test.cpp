#include "platform/status_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/status.h"

// Every code an operation may report has its own words.
TEST(StatusReason, EveryCodeHasItsOwnWords) {
  std::set<std::string> seen;
  for (int code = -70; code <= 1; ++code) {
    if (!IsTableStatus(code)) continue;
    SCOPED_TRACE(code);
    const std::string reason = StatusReason(code);
    EXPECT_NE(reason, "unknown status");
    EXPECT_TRUE(seen.insert(reason).second) << reason;
  }
  EXPECT_GT(seen.size(), 40u);
  EXPECT_EQ(std::string(StatusReason(-63)), "JPEG process not supported (arithmetic, 12-bit, lossless or hierarchical)");
  EXPECT_EQ(std::string(StatusReason(-62)), "damaged: the compressed data ends early");
  EXPECT_EQ(std::string(StatusReason(-99)), "unknown status");
}
