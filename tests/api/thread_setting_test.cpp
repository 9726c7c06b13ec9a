/*
 * Feeds ReadThreadSetting a table of raw values with a default of 3 and checks acceptance, the
 * number and the exact refusal.
 */
#include <gtest/gtest.h>

#include <string>

#include "api/session.h"

namespace {

TEST(ThreadSetting, TakesOneToSixtyFourAndRefusesTheRestInOneLine) {
  // Null and empty give the default; a leading space is allowed, trailing letters and numbers too
  // large are not.
  const struct {
    const char* value;
    bool accepted;
    int threads;
  } cases[] = {{nullptr, true, 3}, {"", true, 3}, {"1", true, 1}, {"4", true, 4}, {"64", true, 64},
               {"0", false, 0},    {"65", false, 0}, {"-2", false, 0}, {"4x", false, 0}, {"four", false, 0},
               {" 4", true, 4},    {"99999999999999999999", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    int threads = 0;
    std::string error;
    EXPECT_EQ(api::ReadThreadSetting(c.value, 3, threads, error), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(threads, c.threads);
    } else {
      EXPECT_EQ(error, std::string("TORVIS_THREADS: '") + c.value + "' is not a number from 1 to 64");
    }
  }
}

}  // namespace
