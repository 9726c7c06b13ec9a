// What the README and the manual page say about where pictures land must be
// what the viewer does.
#include <gtest/gtest.h>

#include <string>

#include "machine/core/picture.h"
#include "support/test_machine.h"
#include "support/viewer_run.h"

namespace {

std::string Doc(const char* path) { return ReadHostFile(std::string(TORVIS_SOURCE_DIR) + "/" + path); }

// The text of a document between `from` and the next `to`, blanks and
// roff hyphen escapes folded so that line breaks do not matter.
std::string Passage(const std::string& doc, const std::string& from, const std::string& to) {
  const size_t a = doc.find(from);
  if (a == std::string::npos) return {};
  const size_t b = doc.find(to, a + from.size());
  std::string text = doc.substr(a, b == std::string::npos ? std::string::npos : b - a), out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\\-") == 0) continue;
    const char c = text[i] == '\n' ? ' ' : text[i];
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

// A 24-bit TGA of w x h pixels, one colour, bottom row first.
std::string SolidTga(int w, int h) {
  std::string t(18, '\0');
  t[2] = 2;
  t[12] = char(w), t[14] = char(h), t[16] = 24;
  for (int i = 0; i < w * h; ++i) t += std::string{char(255), char(255), char(255)};
  return t;
}

TEST(DocsWords, TheManualsPositionExampleIsWhereThePictureLands) {
  const std::string example = Passage(Doc("docs/man/torvis.1"), ".SH EXAMPLES", ".RE");
  ASSERT_NE(example.find("/X20 /Y20"), std::string::npos) << example;
  EXPECT_EQ(example.find("top left"), std::string::npos) << example;
  EXPECT_NE(example.find("20 from the bottom"), std::string::npos) << example;

  TestMachine tm;  // high colour: the background stays black
  tm.WriteFile("W.TGA", SolidTga(10, 10));
  machine::Picture shown;
  tm.m().onWaitBegins = [&](uint16_t, const std::string&, bool) { shown = tm.m().video->ScanOut(); };
  RunViewer({"W.TGA", "/T0", "/X20", "/Y20"});
  ASSERT_EQ(shown.height, 480);
  auto lit = [&](int x, int y) { return shown.rgb[(size_t(y) * shown.width + x) * 3] > 128; };
  const int bottom = 479 - 20;  // the picture's bottom row
  EXPECT_TRUE(lit(20, bottom) && lit(29, bottom - 9));
  EXPECT_FALSE(lit(19, bottom) || lit(20, bottom + 1) || lit(30, bottom) || lit(20, bottom - 10));
}

// The direct high-colour path shows a large picture's bottom-left corner;
// the README says so where it says pictures are fitted, and the way round.
TEST(DocsWords, TheReadmeSaysWhenAPictureIsNotFitted) {
  const std::string fitted = Passage(Doc("README.md"), "and fits the picture to it.", "\n\n");
  for (const char* words : {"bottom-left 640 x 480", "`hicolor=no`", "`torvis-topng`", "wider than 9195 pixels",
                            "wider than 18390"})
    EXPECT_NE(fitted.find(words), std::string::npos) << words << " in: " << fitted;
}

}  // namespace
