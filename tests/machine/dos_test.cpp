#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "machine/dos/dos.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "support/test_machine.h"

namespace {

TEST(DosWildMatch, DosRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "A.GIF", true},        {"*.*", "README", true},       {"*", "README", true},
      {"*", "A.GIF", false},         {"*.GIF", "photo.gif", true},  {"?.GIF", "AB.GIF", false},
      {"??.GIF", "A.GIF", true},     {"A*B.TXT", "AXYZ.TXT", true}, {"*.JP?", "x.jpg", true},
      {"*.JP?", "x.jp", true},       {"*.JPG", "x.jpeg", false},    {"my*.jpg", "my.photo.JPG", true},
      {"*.", "README", true},        {"*.", "A.B", false},
  };
  for (const Case& c : cases) EXPECT_EQ(machine::Dos::WildMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

std::set<std::string> FindAll(const std::string& pattern, uint16_t* end = nullptr) {
  std::set<std::string> names;
  auto* rec = static_cast<uint8_t*>(platform::FarAlloc(platform::kFindRecordBytes));
  std::string name;
  uint16_t e = platform::FindFirstFile(pattern, 0, rec, name);
  while (e == 0) {
    names.insert(name);
    e = platform::FindNextFile(rec, name);
  }
  if (end) *end = e;
  platform::FarFree(rec);
  return names;
}

TEST(DosFind, OrdinaryFilesOnlyWithHostNames) {
  TestMachine tm;
  tm.WriteFile("Pics/Holiday Photo.JPG", "1");
  tm.WriteFile("Pics/b.gif", "22");
  tm.WriteFile("Pics/.hidden.gif", "3");
  std::filesystem::create_directories(tm.dir() / "Pics" / "dir.gif");
  uint16_t end = 0;
  EXPECT_EQ(FindAll("PICS\\*.GIF", &end), (std::set<std::string>{"b.gif"}));
  EXPECT_EQ(end, 18);
  EXPECT_EQ(FindAll("pics/*.*"), (std::set<std::string>{"Holiday Photo.JPG", "b.gif"}));
  EXPECT_EQ(FindAll("C:PICS\\*.JPG"), (std::set<std::string>{"Holiday Photo.JPG"}));
  EXPECT_EQ(FindAll("\\pics\\b.GIF"), (std::set<std::string>{"b.gif"}));
  // A dot file is hidden from wild cards only; its full name finds it.
  EXPECT_EQ(FindAll("pics/.hidden.gif"), (std::set<std::string>{".hidden.gif"}));
  EXPECT_EQ(FindAll("PICS\\.HIDDEN.GIF"), (std::set<std::string>{".hidden.gif"}));
  EXPECT_TRUE(FindAll("pics/?hidden.gif").empty());
  uint16_t missing = 0;
  EXPECT_TRUE(FindAll("nothere\\*.*", &missing).empty());
  EXPECT_EQ(missing, 3);
  EXPECT_TRUE(FindAll("pics\\*.bmp", &missing).empty());
  EXPECT_EQ(missing, 2);
}

TEST(DosFiles, OpenReadSeekAndTheLargeReadSplit) {
  TestMachine tm;
  std::string data(70000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  tm.WriteFile("Big.Bin", data);
  int16_t h = platform::FileOpenRead("big.bin");
  ASSERT_GT(h, 0);
  std::string back(70000, '\0');
  EXPECT_EQ(platform::FileRead(h, back.data(), 70000), 70000u);
  EXPECT_EQ(back, data);
  EXPECT_EQ(platform::FileSeek(h, 10, 0), 10);
  EXPECT_EQ(platform::FileSeek(h, -5, 2), 69995);
  EXPECT_EQ(platform::FileRead(h, back.data(), 100), 5u);
  EXPECT_EQ(platform::FileSeek(h, -1, 0), -1);
  platform::FileClose(h);
  EXPECT_EQ(platform::OpenFileCount(), 0u);
  EXPECT_LT(platform::FileOpenRead("missing.bin"), 0);
  std::filesystem::create_directories(tm.dir() / "adir");
  EXPECT_LT(platform::FileOpenRead("ADIR"), 0);
  EXPECT_EQ(platform::FileRead(-1, back.data(), 10), 0u);
}

TEST(DosFiles, TempNamesUseTmpAndAreNew) {
  TestMachine tm;
  std::filesystem::create_directories(tm.dir() / "swap");
  tm.m().environment["TMP"] = "SWAP";
  std::string a = platform::TempFileName("", "VX");
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.rfind("SWAP\\VX", 0), 0u);
  int16_t h = platform::FileCreate(a);
  ASSERT_GT(h, 0);
  EXPECT_EQ(platform::FileWrite(h, "abc", 3), 3u);
  platform::FileClose(h);
  EXPECT_TRUE(std::filesystem::exists(tm.dir() / "swap" / a.substr(5)));
  // Created again by name, the file starts empty.
  h = platform::FileCreate(a);
  ASSERT_GT(h, 0);
  platform::FileClose(h);
  EXPECT_EQ(std::filesystem::file_size(tm.dir() / "swap" / a.substr(5)), 0u);
  EXPECT_NE(platform::TempFileName("", "VX"), a);
  EXPECT_TRUE(platform::FileDelete(a));
  EXPECT_FALSE(platform::FileDelete(a));
  tm.m().environment["TMP"] = "NOWHERE";
  EXPECT_EQ(platform::TempFileName("", "VX"), "");
  tm.m().environment.erase("TMP");
  EXPECT_EQ(platform::TempFileName("", "VX").rfind("VX", 0), 0u);
}

// With TMP in a directory others can write to, a name planted in advance (a
// link, dangling or not, or a file) is passed over, the file is the owner's
// alone, and deleting it removes only what was created.
TEST(DosFiles, TempFilesAreCreatedExclusivelyAndDeletedExactly) {
  namespace fs = std::filesystem;
  TestMachine tm;
  fs::create_directories(tm.dir() / "tmp");
  tm.m().environment["TMP"] = "TMP";
  std::string first = platform::TempFileName("", "VX");
  ASSERT_EQ(first.size(), std::string("TMP\\VX000000").size());
  ASSERT_TRUE(platform::FileDelete(first));
  const unsigned n = unsigned(std::stoul(first.substr(6)));
  auto nameOf = [](unsigned k) {
    char b[16];
    std::snprintf(b, sizeof b, "VX%06u", k % 1000000);
    return std::string(b);
  };
  fs::path tmp = tm.dir() / "tmp";
  tm.WriteFile("victim", "keep");
  fs::create_symlink(tmp / "elsewhere", tmp / nameOf(n + 1));
  fs::create_symlink(tm.dir() / "victim", tmp / nameOf(n + 2));
  tm.WriteFile("tmp/" + nameOf(n + 3), "someone's");

  std::string name = platform::TempFileName("", "VX");
  EXPECT_EQ(name, "TMP\\" + nameOf(n + 4));
  int16_t h = platform::FileCreate(name);
  ASSERT_GT(h, 0);
  EXPECT_EQ(platform::FileWrite(h, "rows", 4), 4u);
  platform::FileClose(h);
  fs::path made = tmp / nameOf(n + 4);
  EXPECT_EQ(ReadHostFile(made), "rows");
  EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
  EXPECT_EQ(ReadHostFile(tm.dir() / "victim"), "keep");
  EXPECT_EQ(ReadHostFile(tmp / nameOf(n + 3)), "someone's");

  // Swapped for a link after creation: the delete leaves the link's target.
  fs::remove(made);
  fs::create_symlink(tm.dir() / "victim", made);
  EXPECT_FALSE(platform::FileDelete(name));
  EXPECT_EQ(ReadHostFile(tm.dir() / "victim"), "keep");
  fs::remove(made);

  // A name taken while it waited to be opened: the open takes the file made.
  std::string next = platform::TempFileName("", "VX");
  fs::path nextHost = tmp / next.substr(4);
  fs::remove(nextHost);
  fs::create_symlink(tm.dir() / "victim", nextHost);
  h = platform::FileCreate(next);
  ASSERT_GT(h, 0);
  platform::FileWrite(h, "rows", 4);
  platform::FileClose(h);
  EXPECT_EQ(ReadHostFile(tm.dir() / "victim"), "keep");
  EXPECT_FALSE(platform::FileDelete(next));
  EXPECT_TRUE(fs::is_symlink(nextHost));
}

TEST(DosFiles, TempFilesLeftAtTheEndOfARunAreDeleted) {
  TestMachine tm;
  std::filesystem::path made, opened;
  {
    machine::Dos dos;
    dos.MapDrive(0, tm.dir());
    made = tm.dir() / dos.TempName("", "VX", "");
    std::string second = dos.TempName("", "VX", "");
    opened = tm.dir() / second;
    uint16_t error = 0;
    ASSERT_GT(dos.Open(second, machine::OpenMode::CreateWrite, error), 0);
    EXPECT_TRUE(std::filesystem::exists(made));
    EXPECT_TRUE(std::filesystem::exists(opened));
  }
  EXPECT_FALSE(std::filesystem::exists(made));
  EXPECT_FALSE(std::filesystem::exists(opened));
}

// Deleted or left to the end, temporary files hold no descriptor afterwards,
// and a deleted one's name is gone when the delete returns.
TEST(DosFiles, TempFilesLeaveNoDescriptorOpen) {
  namespace fs = std::filesystem;
  auto descriptors = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  TestMachine tm;
  const size_t before = descriptors();
  {
    machine::Dos dos;
    dos.MapDrive(0, tm.dir());
    uint16_t error = 0;
    for (int round = 0; round < 3; ++round) {
      std::string name = dos.TempName("", "VX", "");
      for (int open = 0; open < 2; ++open) {  // opened twice by name: one kept descriptor
        uint16_t h = dos.Open(name, machine::OpenMode::CreateWrite, error);
        ASSERT_GT(h, 0);
        EXPECT_EQ(dos.Write(h, "rows", 4, error), 4);
        dos.Close(h);
      }
      EXPECT_EQ(dos.Delete(name), machine::DOS_OK);
      EXPECT_FALSE(fs::exists(tm.dir() / name));
    }
    std::string left = dos.TempName("", "VX", "");
    ASSERT_GT(dos.Open(left, machine::OpenMode::CreateWrite, error), 0);
  }
  EXPECT_EQ(descriptors(), before);
}

// A swap file's zeros are kept track of rather than written and read, and
// writes into its held blocks wait in a gathering block: a walk of writes
// (zeros, rows with zero edges, rows) and reads at random places, past the
// end included, through its handle and through a second one opened for
// reading, must see what a plain file would hold, in DOS and on the host, on
// a disk and on a RAM disk alike. The long walk's writes cross the
// gathering blocks' edges.
TEST(DosFiles, TempFilesHoldWhatWasWrittenWhereverZerosGo) {
  namespace fs = std::filesystem;
  TestMachine tm;
  std::vector<fs::path> places{tm.dir()};
  fs::path ram = fs::path("/dev/shm") / ("torvis-dos-test-" + std::to_string(getpid()));
  std::error_code ec;
  if (fs::create_directories(ram, ec)) places.push_back(ram);
  struct Walk {
    int steps;
    uint32_t reach;  // how far past the end a transfer may start, and its longest length
  };
  for (const Walk walk : {Walk{400, 70000}, Walk{120, 900000}})
  for (const fs::path& place : places) {
    tm.m().dos().MapDrive('R', place);
    tm.m().environment["TMP"] = "R:\\";
    std::string name = platform::TempFileName("", "VX");
    int16_t h = platform::FileCreate(name);
    ASSERT_GT(h, 0) << place;
    int16_t reader = 0;
    std::string model;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) % n;
    };
    // It starts as a swap file does, filled with zeros.
    std::string buffer(walk.reach, '\0'), back;
    ASSERT_EQ(platform::FileWrite(h, buffer.data(), walk.reach), walk.reach);
    model = buffer;
    for (int step = 0; step < walk.steps; ++step) {
      const uint32_t at = next(uint32_t(model.size()) + walk.reach);
      ASSERT_EQ(platform::FileSeek(h, int32_t(at), 0), int32_t(at));
      ASSERT_EQ(fs::file_size(tm.m().dos().HostPath(name)), model.size()) << "the host length, after a seek";
      const uint32_t n = 1 + next(next(2) ? walk.reach : 2000);
      if (next(3) == 0) {
        if (!reader) reader = platform::FileOpenRead(name);
        ASSERT_GT(reader, 0);
        const int16_t from = next(2) ? h : reader;
        ASSERT_EQ(platform::FileSeek(from, int32_t(at), 0), int32_t(at));
        back.assign(n, '\x55');
        const uint32_t expect = at >= model.size() ? 0 : std::min<uint32_t>(n, uint32_t(model.size()) - at);
        ASSERT_EQ(platform::FileRead(from, back.data(), n), expect) << place << " step " << step;
        ASSERT_TRUE(std::equal(back.begin(), back.begin() + expect, model.begin() + std::min<size_t>(at, model.size())))
            << place << " step " << step;
        continue;
      }
      const uint32_t kind = next(3);  // zeros, a row with zero edges, a row
      buffer.assign(n, '\0');
      const uint32_t edge = kind == 1 ? next(n / 2 + 1) : 0;
      if (kind != 0)
        for (uint32_t i = edge; i < n - edge; ++i) buffer[i] = char(1 + next(255));
      ASSERT_EQ(platform::FileWrite(h, buffer.data(), n), n) << place << " step " << step;
      if (model.size() < at + n) model.resize(at + n, '\0');
      model.replace(at, n, buffer);
    }
    EXPECT_EQ(platform::FileSeek(h, 0, 2), int32_t(model.size()));
    platform::FileClose(h);
    if (reader) platform::FileClose(reader);
    EXPECT_TRUE(ReadHostFile(tm.m().dos().HostPath(name)) == model) << place;
    EXPECT_TRUE(platform::FileDelete(name));
  }
  fs::remove_all(ram, ec);
}

