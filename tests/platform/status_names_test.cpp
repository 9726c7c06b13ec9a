#include "platform/status_names.h"

#include <gtest/gtest.h>

#include <cerrno>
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

// A host's refusal in words that name the place, and which refusals fewer
// things at once may get past.
TEST(HostFailureWords, NameThePlaceAndTheCause) {
  const struct {
    int error;
    const char* words;
    bool limit;
  } cases[] = {
      {ENOSPC, "TMP (/t) is full", true},
      {EDQUOT, "TMP (/t): the disk quota is used up", true},
      {EFBIG, "TMP (/t): the file size limit is reached", false},
      {EMFILE, "too many files are open (the limit of open files for this process)", true},
      {EIO, "TMP (/t): input/output error", false},
      {0, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostFailureWords(c.error, "TMP (/t)"), c.words);
    EXPECT_EQ(IsHostLimit(c.error), c.limit) << c.error;
  }
}
