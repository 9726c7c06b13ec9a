// The collection tools run as a user runs them: on temporary trees, checked
// by their files, lines and exit statuses.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/png.h"

namespace fs = std::filesystem;

namespace {

const std::string kCorpus = TORVIS_CORPUS_DIR;
const std::string kTools = TORVIS_TOOLS_DIR;

struct Ran {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "torvis-tools-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs a tool with arguments (each quoted) in the scratch directory; a
  // timeout turns a hang into a failure.
  Ran Tool(const std::string& tool, const std::vector<std::string>& args, const std::string& env = "") {
    std::string cmd = "cd " + Quote(dir_.string()) + " && " + env + " timeout 60 " + Quote(kTools + "/" + tool);
    for (const auto& a : args) cmd += " " + Quote(a);
    cmd += " >" + Quote((dir_ / ".out").string()) + " 2>" + Quote((dir_ / ".err").string());
    Ran r;
    int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(dir_ / ".out");
    r.err = Slurp(dir_ / ".err");
    fs::remove(dir_ / ".out");
    fs::remove(dir_ / ".err");
    return r;
  }

  fs::path Put(const std::string& name, const std::string& corpusFile) {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    fs::copy_file(kCorpus + "/" + corpusFile, p, fs::copy_options::overwrite_existing);
    return p;
  }
  fs::path PutBytes(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  // Every file below `root`, relative, with its bytes.
  static std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = Slurp(e.path());
    return files;
  }

  fs::path dir_;
};

constexpr const char* kGif = "gif/pil-hopper.gif";
constexpr const char* kPcx = "pcx/gen-8bit-256.pcx";
constexpr const char* kJpeg = "jpeg/gen-641x479.jpg";

double Psnr(const ReferencePicture& a, const ReferencePicture& b) {
  double se = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) se += double(a.rgb[i] - b.rgb[i]) * (a.rgb[i] - b.rgb[i]);
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.rgb.size()) / se);
}

}  // namespace

// The whole corpus in one call: each picture equals its reference (or reaches
// the decoder's floor), each refusal is named with its reason, and a second
// call changes nothing.
TEST_F(ToolsTest, CorpusTreeConvertsInOneCall) {
  Ran four = Tool("torvis-topng", {"-r", "-j", "4", "-o", "four", kCorpus});
  EXPECT_EQ(four.status, 1) << four.err;  // the corpus holds damaged files on purpose
  int compared = 0;
  for (const ManifestRow& row : AllManifestRows()) {
    SCOPED_TRACE(row.file);
    fs::path png = dir_ / "four" / fs::path(row.file).replace_extension(".png");
    if (row.compare == "none") continue;
    ASSERT_TRUE(fs::exists(png)) << four.err;
    ReferencePicture got, ref;
    ASSERT_TRUE(ReadReferencePng(png.string(), got));
    ASSERT_TRUE(ReadReferencePng(kCorpus + "/" + row.reference, ref));
    ASSERT_EQ(got.width, ref.width);
    ASSERT_EQ(got.height, ref.height);
    if (row.compare == "exact") EXPECT_TRUE(got.rgb == ref.rgb);
    else EXPECT_GE(Psnr(got, ref), 40.0);
    ++compared;
  }
  EXPECT_GT(compared, 150);

  // The summary, then one line per refusal, each with a reason in words.
  std::istringstream lines(four.err);
  std::string line, summary;
  size_t refusals = 0;
  while (std::getline(lines, line)) {
    if (line.find(" converted, ") != std::string::npos) {
      summary = line;
      continue;
    }
    ++refusals;
    EXPECT_EQ(line.rfind(kCorpus, 0), 0u) << line;
    EXPECT_EQ(line.find("unknown status"), std::string::npos) << line;
    EXPECT_NE(line.find(": "), std::string::npos) << line;
  }
  EXPECT_NE(four.err.find("README.md: not one of the eight formats (-9)"), std::string::npos);
  size_t converted = 0, skipped = 0, refused = 0, truncated = 0;
  ASSERT_EQ(std::sscanf(summary.c_str(), "%zu converted, %zu skipped, %zu refused, %zu truncated", &converted,
                        &skipped, &refused, &truncated), 4)
      << summary;
  EXPECT_EQ(truncated, 9u);  // the corpus's cut files: not written without --partial
  EXPECT_EQ(refused + truncated, refusals);
  EXPECT_EQ(skipped, 0u);
  EXPECT_EQ(converted, Tree(dir_ / "four").size());

  auto before = Tree(dir_ / "four");
  std::map<std::string, fs::file_time_type> times;
  for (auto& e : fs::recursive_directory_iterator(dir_ / "four")) times[e.path().string()] = e.last_write_time();
  Ran again = Tool("torvis-topng", {"-r", "-o", "four", kCorpus});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("0 converted, " + std::to_string(converted) + " skipped"), std::string::npos) << again.err;
  EXPECT_TRUE(Tree(dir_ / "four") == before);
  for (auto& e : fs::recursive_directory_iterator(dir_ / "four"))
    EXPECT_EQ(times[e.path().string()], e.last_write_time()) << e.path();
}

