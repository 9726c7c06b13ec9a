// torvis-thumbnail as the desktop's thumbnail manager runs it: every corpus
// picture with a reference comes out as the reference shrunk the same way;
// a file it cannot read ends with status 1 and leaves no file behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "api/scale.h"
#include "support/corpus.h"
#include "support/png.h"

namespace {

namespace fs = std::filesystem;

const std::string kThumbnailer = std::string(TORVIS_TOOLS_DIR) + "/torvis-thumbnail";

int RunThumbnailer(const std::string& args) {
  const int rc = std::system((kThumbnailer + " " + args + " 2>/dev/null").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

double Psnr(const machine::Picture& a, const ReferencePicture& b) {
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) sum += (double(a.rgb[i]) - b.rgb[i]) * (double(a.rgb[i]) - b.rgb[i]);
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(a.rgb.size()) / sum);
}

class ThumbnailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("torvis-thumbnail-test-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ThumbnailTest, EveryReferencePictureShrinksAsItsReference) {
  int compared = 0;
  for (const ManifestRow& row : AllManifestRows()) {
    if (row.compare != "exact" && row.compare != "psnr") continue;
    SCOPED_TRACE(row.file);
    const std::string out = (dir_ / "t.png").string();
    ASSERT_EQ(RunThumbnailer("-s 48 " + Quote(CorpusPath(row.file)) + " " + Quote(out)), 0);
    ReferencePicture got, ref;
    ASSERT_TRUE(ReadReferencePng(out, got));
    ASSERT_TRUE(ReadCorpusReference(row.reference, ref));
    machine::Picture full;
    full.width = ref.width;
    full.height = ref.height;
    full.rgb = ref.rgb;
    const machine::Picture want = api::ShrinkToFit(full, 48);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    EXPECT_LE(std::max(got.width, got.height), 48);
    if (row.compare == "exact") EXPECT_EQ(got.rgb, want.rgb);
    else EXPECT_GE(Psnr(want, got), 35.0);
    fs::remove(out);
    ++compared;
  }
  EXPECT_GT(compared, 150);
}

TEST_F(ThumbnailTest, RefusedFilesEndWithStatusOneAndNoFile) {
  const fs::path text = dir_ / "notes.txt";
  { std::FILE* f = std::fopen(text.c_str(), "w"); std::fputs("not a picture\n", f); std::fclose(f); }
  for (const std::string& in : {text.string(), (dir_ / "missing.vrn").string()}) {
    SCOPED_TRACE(in);
    const fs::path out = dir_ / "t.png";
    EXPECT_EQ(RunThumbnailer("-s 128 " + Quote(in) + " " + Quote(out.string())), 1);
    EXPECT_FALSE(fs::exists(out));
  }
  EXPECT_EQ(RunThumbnailer("-s 0 " + Quote(text.string()) + " x.png"), 2);
  EXPECT_EQ(RunThumbnailer(Quote(text.string())), 2);
}

TEST(ShrinkToFit, KeepsTheShapeAndAveragesEachBox) {
  machine::Picture p;
  p.width = 4;
  p.height = 2;
  // Left half black, right half white: two output pixels of 0 and 255.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) p.rgb.push_back(x < 2 ? 0 : 255);
  const machine::Picture s = api::ShrinkToFit(p, 2);
  ASSERT_EQ(s.width, 2);
  ASSERT_EQ(s.height, 1);
  EXPECT_EQ(s.rgb, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
  EXPECT_EQ(api::ShrinkToFit(p, 8).width, 4);  // already fits: unchanged
  machine::Picture tall;
  tall.width = 1;
  tall.height = 1000;
  tall.rgb.assign(3000, 7);
  const machine::Picture t = api::ShrinkToFit(tall, 10);
  EXPECT_EQ(t.width, 1);  // never below one pixel
  EXPECT_EQ(t.height, 10);
  EXPECT_EQ(t.rgb[0], 7);
}

}  // namespace
