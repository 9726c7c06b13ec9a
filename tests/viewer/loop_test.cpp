#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_machine.h"
#include "support/viewer_run.h"
#include "viewer/loop.h"
#include "viewer/program.h"

namespace {

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

const char kBanner4[] =
    "TORVIS Image Viewer\nCopyright (C) Torvis Imaging Software\nAll rights reserved.\n"
    "Images to VGA, Super VGA and TARGA screens\n";
const char kVersion[] = "\nDOS - File to screen software deompression utility Version 4.0\n";

TEST(DirectoryPrefix, KeepsTheDirectoryPart) {
  EXPECT_EQ(DirectoryPrefix("C:\\PICS\\*.GIF"), "C:\\PICS\\");
  EXPECT_EQ(DirectoryPrefix("A:*.PCX"), "A:");
  EXPECT_EQ(DirectoryPrefix("\\*.BMP"), "\\");
  EXPECT_EQ(DirectoryPrefix("*.BMP"), "");
  EXPECT_EQ(DirectoryPrefix("pics/sub/*.tga"), "pics/sub/");
}

TEST(WaitSecondsOrKey, VirtualClockAndOneKey) {
  TestMachine tm;
  uint32_t before = tm.m().clock().NowMs();
  WaitSecondsOrKey(99);
  EXPECT_GE(tm.m().clock().NowMs() - before, 99000u);

  tm.m().bios().PushKey(0x1C0D);
  tm.m().bios().PushKey(0x3920);
  before = tm.m().clock().NowMs();
  WaitSecondsOrKey(99);
  EXPECT_LT(tm.m().clock().NowMs() - before, 100u);
  EXPECT_EQ(tm.m().bios().PendingKeys(), 1u);  // only one key is taken

  before = tm.m().clock().NowMs();
  WaitSecondsOrKey(0);
  EXPECT_LT(tm.m().clock().NowMs() - before, 5u);
  EXPECT_EQ(tm.m().bios().PendingKeys(), 1u);
}

TEST(ViewerMain, BareStartPrintsBannerVersionAndShortUsage) {
  TestMachine tm;
  EXPECT_EQ(RunViewer({}), 0);
  const std::string& t = tm.transcript();
  EXPECT_EQ(t.rfind("TORVIS Image Viewer\nCopyright (C) Torvis Imaging Software\nAll rights reserved.\n\nDOS - ", 0),
            0u);
  EXPECT_NE(t.find("USEAGE: TORVIS <source file> [/option1] [/option2] [/option3] [/option4]\n\n"), std::string::npos);
  EXPECT_TRUE(EndsWith(t, "best resolution\nfor the selected image file\n"));
}

TEST(ViewerMain, RejectedOptionStopsBeforeAnyFile) {
  TestMachine tm;
  tm.WriteFile("A.TGA", "x");
  EXPECT_EQ(RunViewer({"*.*", "/t5", "/x1025", "/q"}), 0);
  const std::string& t = tm.transcript();
  EXPECT_EQ(t.rfind(std::string(kBanner4) + kVersion + "USEAGE:", 0), 0u);
  EXPECT_TRUE(EndsWith(t, "for the selected image file\n\n\nBAD COMMAND /X1025\n"));
  EXPECT_EQ(t.find("Viewing"), std::string::npos);
}

TEST(ViewerMain, NoSuchFileNamesThePatternAsTyped) {
  TestMachine tm;
  EXPECT_NE(RunViewer({"pics\\*.gif"}), 0);
  EXPECT_EQ(tm.transcript(), "TORVIS: no such file pics\\*.gif\n");
}

TEST(ViewerMain, OptionBeforeThePatternIsThePattern) {
  TestMachine tm;
  RunViewer({"/V640", "x.gif"});
  EXPECT_EQ(tm.transcript(), "TORVIS: no such file /V640\n");
}

TEST(ViewerMain, UnrecognisedFileGetsErrorLinesAndTheBell) {
  TestMachine tm;
  tm.WriteFile("sub/Junk.Dat", "not an image at all");
  tm.WriteFile("sub/empty.dat", "");
  std::filesystem::create_directories(tm.dir() / "sub" / "dir.dat");
  size_t files = tm.m().dos().OpenHandleCount();
  EXPECT_EQ(RunViewer({"SUB\\*.DAT"}), 18);
  std::string expected = std::string(kBanner4) + kVersion + "ERROR -9 VIEWING IMAGE FILE Junk.Dat\n" +
                         "TORVIS: error opening file Junk.Dat\n\a" + kBanner4 + kVersion +
                         "ERROR -7 VIEWING IMAGE FILE empty.dat\n" + "TORVIS: error opening file empty.dat\n\a";
  EXPECT_EQ(tm.transcript(), expected);
  EXPECT_EQ(tm.m().dos().OpenHandleCount(), files);
}

}  // namespace
