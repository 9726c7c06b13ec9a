#include "api/picture.h"

#include <gtest/gtest.h>

#include "api/session.h"
#include "support/corpus.h"

namespace {

// What stays refused says why in words that name the feature; what a peer
// reads is never called damaged.
TEST(PictureReasons, JpegRefusalsNameTheFeature) {
  machine::MachineConfig config;
  auto m = api::BuildMachine(config);
  api::MachineScope scope(*m);
  const struct {
    const char* file;
    int code;
    const char* reason;
  } cases[] = {
      {"jpeg/ljt-monkey12.jpg", -63, "JPEG: 12-bit samples are not read"},
      {"jpeg/ljt-testimgari.jpg", -63, "JPEG: arithmetic coding is not read"},
      {"jpeg/prog-arithmetic.jpg", -63, "JPEG: arithmetic coding is not read"},

      {"jpeg/lay-cmyk.jpg", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    machine::Picture picture;
    const api::ReadOutcome out = api::ReadPicture(CorpusPath(c.file), picture);
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.reason, c.reason);
  }
  // A cut picture of the plane decoder tells how far its data came, as any
  // cut JPEG does.
  machine::Picture cut;
  const api::ReadOutcome out = api::ReadPicture(CorpusPath("jpeg/lay-cmyk-cut.jpg"), cut);
  EXPECT_EQ(out.code, 1);
  EXPECT_EQ(out.shortfall, "16 of 149 rows");
}

}  // namespace