// One worker or four: the same files, the same lines.
TEST_F(ToolsTest, OutputDoesNotDependOnTheWorkerCount) {
  const std::vector<std::string> folders = {kCorpus + "/vorn", kCorpus + "/tga", kCorpus + "/bmp"};
  std::vector<std::string> one = {"-j", "1", "-o", "one"}, four = {"-j", "4", "-o", "four"};
  one.insert(one.end(), folders.begin(), folders.end());
  four.insert(four.end(), folders.begin(), folders.end());
  Ran a = Tool("torvis-topng", one), b = Tool("torvis-topng", four);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.err, b.err);
  EXPECT_GT(Tree(dir_ / "one").size(), 40u);
  EXPECT_TRUE(Tree(dir_ / "one") == Tree(dir_ / "four"));
}

// Output names: the tree below the directory argument under -o, a clash
// resolved by the later file keeping its whole name, hidden files and
// directories left out of walks, -r reaching sub-directories.
TEST_F(ToolsTest, OutputNamesFollowTheTreeAndResolveClashes) {
  Put("pics/a.gif", kGif);
  Put("pics/a.pcx", kPcx);
  Put("pics/sub/deep/b.jpg", kJpeg);
  Put("pics/.hidden.gif", kGif);
  Put("pics/.cache/c.gif", kGif);
  Ran r = Tool("torvis-topng", {"-r", "-o", "out", "pics"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "3 converted, 0 skipped, 0 refused\n"
            "1 hidden directory not entered and 1 hidden file left out; --hidden takes them\n");
  std::set<std::string> names;
  for (auto& [name, bytes] : Tree(dir_ / "out")) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"a.png", "a.pcx.png", "sub/deep/b.png"}));

  // Without -r only the directory's own files; without -o beside them.
  Ran flat = Tool("torvis-topng", {"pics"});
  EXPECT_EQ(flat.status, 0) << flat.err;
  EXPECT_TRUE(fs::exists(dir_ / "pics/a.png"));
  EXPECT_TRUE(fs::exists(dir_ / "pics/a.pcx.png"));
  EXPECT_FALSE(fs::exists(dir_ / "pics/sub/deep/b.png"));
  EXPECT_TRUE(Tree(dir_ / "out")["a.png"] == Slurp(dir_ / "pics/a.png"));
  // A second walk takes the PNGs it wrote for outputs, not for inputs.
  Ran second = Tool("torvis-topng", {"pics"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "0 converted, 2 skipped, 0 refused\n1 hidden file left out; --hidden takes them\n");

  // --hidden takes what was left out.
  Ran hidden = Tool("torvis-topng", {"-r", "--hidden", "-o", "all", "pics"});
  EXPECT_EQ(hidden.err, "5 converted, 0 skipped, 0 refused\n");
  EXPECT_TRUE(fs::exists(dir_ / "all/.hidden.png"));
  EXPECT_TRUE(fs::exists(dir_ / "all/.cache/c.png"));
}

// Only a PNG this tool wrote is ever passed over or replaced: its mark
// names the tool and the source. Any other file at an output's place is
// reported and its picture not converted, with -f too; nothing is left under
// a temporary name.
TEST_F(ToolsTest, OnlyPngsThisToolWroteAreReplaced) {
  Put("a.gif", kGif);
  PutBytes("a.png", "mine");
  for (auto args : {std::vector<std::string>{"a.gif", "-j", "2"}, {"-f", "a.gif"}, {"-f", "."}}) {
    Ran r = Tool("torvis-topng", args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "0 converted, 0 skipped, 1 refused") << r.err;
    EXPECT_NE(r.err.find("a.png is there and was not written by torvis-topng: it is kept"), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(dir_ / "a.png"), "mine");
  }

  // Its own PNG: kept (skipped) on a second run, replaced with -f.
  Put("b.gif", kGif);
  EXPECT_EQ(Tool("torvis-topng", {"b.gif"}).err, "1 converted, 0 skipped, 0 refused\n");
  const std::string png = Slurp(dir_ / "b.png");
  EXPECT_NE(png.find(std::string("tEXtSoftware\0torvis-topng", 25)), std::string::npos);
  EXPECT_NE(png.find(std::string("tEXtSource file\0b.gif", 21)), std::string::npos);
  EXPECT_EQ(Tool("torvis-topng", {"b.gif"}).err, "0 converted, 1 skipped, 0 refused\n");
  Ran forced = Tool("torvis-topng", {"-f", "b.gif"});
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.err, "1 converted, 0 skipped, 0 refused\n");
  EXPECT_TRUE(Slurp(dir_ / "b.png") == png);
  // One this tool wrote from another picture is not this one's output.
  fs::copy_file(dir_ / "b.png", dir_ / "c.png");
  Put("c.pcx", kPcx);
  Ran other = Tool("torvis-topng", {"c.pcx"});
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("c.png was written from b.gif: it is kept and c.pcx is not converted (-f replaces it)"),
            std::string::npos) << other.err;
  for (auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos);
}

