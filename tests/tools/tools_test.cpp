// The collection tools run as a user runs them: on temporary trees, checked
// by their files, lines and exit statuses.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <cstdlib>
#include <thread>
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
  size_t converted = 0, skipped = 0, refused = 0;
  ASSERT_EQ(std::sscanf(summary.c_str(), "%zu converted, %zu skipped, %zu refused", &converted, &skipped, &refused), 3)
      << summary;
  EXPECT_EQ(refused, refusals);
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
  EXPECT_EQ(r.err, "3 converted, 0 skipped, 0 refused\n");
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
  EXPECT_EQ(second.err, "0 converted, 2 skipped, 0 refused\n");
}

// An existing output is kept (skipped) unless -f is given; nothing is left
// under a temporary name.
TEST_F(ToolsTest, ExistingOutputsAreKeptUnlessForced) {
  Put("a.gif", kGif);
  PutBytes("a.png", "mine");
  Ran kept = Tool("torvis-topng", {"a.gif", "-j", "2"});
  EXPECT_EQ(kept.status, 0);
  EXPECT_EQ(kept.err, "0 converted, 1 skipped, 0 refused\n");
  EXPECT_EQ(Slurp(dir_ / "a.png"), "mine");
  Ran forced = Tool("torvis-topng", {"-f", "a.gif"});
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.err, "1 converted, 0 skipped, 0 refused\n");
  EXPECT_EQ(Slurp(dir_ / "a.png").substr(1, 3), "PNG");
  for (auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos);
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
  Put("deflate.tif", "tiff/gen-deflate.tif");
  ASSERT_EQ(mkfifo((dir_ / "pipe.gif").c_str(), 0600), 0);
  Ran r = Tool("torvis-topng",
               {"good.gif", "empty.gif", "notes.txt", "pipe.gif", "missing.gif", "cut.pcx", "deflate.tif"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("empty.gif: the file is empty (-7)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("notes.txt: not one of the eight formats (-9)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("pipe.gif: not a regular file: a FIFO\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("missing.gif: no such file\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cut.pcx: damaged: the data ends early (-7)\n"), std::string::npos) << r.err;
  // A TIFF file whose compression is not read is not recognised; its reason
  // names the compression.
  EXPECT_NE(r.err.find("deflate.tif: TIFF compression 8 is not read (-9)\n"), std::string::npos) << r.err;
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
                    {"-o"}}) {
    Ran r = Tool("torvis-topng", args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("usage: torvis-topng"), std::string::npos);
  }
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

// Ctrl+C lets the picture being written finish, starts no other, and ends by
// the signal; nothing is left under a temporary name.
TEST_F(ToolsTest, InterruptedRunLeavesOnlyWholeFiles) {
  constexpr int w = 3000, h = 2000;
  std::string tga(18, '\0');
  tga[2] = 2;  // uncompressed true colour
  tga[12] = char(w & 0xFF), tga[13] = char(w >> 8), tga[14] = char(h & 0xFF), tga[15] = char(h >> 8);
  tga[16] = 24;
  tga.reserve(18 + size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) tga += {char(x * 7 + y), char(x ^ y), char(y * 3 - x)};
  PutBytes("big/a.tga", tga);
  for (const char* name : {"b.tga", "c.tga", "d.tga", "e.tga", "f.tga"})
    fs::create_hard_link(dir_ / "big/a.tga", dir_ / "big" / name);
  const std::string tool = kTools + "/torvis-topng", out = (dir_ / "out").string(), in = (dir_ / "big").string();
  char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>("-j"), const_cast<char*>("1"),
                  const_cast<char*>("-o"), const_cast<char*>(out.c_str()), const_cast<char*>(in.c_str()), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ), 0);
  // The signal follows the first finished picture, so at least one is left to do.
  for (int i = 0; i < 60000 && !(fs::exists(dir_ / "out") && !fs::is_empty(dir_ / "out")); ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "ended before the signal: status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  size_t whole = 0;
  if (fs::exists(dir_ / "out"))
    for (auto& e : fs::directory_iterator(dir_ / "out")) {
      ReferencePicture pic;
      EXPECT_TRUE(ReadReferencePng(e.path().string(), pic)) << e.path();
      EXPECT_EQ(pic.width, w);
      ++whole;
    }
  EXPECT_LT(whole, 6u);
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
