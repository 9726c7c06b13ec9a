#include <gtest/gtest.h>

#include <set>
#include <string>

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
  EXPECT_NE(platform::TempFileName("", "VX"), a);
  EXPECT_TRUE(platform::FileDelete(a));
  EXPECT_FALSE(platform::FileDelete(a));
  tm.m().environment["TMP"] = "NOWHERE";
  EXPECT_EQ(platform::TempFileName("", "VX"), "");
  tm.m().environment.erase("TMP");
  EXPECT_EQ(platform::TempFileName("", "VX").rfind("VX", 0), 0u);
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

}  // namespace
