// The screens of a run against what the viewer itself saves: the same files,
// the same machine, the program started as a user starts it with its PNG
// capture on.
#include "api/screens.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/png.h"

namespace {

namespace fs = std::filesystem;

// A file that can't be opened yields an empty string rather than an error, so a mistake in a path
// shows up later as a mismatch.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Owns one directory for the length of a scope; whatever was written in it has to be read before
// the object goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "torvis-api-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs the writable buffer of a string; path_
    // copies the result before that string ends.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error_code a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Native {
  // -1 stands until the process has been waited for; RunNative itself stores only values from 0
  // up.
  int status = -1;
  std::string out;
  std::map<std::string, ReferencePicture> screens;  // by capture name without ".png"
};

// The viewer in `dir` on `args`, saving its screens as PNG files.
Native RunNative(const fs::path& dir, const std::vector<std::string>& args, const std::string& machineSettings,
                 const std::map<std::string, std::string>& env = {}) {
  Native n;
  // Declared in the parent's scope, so the captures stay on disk until they have been read into n
  // and the function returns.
  TempDir shots;
  const fs::path outFile = shots.path() / "stdout";
  const pid_t pid = fork();
  // The child leaves this branch only through execv or _exit, so it never runs on into the test
  // program. _exit also skips the exit handlers and buffered output inherited from the parent.
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    const int o = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // 120 means the child could not be set up and 121, below, that the program could not be
    // started; either arrives in Native::status and fails the comparison there.
    if (null < 0 || o < 0 || chdir(dir.c_str()) != 0) _exit(120);
    dup2(null, 0);
    dup2(o, 1);
    setenv("TORVIS_MACHINE", machineSettings.c_str(), 1);
    setenv("TORVIS_SCREEN", ("png:" + (shots.path() / "png").string()).c_str(), 1);
    setenv("TORVIS_THREADS", "1", 1);
    // What the tester's own shell has set must not reach the viewer. This comes before the loop
    // over env, which may set TARGASET again for a case that wants it.
    unsetenv("TARGA");
    unsetenv("TARGASET");
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<std::string> line{TORVIS_VIEWER_BINARY};
    line.insert(line.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of line, so line has to be complete by now: a later insertion
    // could move the strings and leave the pointers dangling.
    for (auto& a : line) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(121);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  // Follows the shell's convention for a process ended by a signal: signal 11 gives 128 + 11 =
  // 139.
  n.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  n.out = Slurp(outFile);
  // If nothing was saved the png directory may not exist; with ec the loop then runs zero times
  // and screens stays empty.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(shots.path() / "png", ec)) {
    ReferencePicture p;
    EXPECT_TRUE(ReadReferencePng(e.path().string(), p)) << e.path();
    // stem() drops only the last extension, so "001-landscape.gif.png" is kept under
    // "001-landscape.gif", the form api::Screen::name has.
    n.screens[e.path().stem().string()] = std::move(p);
  }
  return n;
}

// Pairs each name with its contents in the order given, which is also the order in which the run
// numbers its screens.
std::vector<api::RunFile> Files(const fs::path& dir, const std::vector<std::string>& names) {
  std::vector<api::RunFile> files;
  for (const std::string& n : names) files.push_back({n, Slurp(dir / n)});
  return files;
}

// Every screen the capture saved is one the run gave, pixel for pixel, and
// the run gave no other screen of those kinds.
void ExpectSameScreens(const Native& native, const api::RunResult& run) {
  // A fatal failure returns from this helper only; the test that called it carries on.
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.status, native.status);
  EXPECT_EQ(run.console, native.out);
  size_t captured = 0;
  for (const api::Screen& s : run.screens) {
    // The capture holds no screens of this kind, so they are passed over before they are counted.
    if (s.kind == api::ScreenKind::kText) continue;
    ++captured;
    auto it = native.screens.find(s.name);
    if (it == native.screens.end()) {
      ADD_FAILURE() << s.name << ": not saved by the viewer";
      continue;
    }
    EXPECT_EQ(s.picture.width, it->second.width) << s.name;
    EXPECT_EQ(s.picture.height, it->second.height) << s.name;
    // Compared inside EXPECT_TRUE so that a difference doesn't print two whole pixel buffers.
    EXPECT_TRUE(s.picture.rgb == it->second.rgb) << s.name << ": the pixels differ";
  }
  // The loop finds run screens the viewer did not save; the count finds the opposite, a saved
  // screen the run never gave.
  EXPECT_EQ(captured, native.screens.size());
}

