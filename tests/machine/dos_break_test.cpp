#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "machine/dos/dos.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "support/test_machine.h"

namespace {

namespace fs = std::filesystem;

// Once the run is abandoned a search ends, nothing new opens and reads and
// writes fail, while closing and deleting (the release paths) still work.
TEST(DosBreak, EndsSearchesAndTransfersButLetsReleasesThrough) {
  TestMachine tm;
  for (const char* n : {"A.GIF", "B.GIF", "C.GIF"}) tm.WriteFile(n, "data");
  uint8_t record[43];
  std::string name;
  ASSERT_EQ(platform::FindFirstFile("*.GIF", 0, record, name), 0);
  int16_t reading = platform::FileOpenRead("A.GIF");
  int16_t writing = platform::FileCreate("OUT.BIN");
  ASSERT_GT(reading, 0);
  ASSERT_GT(writing, 0);
  tm.m().RequestBreak();
  EXPECT_EQ(platform::FindNextFile(record, name), 18);
  EXPECT_EQ(platform::FindFirstFile("*.GIF", 0, record, name), 18);
  EXPECT_EQ(platform::FileOpenRead("B.GIF"), -1);
  char buf[4];
  EXPECT_EQ(platform::FileRead(reading, buf, 4), 0u);
  EXPECT_EQ(platform::FileWrite(writing, "abc", 3), 0u);
  platform::FileClose(reading);
  platform::FileClose(writing);
  EXPECT_EQ(tm.m().dos().OpenHandleCount(), 0u);
  EXPECT_TRUE(platform::FileDelete("OUT.BIN"));
}

// What the DOS layer made under swap-file names it can take back; files it
// did not make are left alone, and a deleted swap file is no longer counted.
TEST(DosBreak, RemovesOnlyTheSwapFilesItMade) {
  TestMachine tm;
  fs::create_directories(tm.dir() / "swap");
  tm.m().environment["TMP"] = "SWAP";
  tm.WriteFile("swap/KEEP.ME", "theirs");
  std::string kept = platform::TempFileName("", "VX");
  std::string left = platform::TempFileName("", "VX");
  for (const std::string& n : {kept, left}) platform::FileClose(platform::FileCreate(n));
  EXPECT_EQ(tm.m().dos().TempFileCount(), 2u);
  EXPECT_TRUE(platform::FileDelete(kept));
  EXPECT_EQ(tm.m().dos().TempFileCount(), 1u);
  EXPECT_EQ(tm.m().dos().RemoveTempFiles(), 1u);
  EXPECT_EQ(tm.m().dos().TempFileCount(), 0u);
  std::vector<std::string> rest;
  for (const auto& e : fs::directory_iterator(tm.dir() / "swap")) rest.push_back(e.path().filename().string());
  EXPECT_EQ(rest, std::vector<std::string>{"KEEP.ME"});
}

// A shell's expansion is served as one search, in the shell's order, dot
// files included (they were named).
TEST(DosExpandedPattern, ServesTheNamesInOrder) {
  TestMachine tm;
  for (const char* n : {"pics/b.gif", "pics/a.gif", "pics/.c.gif"}) tm.WriteFile(n, "x");
  tm.m().dos().SetExpandedPattern("pics/*.*", {"b.gif", ".c.gif", "a.gif"});
  uint8_t record[43];
  std::string name, seen;
  for (uint16_t e = platform::FindFirstFile("pics/*.*", 0, record, name); e == 0;
       e = platform::FindNextFile(record, name))
    seen += name + " ";
  EXPECT_EQ(seen, "b.gif .c.gif a.gif ");
  // Any other search walks the directory as DOS does.
  ASSERT_EQ(platform::FindFirstFile("pics/*.gif", 0, record, name), 0);
  EXPECT_EQ(name, "a.gif");
}

}  // namespace