// The two-argument form takes options; it writes the named output and
// touches nothing beside the input.
TEST_F(ToolsTest, TwoArgumentFormTakesOptions) {
  Put("photo.jpg", kJpeg);
  PutBytes("photo.png", "the user's own picture");
  for (auto args : {std::vector<std::string>{"-f", "photo.jpg", "new.png"}, {"photo.jpg", "-j", "2", "new.png"}}) {
    fs::remove(dir_ / "new.png");
    Ran r = Tool("torvis-topng", args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    int w = 0, h = 0;
    EXPECT_TRUE(PngSize((dir_ / "new.png").string(), w, h));
    EXPECT_EQ(w, 641);
    EXPECT_EQ(Slurp(dir_ / "photo.png"), "the user's own picture");
  }
}

// Outputs of earlier runs are never inputs or clash partners: a picture
// misnamed .png beside others gets one PNG, and a second run changes nothing.
TEST_F(ToolsTest, ASecondRunChangesNothing) {
  Put("pics/x.png", kGif);  // a GIF misnamed
  Put("pics/y.gif", kGif);
  Ran first = Tool("torvis-topng", {"pics"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "2 converted, 0 skipped, 0 refused\n");
  const auto tree = Tree(dir_ / "pics");
  EXPECT_EQ(tree.size(), 4u);
  EXPECT_TRUE(tree.count("x.png.png") && tree.count("y.png"));
  for (int run = 0; run < 2; ++run) {
    Ran again = Tool("torvis-topng", {"pics"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "0 converted, 2 skipped, 0 refused\n");
    EXPECT_TRUE(Tree(dir_ / "pics") == tree);
  }
}

// Walks say what they did not enter and why: a sub-tree past the system's
// path limit (and, for a user other than root, a directory without read
// permission) makes the status 1.
TEST_F(ToolsTest, WalksSayWhatTheyDidNotEnter) {
  Put("pics/a.gif", kGif);
  // 24 levels of 200-character names: the paths pass PATH_MAX (4096).
  const std::string level(200, 'd');
  int at = open((dir_ / "pics").c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 24 && at >= 0; ++i) {
    ASSERT_EQ(mkdirat(at, level.c_str(), 0700), 0);
    const int next = openat(at, level.c_str(), O_RDONLY | O_DIRECTORY);
    close(at);
    at = next;
  }
  ASSERT_GE(at, 0);
  const int gif = openat(at, "deep.gif", O_WRONLY | O_CREAT, 0600);
  const std::string bytes = Slurp(kCorpus + "/" + kGif);
  ASSERT_EQ(write(gif, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(gif);
  close(at);
  const std::string deep = "pics/" + [&] {
    std::string p;
    for (int i = 0; i < 24; ++i) p += level + "/";
    return p;
  }();
  for (const char* tool : {"torvis-topng", "torvis-info"}) {
    Ran r = Tool(tool, {"-r", "pics"});
    EXPECT_EQ(r.status, 1) << tool << r.err;
    EXPECT_NE(r.err.find("1 directory could not be read\n"), std::string::npos) << tool << r.err;
    EXPECT_NE(r.err.find(": not entered: its path is longer than the system allows\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(deep.substr(0, 4000)), std::string::npos) << tool;
  }
  EXPECT_TRUE(fs::exists(dir_ / "pics/a.png"));
  ASSERT_EQ(std::system(("rm -rf " + Quote((dir_ / "pics").string())).c_str()), 0);

  if (geteuid() == 0) return;  // root reads every directory
  Put("locked/sub/b.gif", kGif);
  Put("locked/c.gif", kGif);
  fs::permissions(dir_ / "locked/sub", fs::perms::none);
  Ran sub = Tool("torvis-topng", {"-r", "locked"});
  EXPECT_EQ(sub.status, 1);
  EXPECT_NE(sub.err.find("locked/sub/: cannot be read: permission denied\n"), std::string::npos) << sub.err;
  fs::permissions(dir_ / "locked", fs::perms::none);
  Ran named = Tool("torvis-info", {"locked"});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.out, "locked\t-10\t0\t0\t0\t0\t0\tdirectory cannot be read: permission denied\n");
  fs::permissions(dir_ / "locked", fs::perms::owner_all);
  fs::permissions(dir_ / "locked/sub", fs::perms::owner_all);
}

// A host file named exactly is that file, also with a backslash in its
// name, in all three tools; a DOS path still means what it means to DOS.
TEST_F(ToolsTest, AFileNamedExactlyIsThatFile) {
  Put("a\\b.gif", kGif);
  Put("sub/c.gif", kGif);
  Ran info = Tool("torvis-info", {"a\\b.gif", "sub\\c.gif"});
  EXPECT_EQ(info.status, 0);
  const std::string size = std::to_string(fs::file_size(dir_ / "sub/c.gif"));
  EXPECT_EQ(info.out, "a\\\\b.gif\t1\t2\t128\t128\t8\t" + size + "\tGIF\n" +
                          "sub\\\\c.gif\t1\t2\t128\t128\t8\t" + size + "\tGIF\n");
  Ran png = Tool("torvis-topng", {"a\\b.gif"});
  EXPECT_EQ(png.status, 0) << png.err;
  EXPECT_TRUE(fs::exists(dir_ / "a\\b.png"));
  Ran view = Tool("torvis", {"a\\b.gif", "/T0"}, "TORVIS_SCREEN=none");
  EXPECT_EQ(view.status, 18) << view.out;
  EXPECT_NE(view.out.find("Viewing image file a\\b.gif to VGA screen"), std::string::npos) << view.out;
  EXPECT_EQ(view.out.find("ERROR"), std::string::npos) << view.out;
}

// Names are escaped where they would break a line (torvis-info's records,
// standard error) or the JSON (bytes that are not UTF-8).
TEST_F(ToolsTest, NamesAreEscapedOnLinesAndInJson) {
  Put("d/new\nline.gif", kGif);
  Put("d/bad\xff.gif", kGif);
  PutBytes("d/tab\there.txt", "words");
  Ran tsv = Tool("torvis-info", {"d"});
  const std::string size = std::to_string(fs::file_size(dir_ / "d/bad\xff.gif"));
  EXPECT_EQ(tsv.out, "d/bad\xff.gif\t1\t2\t128\t128\t8\t" + size + "\tGIF\n" +
                         "d/new\\nline.gif\t1\t2\t128\t128\t8\t" + size + "\tGIF\n" +
                         "d/tab\\there.txt\t-9\t0\t0\t0\t0\t5\tnot one of the eight formats\n");
  Ran json = Tool("torvis-info", {"--json", "d"});
  EXPECT_NE(json.out.find("{\"path\": \"d/bad\\udcff.gif\", "), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("{\"path\": \"d/new\\u000aline.gif\", "), std::string::npos) << json.out;
  for (unsigned char c : json.out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
  Ran png = Tool("torvis-topng", {"-o", "out", "d"});
  EXPECT_NE(png.err.find("\nd/tab\\there.txt: not one of the eight formats (-9)\n"), std::string::npos) << png.err;
}

// A picture whose file ends early is not a converted one: its line says how
// far the data came, it is counted apart and not written, and the status
// is 1; --partial writes it as it arrived.
TEST_F(ToolsTest, TruncatedPicturesAreCountedApart) {
  // A 24-bit BMP of 10 x 20 cut after 7 rows and a few bytes of the eighth.
  std::string bmp = "BM" + std::string(52, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = char(v >> (8 * i));
  };
  put32(10, 54), put32(14, 40), put32(18, 10), put32(22, 20);
  bmp[26] = 1, bmp[28] = 24;
  bmp += std::string(7 * 32 + 5, char(0x80));
  PutBytes("in/cut.bmp", bmp);
  const std::string jpeg = CorpusBytes("jpeg/gen-progressive.jpg");
  PutBytes("in/cut-progressive.jpg", jpeg.substr(0, 3000));
  PutBytes("in/whole-progressive.jpg", jpeg);
  const std::map<std::string, std::string> cut = {
      {"cut.bmp", "7 of 20 rows"},
      {"cut-progressive.jpg", "the data ends in scan 6 (5 scans whole)"},
      {"gen-truncated.gif", "124 of 149 rows"},
      {"gen-truncated.jpg", "80 of 149 rows"},
      {"gen-4plane-truncated.pcx", "72 of 149 rows"},
      {"gen-t2-24-truncated.tga", "88 of 149 rows"},
      {"pil-cross_scan_line_truncated.tga", "63 of 64 rows"},
      {"gen-truncated.tif", "87 of 149 rows"}};
  for (const char* f : {"gif/gen-truncated.gif", "jpeg/gen-truncated.jpg", "pcx/gen-4plane-truncated.pcx",
                        "tga/gen-t2-24-truncated.tga", "tga/pil-cross_scan_line_truncated.tga", "tiff/gen-truncated.tif"})
    Put("in/" + fs::path(f).filename().string(), f);

  Ran r = Tool("torvis-topng", {"-o", "out", "in"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "1 converted, 0 skipped, 0 refused, 8 truncated") << r.err;
  for (const auto& [name, shortfall] : cut)
    EXPECT_NE(r.err.find("\nin/" + name + ": truncated: " + shortfall + " (--partial writes what arrived)\n"),
              std::string::npos) << name << "\n" << r.err;
  EXPECT_EQ(Tree(dir_ / "out").size(), 1u);
  EXPECT_TRUE(fs::exists(dir_ / "out/whole-progressive.png"));

  Ran partial = Tool("torvis-topng", {"--partial", "-o", "out", "in"});
  EXPECT_EQ(partial.status, 0) << partial.err;
  EXPECT_EQ(partial.err.substr(0, partial.err.find('\n')),
            "0 converted, 1 skipped, 0 refused, 8 truncated (written as they arrived)");
  EXPECT_EQ(Tree(dir_ / "out").size(), 9u);
  ReferencePicture got;
  ASSERT_TRUE(ReadReferencePng((dir_ / "out/cut.png").string(), got));
  EXPECT_EQ(got.height, 20);

  // The single-file form says it too.
  Ran one = Tool("torvis-topng", {"in/cut.bmp", "one.png"});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.err, "in/cut.bmp: truncated: 7 of 20 rows (--partial writes what arrived)\n");
  EXPECT_FALSE(fs::exists(dir_ / "one.png"));
  EXPECT_EQ(Tool("torvis-topng", {"--partial", "in/cut.bmp", "one.png"}).status, 0);
  EXPECT_TRUE(fs::exists(dir_ / "one.png"));
}

// Patterns follow the viewer's rules: either slash, names in any case,
// hidden files left out; a pattern matching nothing is a refusal.
TEST_F(ToolsTest, PatternsMatchLikeTheViewer) {
  Put("Pics/ONE.GIF", kGif);
  Put("Pics/two.gif", kGif);
  Put("Pics/three.pcx", kPcx);
  Put("Pics/.four.gif", kGif);
  Ran r = Tool("torvis-topng", {"-o", "out", "pics\\*.gif"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "out/ONE.png"));
  EXPECT_TRUE(fs::exists(dir_ / "out/two.png"));
  EXPECT_EQ(Tree(dir_ / "out").size(), 2u);
  Ran none = Tool("torvis-topng", {"-o", "out", "pics/*.bmp"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "0 converted, 0 skipped, 1 refused\npics/*.bmp: no such file\n");
}

// Every refusal is named with its reason; nothing blocks on a FIFO; an
// output that would be its own input is refused.
TEST_F(ToolsTest, RefusalsAreNamedWithTheirReasons) {
  Put("good.gif", kGif);
  PutBytes("empty.gif", "");
  PutBytes("notes.txt", "just some words, not a picture\n");
  Put("cut.pcx", "pcx/pil-01r_00.pcx");
  Put("inks.tif", "tiff/lay-cmyk-2inks.tif");
  ASSERT_EQ(mkfifo((dir_ / "pipe.gif").c_str(), 0600), 0);
  Ran r = Tool("torvis-topng",
               {"good.gif", "empty.gif", "notes.txt", "pipe.gif", "missing.gif", "cut.pcx", "inks.tif"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("empty.gif: the file is empty (-7)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("notes.txt: not one of the eight formats (-9)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("pipe.gif: not a regular file: a FIFO\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("missing.gif: no such file\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cut.pcx: damaged: the data ends early (-7)\n"), std::string::npos) << r.err;
  // What the TIFF reader does not take is named.
  EXPECT_NE(r.err.find("inks.tif: TIFF: CMYK with 2 inks is not read (-9)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 converted, 0 skipped, 6 refused\n"), std::string::npos) << r.err;

  // The single-file form never writes over its input, also through a link.
  Put("fake.png", kGif);
  fs::create_symlink(dir_ / "good.gif", dir_ / "link.png");
  const std::string original = Slurp(dir_ / "good.gif");
  for (auto args : {std::vector<std::string>{"fake.png", "fake.png"}, {"good.gif", "link.png"}}) {
    Ran same = Tool("torvis-topng", args);
    EXPECT_EQ(same.status, 1);
    EXPECT_NE(same.err.find("would replace its own input"), std::string::npos) << same.err;
  }
  EXPECT_EQ(Slurp(dir_ / "good.gif"), original);
  Ran fifoInfo = Tool("torvis-info", {"pipe.gif"});
  EXPECT_EQ(fifoInfo.out, "pipe.gif\t-10\t0\t0\t0\t0\t0\tnot a regular file: a FIFO\n");
}

// The single-file form replaces its named output, as it always has.
TEST_F(ToolsTest, SingleFileFormWritesTheNamedOutput) {
  Put("photo.jpg", kJpeg);
  PutBytes("there.png", "old");
  Ran r = Tool("torvis-topng", {"photo.jpg", "there.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ReferencePicture pic;
  ASSERT_TRUE(ReadReferencePng((dir_ / "there.png").string(), pic));
  EXPECT_EQ(pic.width, 641);
  EXPECT_EQ(pic.height, 479);
}

TEST_F(ToolsTest, UsageErrorsEndWithStatusTwo) {
  Put("a.gif", kGif);
  for (auto args : {std::vector<std::string>{}, {"-j", "0", "a.gif"}, {"-j", "many", "a.gif"}, {"-x", "a.gif"},
                    {"-o"}, {"--anything", "a.gif"}}) {
    Ran r = Tool("torvis-topng", args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("usage: torvis-topng"), std::string::npos);
  }
  // A long option is named whole.
  EXPECT_EQ(Tool("torvis-topng", {"--anything"}).err.rfind("torvis-topng: unknown option '--anything'\nusage", 0), 0u);
  EXPECT_EQ(Tool("torvis-topng", {"a.gif"}, "TORVIS_MACHINE=card=nonsense").status, 2);
  EXPECT_EQ(Tool("torvis-info", {}).status, 2);
  EXPECT_FALSE(fs::exists(dir_ / "a.png"));
}

// torvis-info: seven fields as before and the format's name or the reason as
// the eighth; --json names the same fields.
TEST_F(ToolsTest, InfoNamesFormatsAndReasons) {
  Put("d/a.gif", kGif);
  Put("d/sub/b.jpg", kJpeg);
  PutBytes("d/notes.txt", "words");
  Ran r = Tool("torvis-info", {"-r", "d"});
  EXPECT_EQ(r.status, 0);
  const std::string gifSize = std::to_string(fs::file_size(dir_ / "d/a.gif"));
  const std::string jpgSize = std::to_string(fs::file_size(dir_ / "d/sub/b.jpg"));
  EXPECT_EQ(r.out, "d/a.gif\t1\t2\t128\t128\t8\t" + gifSize + "\tGIF\n" +
                       "d/notes.txt\t-9\t0\t0\t0\t0\t5\tnot one of the eight formats\n" +
                       "d/sub/b.jpg\t1\t10\t641\t479\t24\t" + jpgSize + "\tJFIF\n");
  Ran j = Tool("torvis-info", {"--json", "d/a.gif", "d/notes.txt"});
  EXPECT_EQ(j.out,
            "{\"path\": \"d/a.gif\", \"result\": 1, \"format\": 2, \"width\": 128, \"height\": 128, "
            "\"bitsPerPixel\": 8, \"fileSize\": " + gifSize + ", \"formatName\": \"GIF\"}\n"
            "{\"path\": \"d/notes.txt\", \"result\": -9, \"format\": 0, \"width\": 0, \"height\": 0, "
            "\"bitsPerPixel\": 0, \"fileSize\": 5, \"reason\": \"not one of the eight formats\"}\n");
}

// Runs a tool with standard error on a terminal of its own, in a background
// job while the terminal has TOSTOP set: the tool stops (SIGTTOU) the moment
// it first writes there, which torvis-topng does when its progress bar first
// shows, at the latest once its first picture is finished. Then, stopped,
// it gets `sig`, the terminal lets it write, and it goes on. So the signal
// always comes with the run under way, on a machine of any speed.
struct Stopped {
  bool stoppedFirst = false;
  int status = -1;       // wait status
  std::string terminal;  // what it wrote there
};

Stopped RunStoppedOnFirstWrite(const std::string& tool, const std::vector<std::string>& args, int sig) {
  Stopped out;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return out;
  termios t{};
  tcgetattr(slave, &t);
  t.c_lflag |= TOSTOP;
  tcsetattr(slave, TCSANOW, &t);
  int report[2];
  if (pipe(report) != 0) return out;
  const pid_t leader = fork();
  if (leader == 0) {
    // The session leader keeps the terminal's foreground; the tool runs in
    // a job of its own, as a shell's "tool &" would.
    close(master);
    close(report[0]);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    const pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(slave, 2);
      std::vector<char*> argv{const_cast<char*>(tool.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(tool.c_str(), argv.data());
      _exit(127);
    }
    setpgid(child, child);
    int st = 0;
    char stopped = 0;
    if (waitpid(child, &st, WUNTRACED) == child && WIFSTOPPED(st)) {
      stopped = 1;
      kill(child, sig);
      termios lets{};
      tcgetattr(slave, &lets);
      lets.c_lflag &= ~tcflag_t(TOSTOP);
      tcsetattr(slave, TCSANOW, &lets);
      kill(child, SIGCONT);
      waitpid(child, &st, 0);
    }
    if (write(report[1], &stopped, 1) != 1 || write(report[1], &st, sizeof st) != sizeof st) _exit(1);
    _exit(0);
  }
  close(slave);
  close(report[1]);
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) out.terminal.append(buf, size_t(n));
  char stopped = 0;
  if (read(report[0], &stopped, 1) == 1 && read(report[0], &out.status, sizeof out.status) == sizeof out.status)
    out.stoppedFirst = stopped != 0;
  close(report[0]);
  close(master);
  waitpid(leader, nullptr, 0);
  return out;
}

// Ctrl+C lets the picture being written finish, starts no other, prints the
// summary of what was done and ends by the signal; nothing is left under a
// temporary name.
TEST_F(ToolsTest, InterruptedRunLeavesOnlyWholeFiles) {
  constexpr int w = 640, h = 480;
  std::string tga(18, '\0');
  tga[2] = 2;  // uncompressed true colour
  tga[12] = char(w & 0xFF), tga[13] = char(w >> 8), tga[14] = char(h & 0xFF), tga[15] = char(h >> 8);
  tga[16] = 24;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) tga += {char(x * 7 + y), char(x ^ y), char(y * 3 - x)};
  PutBytes("big/a.tga", tga);
  for (const char* name : {"b.tga", "c.tga", "d.tga", "e.tga", "f.tga"})
    fs::create_hard_link(dir_ / "big/a.tga", dir_ / "big" / name);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    fs::remove_all(dir_ / "out");
    Stopped run = RunStoppedOnFirstWrite(kTools + "/torvis-topng",
                                         {"-j", "1", "-o", (dir_ / "out").string(), (dir_ / "big").string()}, sig);
    ASSERT_TRUE(run.stoppedFirst) << "the tool never wrote to its terminal: " << run.terminal;
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == sig) << run.status;
    size_t whole = 0;
    if (fs::exists(dir_ / "out"))
      for (auto& e : fs::directory_iterator(dir_ / "out")) {
        ReferencePicture pic;
        EXPECT_TRUE(ReadReferencePng(e.path().string(), pic)) << e.path();
        EXPECT_EQ(pic.width, w);
        ++whole;
      }
    // The picture under way when the signal came, and at most the one its
    // worker took up as the signal arrived.
    EXPECT_GE(whole, 1u);
    EXPECT_LE(whole, 2u);
    EXPECT_NE(run.terminal.find(std::to_string(whole) + " converted, 0 skipped, 0 refused\r\ninterrupted: " +
                                std::to_string(6 - whole) + " pictures not converted\r\n"),
              std::string::npos)
        << run.terminal;
  }
}

// A name as long as the directory allows converts: the temporary beside its
// output never passes the limit the output's own name meets.
TEST_F(ToolsTest, LongNamesGetTemporariesThatFit) {
  const long limit = pathconf(dir_.c_str(), _PC_NAME_MAX);
  ASSERT_GT(limit, 16);
  const std::string stem(size_t(limit) - 4, 'n');  // stem.png is as long as a name may be
  Put(stem + ".gif", kGif);
  Ran r = Tool("torvis-topng", {stem + ".gif"}, "TMP=" + Quote(dir_.string()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / (stem + ".png"))) << r.err;
}

// Scratch folders and partial outputs of runs that were killed are removed
// when the next run starts; those a living run holds stay.
TEST_F(ToolsTest, LeftoversOfKilledRunsAreRemovedAtStart) {
  const fs::path tmp = dir_ / "tmp";
  for (const char* d : {"torvis-topng-Dead01", "torvis-topng-Alive1", "torvis-topng-Other1", "torvis-Loose1"}) {
    fs::create_directories(tmp / d);
    fs::permissions(tmp / d, fs::perms::owner_all, fs::perm_options::replace);
  }
  PutBytes("tmp/torvis-topng-Dead01/VX001234", std::string(100, 'r'));
  PutBytes("tmp/torvis-topng-Alive1/VX005678", std::string(100, 'r'));
  // Not what a worker leaves: a file of someone else's, a folder of another name.
  PutBytes("tmp/torvis-topng-Other1/notes.txt", "mine");
  PutBytes("tmp/torvis-Loose1/VX001111", std::string(100, 'r'));
  const int alive = open((tmp / "torvis-topng-Alive1").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(alive, LOCK_EX | LOCK_NB), 0);
  Put("in/a.gif", kGif);
  PutBytes("out/.a.png.part-99999-3", "half a png");
  Ran r = Tool("torvis-topng", {"-o", "out", "in"}, "TMP=" + Quote(tmp.string()));
  close(alive);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(tmp / "torvis-topng-Dead01"));
  EXPECT_TRUE(fs::exists(tmp / "torvis-topng-Alive1/VX005678"));
  EXPECT_TRUE(fs::exists(tmp / "torvis-topng-Other1/notes.txt"));
  EXPECT_TRUE(fs::exists(tmp / "torvis-Loose1/VX001111"));
  EXPECT_FALSE(fs::exists(dir_ / "out/.a.png.part-99999-3"));
  EXPECT_TRUE(fs::exists(dir_ / "out/a.png"));
}

// Two signals while swap files are held: the run ends at once by the
// signal, and neither its swap files, its scratch folders nor a partial
// output stays behind. The signals go when the first swap file is there.
TEST_F(ToolsTest, ASecondSignalLeavesNothingBehind) {
  constexpr int w = 2000, h = 1500;
  std::string tga(18, '\0');
  tga[2] = 2;
  tga[12] = char(w & 0xFF), tga[13] = char(w >> 8), tga[14] = char(h & 0xFF), tga[15] = char(h >> 8);
  tga[16] = 24;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) tga += {char(x * 7 + y), char(x ^ y), char(y * 3 - x)};
  PutBytes("big/a.tga", tga);
  for (const char* name : {"b.tga", "c.tga", "d.tga"}) fs::create_hard_link(dir_ / "big/a.tga", dir_ / "big" / name);
  const fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  const std::string tool = kTools + "/torvis-topng", out = (dir_ / "out").string(), in = (dir_ / "big").string();
  std::vector<std::string> env = {"TMP=" + tmp.string(), "TORVIS_MACHINE=ems=0,xms=0"};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("TMP=", 0) != 0 && std::string(*e).rfind("TORVIS_MACHINE=", 0) != 0) env.push_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>("-j"), const_cast<char*>("2"),
                  const_cast<char*>("-o"), const_cast<char*>(out.c_str()), const_cast<char*>(in.c_str()), nullptr};
  // Folders and files made under TMP are told as they are made, so the
  // first swap file is seen however briefly it lives.
  const int notes = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(notes, 0);
  ASSERT_GE(inotify_add_watch(notes, tmp.c_str(), IN_CREATE), 0);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  const int child = int(syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(child, 0);
  std::set<fs::path> watched{tmp};
  // Watches every folder under TMP not yet watched; true when a swap file is there.
  auto swapFileThere = [&] {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(tmp, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_directory(ec) && watched.insert(it->path()).second)
        inotify_add_watch(notes, it->path().c_str(), IN_CREATE);
      if (it->path().filename().string().rfind("VX", 0) == 0) return true;
    }
    return false;
  };
  // The first signal must have reached the tool (no longer pending) before
  // the second goes, or the two would merge into one.
  auto interruptPending = [&] {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
        if (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) return true;
    return false;
  };
  int status = 0;
  bool ended = false, seen = swapFileThere();
  // Woken by what is made under TMP or by the tool's end, with a guard far
  // beyond any machine's pace.
  while (!seen && !ended) {
    pollfd wake[2] = {{notes, POLLIN, 0}, {child, POLLIN, 0}};
    if (poll(wake, 2, 60000) <= 0) break;
    if (wake[0].revents & POLLIN) {
      alignas(inotify_event) char buf[4096];
      const ssize_t n = read(notes, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len && std::string(e->name).rfind("VX", 0) == 0) seen = true;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
      // A new folder is watched from now on; what it held before shows in the scan.
      seen = seen || swapFileThere();
    }
    if (!seen && (wake[1].revents & POLLIN) && waitpid(pid, &status, WNOHANG) == pid) ended = true;
  }
  close(child);
  close(notes);
  ASSERT_FALSE(ended) << "ended before any swap file: status " << status;
  kill(pid, SIGINT);
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (interruptPending() && std::chrono::steady_clock::now() < guard) sched_yield();
  kill(pid, SIGINT);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  std::vector<std::string> left;
  for (auto& e : fs::recursive_directory_iterator(dir_))
    if (e.path().filename().string().find(".part-") != std::string::npos || e.path().parent_path() == tmp)
      left.push_back(e.path().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

// Few open files or little memory: as many pictures at once as the host
// allows, and every picture that converts alone converts.
TEST_F(ToolsTest, LimitsOfTheHostLeaveTheResultAsOneWorkerGives) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"}) Put(std::string("in/") + name, kJpeg);
  const std::string tmp = "TMP=" + Quote(dir_.string());
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' run-time needs descriptors and address space of its own";
#endif
  Ran few = Tool("torvis-topng", {"-j", "8", "-o", "few", "in"}, tmp + " prlimit --nofile=12 --");
  EXPECT_EQ(few.status, 0) << few.err;
  EXPECT_EQ(Tree(dir_ / "few").size(), 6u) << few.err;
  for (auto& e : fs::directory_iterator(dir_))
    EXPECT_NE(e.path().filename().string().rfind("torvis-", 0), 0u) << e.path();
  Ran small = Tool("torvis-topng", {"-j", "8", "-o", "small", "in"}, tmp + " prlimit --as=64000000 --");
  EXPECT_EQ(small.status, 0) << small.err;
  EXPECT_EQ(Tree(dir_ / "small").size(), 6u) << small.err;
}

// A disk that fills under the output: the picture is refused with the
// cause, and nothing partial is left.
TEST_F(ToolsTest, AnOutputThatCannotBeWrittenIsRefusedWhole) {
  Put("in/a.gif", kGif);
  Ran r = Tool("torvis-topng", {"in"}, "TMP=" + Quote(dir_.string()) + " prlimit --fsize=1000 --");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("in/a.png: File too large"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "in/a.png"));
  for (auto& e : fs::directory_iterator(dir_ / "in"))
    EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
}

// Indexed sources become palette PNGs and grey ones grey PNGs (their colours
// are checked against the references above); a tiny file that claims a huge
// picture converts row by row without the whole picture in memory.
TEST_F(ToolsTest, PngsAreAsNarrowAsTheirSourceAndHugeClaimsStayBounded) {
  struct Case {
    const char* file;
    int colourType, depth;
  };
  for (Case c : {Case{kGif, 3, 8}, Case{kPcx, 3, 8}, Case{"tga/gen-t11-8-grey.tga", 0, 8}, Case{kJpeg, 2, 8},
                 Case{"jpeg/gen-grey.jpg", 0, 8}}) {
    SCOPED_TRACE(c.file);
    Put("in/x", c.file);
    Ran r = Tool("torvis-topng", {"in/x", "x.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string png = Slurp(dir_ / "x.png");
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(int(uint8_t(png[25])), c.colourType);
    EXPECT_EQ(int(uint8_t(png[24])), c.depth);
  }
#if !defined(__SANITIZE_ADDRESS__)
  // 16000 x 16000 at 8 bits run-length coded: a few runs, then the end of
  // the picture. Held whole as RGB it would need 768 MB.
  std::string bmp = "BM";
  auto le = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bmp += char(v >> (8 * i));
  };
  std::string runs;
  for (int i = 0; i < 100; ++i) runs += {char(255), char(7)};
  runs += {0, 1};
  le(14 + 40 + 1024 + uint32_t(runs.size()), 4), le(0, 4), le(14 + 40 + 1024, 4);
  le(40, 4), le(16000, 4), le(16000, 4), le(1, 2), le(8, 2), le(1, 4), le(uint32_t(runs.size()), 4);
  le(0, 4), le(0, 4), le(256, 4), le(0, 4);
  for (int i = 0; i < 256; ++i) le(uint32_t(i * 0x010101), 4);
  PutBytes("claim.bmp", bmp + runs);
  Ran r = Tool("torvis-topng", {"claim.bmp", "claim.png"}, "ulimit -v 600000 && MALLOC_ARENA_MAX=2");
  ASSERT_EQ(r.status, 0) << r.err;
  int w = 0, h = 0;
  ASSERT_TRUE(PngSize((dir_ / "claim.png").string(), w, h));
  EXPECT_EQ(w, 16000);
  EXPECT_EQ(h, 16000);
#endif
}