// Zeros that only lengthen a swap file still meet a full disk (here a file
// size limit) at the write that runs into it, stopping where the host did.
TEST(DosFiles, ZerosThatGrowATempFileMeetAFullDisk) {
  TestMachine tm;
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 100000;
  setrlimit(RLIMIT_FSIZE, &small);
  std::string name = platform::TempFileName("", "VX");
  int16_t h = platform::FileCreate(name);
  const std::string zeros(32768, '\0');
  std::vector<uint32_t> written;
  for (int i = 0; i < 4; ++i) written.push_back(platform::FileWrite(h, zeros.data(), 32768));
  const int32_t length = platform::FileSeek(h, 0, 2);
  platform::FileClose(h);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(written, (std::vector<uint32_t>{32768, 32768, 32768, 100000 - 3 * 32768}));
  EXPECT_EQ(length, 100000);
  EXPECT_EQ(std::filesystem::file_size(tm.m().dos().HostPath(name)), 100000u);
  EXPECT_TRUE(platform::FileDelete(name));
}

TEST(MachineConfig, ParsesEveryKeyAndRefusesUnknownOnes) {
  machine::MachineConfig c;
  std::string err;
  ASSERT_TRUE(machine::ParseMachineConfig(
      "card=trident,vram=512,hicolor=no,ems=0,emsver=3.0,xms=2048,conventional=300,targa=32,targaport=230,targaseg=d000",
      c, err))
      << err;
  EXPECT_EQ(c.card, "trident");
  EXPECT_EQ(c.vramKb, 512u);
  EXPECT_FALSE(c.hicolor);
  EXPECT_EQ(c.emsKb, 0u);
  EXPECT_EQ(c.emsVersion, 0x30);
  EXPECT_EQ(c.xmsKb, 2048u);
  EXPECT_EQ(c.conventionalKb, 300u);
  EXPECT_EQ(c.targa, 32);
  EXPECT_EQ(c.targaPort, 0x230);
  EXPECT_EQ(c.targaSeg, 0xD000);
  for (const char* bad : {"card=s3", "vram=300", "colour=yes", "ems", "targa=12", "conventional=-1", "emsver=4"}) {
    machine::MachineConfig d;
    EXPECT_FALSE(machine::ParseMachineConfig(bad, d, err)) << bad;
    EXPECT_EQ(err.find('\n'), std::string::npos);
  }
}

}  // namespace

