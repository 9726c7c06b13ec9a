// The README's pictures must be what the viewer shows today; when a change
// alters a screen on purpose, docs/make-pictures.sh remakes them.
#include <gtest/gtest.h>

#include <string>

#include "support/png.h"
#include "support/test_machine.h"
#include "support/viewer_run.h"

namespace {

struct PictureSetup {
  const char* picture;
  const char* machine;
  const char* option;  // "" for none
};

const PictureSetup kSetups[] = {
    {"et4000-hicolor", "", ""},
    {"vga-320x200", "card=vga", ""},
    {"et4000-256-colours", "card=et4000,hicolor=no", ""},
    {"targa", "targa=16", "/TA"},
};

TEST(ReadmePictures, EachIsTheScreenTheViewerShows) {
  const std::string sample = ReadHostFile(std::string(TORVIS_SOURCE_DIR) + "/samples/landscape.jpg");
  ASSERT_FALSE(sample.empty());
  for (const PictureSetup& s : kSetups) {
    SCOPED_TRACE(s.picture);
    TestMachine tm(s.machine);
    tm.WriteFile("LANDSCAPE.JPG", sample);
    machine::Picture shown;
    tm.m().onWaitBegins = [&](uint16_t, const std::string&, bool targa) {
      shown = targa ? tm.m().targa->ScanOut() : tm.m().video->ScanOut();
    };
    std::vector<std::string> args{"LANDSCAPE.JPG", "/T0"};
    if (*s.option) args.push_back(s.option);
    RunViewer(args);

    ReferencePicture readme;
    const std::string path = std::string(TORVIS_SOURCE_DIR) + "/docs/pictures/" + s.picture + ".png";
    ASSERT_TRUE(ReadReferencePng(path, readme)) << path;
    ASSERT_EQ(readme.width, shown.width);
    ASSERT_EQ(readme.height, shown.height);
    EXPECT_TRUE(readme.rgb == shown.rgb) << path << " is stale: run docs/make-pictures.sh";
  }
}

}  // namespace