fs::path Samples() { return fs::path(TORVIS_SOURCE_DIR) / "samples"; }

TEST(RenderScreens, GivesTheScreensTheViewerSaves) {
  const struct {
    std::string machine;
    std::vector<std::string> files, options;
  } kCases[] = {
      {"", {"landscape.vrn"}, {}},
      {"card=vga", {"landscape.jpg"}, {}},
      {"hicolor=no", {"landscape24.tga"}, {"/X20", "/Y10"}},
      {"card=trident,vram=512", {"landscape.gif", "landscape.pcx", "readme.txt", "landscape8.bmp"}, {"/T3"}},
      {"targa=32", {"landscape24.tga", "landscape.vrn"}, {"/TA"}},
      {"", {"landscape-tiles.tif"}, {"/V320"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.machine + " " + c.files[0]);
    // Both sides get the same variables: RunNative sets them in the child, RenderScreens takes
    // them as an argument.
    const std::map<std::string, std::string> env =
        c.machine == "targa=32" ? std::map<std::string, std::string>{{"TARGASET", "T32"}}
                                : std::map<std::string, std::string>{};
    // Several files go to the viewer as a shell expands a pattern.
    std::vector<std::string> line = c.files;
    line.insert(line.end(), c.options.begin(), c.options.end());
    const Native native = RunNative(Samples(), line, c.machine, env);
    // No case starts with readme.txt, so each must have saved at least one screen; otherwise two
    // empty results would count as equal.
    ASSERT_FALSE(native.screens.empty() && c.files[0] != "readme.txt");
    ExpectSameScreens(native, api::RenderScreens(c.machine, Files(Samples(), c.files), c.options, env));
  }
}

// Files the views refuse: the error's wait shows the text screen, as the
// capture keeps it.
TEST(RenderScreens, GivesAnErrorsTextScreenAsTheViewerSavesIt) {
  for (const std::string file : {"jpeg/lay-arithmetic.jpg", "tga/pil-p_8.tga"}) {
    SCOPED_TRACE(file);
    // The viewer runs in the file's own directory and gets the bare name, so its messages and
    // screen names match those of a run that knows no directories.
    const fs::path host = CorpusPath(file);
    const std::string name = host.filename().string();
    const Native native = RunNative(host.parent_path(), {name}, "");
    const api::RunResult run = api::RenderScreens("", Files(host.parent_path(), {name}), {});
    ExpectSameScreens(native, run);
    EXPECT_NE(run.console.find("ERROR "), std::string::npos) << run.console;
    ASSERT_FALSE(run.screens.empty());
    // Although it shows text, the screen of an error's wait is kShown and not kText, and so
    // ExpectSameScreens compares it with the capture.
    EXPECT_EQ(run.screens.back().kind, api::ScreenKind::kShown);
    EXPECT_EQ(run.screens.back().waitSeconds, 2);
  }
}

TEST(RenderScreens, ShowsTheMessagesBetweenPicturesAndAfterARefusedFile) {
  const api::RunResult run =
      api::RenderScreens("", Files(Samples(), {"landscape.gif", "readme.txt"}), {"/T0"});
  ASSERT_TRUE(run.started) << run.error;
  std::vector<std::string> order;
  for (const api::Screen& s : run.screens) order.push_back(s.name);
  // The text screen comes before the picture it announces. With /T0 the refused file leaves its
  // text screen alone, with no shown screen for the error.
  EXPECT_EQ(order, (std::vector<std::string>{"001-landscape.gif-text", "001-landscape.gif", "002-readme.txt-text"}));
  // The text screen is the card's 720 x 400 and not blank.
  const machine::Picture& text = run.screens.back().picture;
  EXPECT_EQ(text.width, 720);
  EXPECT_EQ(text.height, 400);
  EXPECT_TRUE(std::any_of(text.rgb.begin(), text.rgb.end(), [](uint8_t v) { return v != 0; }));
  EXPECT_NE(run.console.find("TORVIS: error opening file readme.txt"), std::string::npos);
  EXPECT_EQ(run.screens[1].title, "landscape.gif - 640 x 480, 32768 colours - ET4000");
  // Each screen keeps what was printed for its file, whatever mode showed it.
  EXPECT_NE(run.screens[1].messages.find("Viewing image file landscape.gif to VGA screen"), std::string::npos);
  EXPECT_EQ(run.screens[2].messages.find("landscape.gif"), std::string::npos) << run.screens[2].messages;
  EXPECT_NE(run.screens[2].messages.find("TORVIS: error opening file readme.txt"), std::string::npos);
}

TEST(RenderScreens, KeepsHowLongEachWaitWas) {
  std::vector<api::RunFile> files = Files(Samples(), {"landscape.gif"});
  files.push_back({"bad.jpg", CorpusBytes("jpeg/lay-arithmetic.jpg")});
  // picture is the wait expected for the GIF: 99 seconds with no option, else the number after /T.
  // The wait after an error stays 2 in all four cases, even with /T0.
  const struct {
    std::vector<std::string> options;
    int picture;
  } kCases[] = {{{}, 99}, {{"/T5"}, 5}, {{"/T0"}, 0}, {{"/T3600"}, 3600}};
  for (const auto& c : kCases) {
    const api::RunResult run = api::RenderScreens("", files, c.options);
    ASSERT_TRUE(run.started) << run.error;
    std::map<std::string, int> waits;
    for (const api::Screen& s : run.screens) waits[s.name] = s.waitSeconds;
    EXPECT_EQ(waits["001-landscape.gif"], c.picture);
    EXPECT_EQ(waits["001-landscape.gif-text"], 0);
    EXPECT_EQ(waits["002-bad.jpg"], 2);  // after an error
  }
}

// Each screen is handed on once its wait is over, so a caller can show the
// first pictures while the rest decode.
TEST(RenderScreens, HandsOnEachScreenWhenItIsFinal) {
  for (const std::vector<std::string>& options : {std::vector<std::string>{"/T7"}, {"/TA", "/T7"}}) {
    std::vector<std::string> seen;
    const api::RunResult run = api::RenderScreens(
        "", Files(Samples(), {"landscape.gif", "readme.txt", "landscape.vrn"}), options, {},
        [&](const api::Screen& s) { seen.push_back(s.name + " " + std::to_string(s.waitSeconds)); });
    std::vector<std::string> all;
    for (const api::Screen& s : run.screens) all.push_back(s.name + " " + std::to_string(s.waitSeconds));
    EXPECT_EQ(seen, all);
    // Keeps the comparison above from passing on two empty lists.
    EXPECT_GE(all.size(), 4u);
  }
}

TEST(RenderScreens, ServesEachFileUnderOneDosName) {
  const std::string gif = Slurp(Samples() / "landscape.gif");
  const api::RunResult run = api::RenderScreens(
      "", {{"a.gif", gif}, {"A.GIF", gif}, {"pics/b:c.gif", gif}, {"", gif}, {"x\\a.gif", gif}}, {"/T0"});
  ASSERT_TRUE(run.started) << run.error;
  // Names are compared without regard to case, so "A.GIF" becomes the second a.gif and "x\a.gif",
  // cut at its backslash, the third, each in its own case. "pics/" is dropped, the colon becomes
  // an underscore and an empty name becomes FILE.
  EXPECT_EQ(run.names, (std::vector<std::string>{"a.gif", "A~2.GIF", "b_c.gif", "FILE", "a~3.gif"}));
  int shown = 0;
  for (const api::Screen& s : run.screens) shown += s.kind == api::ScreenKind::kShown;
  EXPECT_EQ(shown, 5);
}

TEST(RenderScreens, RefusesMalformedMachineSettingsBeforeRunning) {
  const api::RunResult run = api::RenderScreens("card=cga", Files(Samples(), {"landscape.gif"}), {});
  EXPECT_FALSE(run.started);
  EXPECT_NE(run.error.find("card"), std::string::npos) << run.error;
  EXPECT_TRUE(run.screens.empty());
  // A run with no files doesn't start either, even with valid settings.
  EXPECT_FALSE(api::RenderScreens("", {}, {}).started);
}

}  // namespace