namespace {

TEST(DosMemoryFiles, ReadAndFoundLikeFiles) {
  TestMachine tm;
  tm.m().dos().SetMemoryFile("Seed.GIF", "GIF89a");
  tm.m().dos().SetMemoryFile("empty.bin", "");
  EXPECT_EQ(FindAll("*.*"), (std::set<std::string>{"Seed.GIF", "empty.bin"}));
  int16_t h = platform::FileOpenRead("SEED.gif");
  ASSERT_GT(h, 0);
  char buf[16] = {};
  EXPECT_EQ(platform::FileRead(h, buf, sizeof buf), 6u);
  EXPECT_EQ(platform::FileSeek(h, 0, 2), 6);
  platform::FileClose(h);
  h = platform::FileOpenRead("empty.bin");
  ASSERT_GT(h, 0);
  EXPECT_EQ(platform::FileRead(h, buf, sizeof buf), 0u);
  platform::FileClose(h);
  EXPECT_EQ(platform::OpenFileCount(), 0u);
}

// Lent bytes are read where the caller keeps them: nothing is copied.
TEST(DosMemoryFiles, LentBytesAreReadInPlace) {
  TestMachine tm;
  char bytes[] = "GIF87a";
  tm.m().dos().LendMemoryFile("LENT.GIF", bytes, 6);
  bytes[4] = '9';
  int16_t h = platform::FileOpenRead("lent.gif");
  ASSERT_GT(h, 0);
  char buf[8] = {};
  EXPECT_EQ(platform::FileRead(h, buf, sizeof buf), 6u);
  EXPECT_EQ(std::string(buf), "GIF89a");
  platform::FileClose(h);
}

}  // namespace
