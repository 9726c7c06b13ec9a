#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/status.h"
#include "support/clean_machine.h"
#include "support/corpus.h"
#include "viewer/program.h"

// Every corpus file, cut short at 64 lengths and with 64 single bytes changed,
// through the whole viewer on the default machine, to the screen and to the
// board: each run ends with the one file's messages and a status code of the
// tables, within its step budget, with everything given back and no swap
// file left in TMP.
namespace {

namespace fs = std::filesystem;

constexpr int kVariants = 64;
// The step budget of one run. Keyboard polls: the 2-second wait after a
// failure polls about 2000 times on the virtual clock, a /T0 wait not at all.
// DOS reads: the corpus's files take about a thousand at most; a reader
// that keeps asking an ended file for more shows here long before it hangs.
// Virtual time: the one wait, and what the board's set-up reads of the clock.
constexpr uint64_t kPollBudget = 20000;
constexpr uint64_t kReadBudget = 100000;
constexpr uint32_t kClockBudgetMs = 20000;

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  const fs::path root = CorpusPath("");
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), root);
    if (*rel.begin() == "reference") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || rel.extension() == ".md" || rel.extension() == ".tsv") continue;
    files.push_back(rel.generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The damaged copies of one file: 64 lengths from 0 up to just short of the
// whole, then 64 positions from the first byte to the last, each byte
// replaced by a value that differs from it (all bits flipped, 00, FF, or one
// more), in turn.
struct Variant {
  std::string bytes;
  std::string what;
};

std::vector<Variant> Variants(const std::string& file) {
  std::vector<Variant> out;
  const size_t n = file.size();
  std::vector<size_t> lengths;
  for (int i = 0; i < kVariants; ++i) lengths.push_back(n * size_t(i) / kVariants);
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  for (size_t len : lengths) out.push_back({file.substr(0, len), "cut to " + std::to_string(len)});
  if (n == 0) return out;
  std::vector<size_t> positions;
  for (int i = 0; i < kVariants; ++i) positions.push_back(kVariants > 1 ? (n - 1) * size_t(i) / (kVariants - 1) : 0);
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  for (size_t k = 0; k < positions.size(); ++k) {
    const size_t at = positions[k];
    const uint8_t old = uint8_t(file[at]);
    const uint8_t choices[] = {uint8_t(~old), 0x00, 0xFF, uint8_t(old + 1)};
    uint8_t value = choices[k % 4];
    if (value == old) value = uint8_t(~old);
    std::string bytes = file;
    bytes[at] = char(value);
    char what[64];
    std::snprintf(what, sizeof what, "byte %zu %02X -> %02X", at, old, value);
    out.push_back({std::move(bytes), what});
  }
  return out;
}

// The messages of one file's run: identification failed, or the viewing
// line and, when the view failed, its error. The code must be the table's.
void ExpectMessages(const std::string& transcript, bool targa, const std::string& where) {
  static const std::string kHead =
      "TORVIS Image Viewer\nCopyright (C) Torvis Imaging Software\nAll rights reserved.\n"
      "Images to VGA, Super VGA and TARGA screens\n"
      "\nDOS - File to screen software deompression utility Version 4.0\n";
  const std::string viewing = std::string("Viewing image file INPUT.IMG to ") + (targa ? "TARGA" : "VGA") + " screen";
  std::string rest;
  if (transcript == kHead + viewing) return;
  if (transcript.rfind(kHead + viewing + kHead, 0) == 0) {
    rest = transcript.substr(2 * kHead.size() + viewing.size());
  } else if (transcript.rfind(kHead, 0) == 0 && transcript.size() > kHead.size()) {
    rest = transcript.substr(kHead.size());
    const std::string opening = "TORVIS: error opening file INPUT.IMG\n\a";  // and the bell
    if (rest.size() < opening.size() || rest.compare(rest.size() - opening.size(), opening.size(), opening) != 0) {
      ADD_FAILURE() << where << ": unexpected messages\n" << transcript;
      return;
    }
    rest.resize(rest.size() - opening.size());
  } else {
    ADD_FAILURE() << where << ": unexpected messages\n" << transcript;
    return;
  }
  int code = 0, end = 0;
  if (std::sscanf(rest.c_str(), "ERROR %d VIEWING IMAGE FILE INPUT.IMG\n%n", &code, &end) != 1 ||
      size_t(end) != rest.size()) {
    ADD_FAILURE() << where << ": unexpected messages\n" << transcript;
    return;
  }
  EXPECT_TRUE(IsTableStatus(code) && code != STATUS_OK) << where << ": code " << code;
}

class CorruptionSweep : public testing::TestWithParam<std::string> {};

TEST_P(CorruptionSweep, EveryDamagedCopyEndsCleanly) {
  std::string file;
  ASSERT_TRUE(ReadCorpusFile(GetParam(), file));
  TestMachine t;
  fs::create_directories(t.dir() / "SWAP");
  t.m().environment["TMP"] = "\\SWAP";
  uint64_t polls = 0;
  bool overBudget = false;
  // A wait that outlives the budget is ended with a key, and the run fails.
  t.m().onPoll = [&] {
    if (++polls == kPollBudget) {
      overBudget = true;
      t.m().bios().PushKey(0x011B);
    }
  };
  const size_t heapBlocks = platform::FarLiveBlocks();
  for (const Variant& v : Variants(file)) {
    t.m().dos().SetMemoryFile("INPUT.IMG", v.bytes);
    for (bool targa : {false, true}) {
      const std::string where = GetParam() + " " + v.what + (targa ? " /TA" : "");
      std::vector<std::string> args = {"TORVIS", "INPUT.IMG", "/T0"};
      if (targa) args.push_back("/TA");
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      t.transcript().clear();
      polls = 0;
      overBudget = false;
      const uint64_t readsBefore = t.m().dos().ReadCount();
      const uint32_t clockBefore = t.m().clock().PeekMs();
      Program program;
      const int exitStatus = ViewerMain(program, int(argv.size()), argv.data());
      EXPECT_EQ(exitStatus, 18) << where;  // the search ended after the one file
      EXPECT_FALSE(overBudget) << where << ": the run did not end within " << kPollBudget << " polls";
      EXPECT_LE(t.m().dos().ReadCount() - readsBefore, kReadBudget) << where;
      EXPECT_LE(t.m().clock().PeekMs() - clockBefore, kClockBudgetMs) << where;
      ExpectMessages(t.transcript(), targa, where);
      ExpectMachineClean(t, heapBlocks, where);
      if (testing::Test::HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorruptionSweep, testing::ValuesIn(CorpusFiles()),
                         [](const testing::TestParamInfo<std::string>& i) {
                           std::string n = i.param;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
