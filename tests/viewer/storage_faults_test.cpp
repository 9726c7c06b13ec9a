// A host that fails the viewer's storage (a full TMP, an I/O error, an EMS or
// XMS driver that fails a transfer) at each place the rows pass through:
// the view ends with the code of the failing operation, standard error says
// why once, and no part of a picture is shown or saved as if it were the
// picture.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "machine/memory/ems_driver.h"
#include "machine/memory/xms_driver.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "readers/tga_fixture.h"
#include "support/test_machine.h"
#include "support/viewer_run.h"

namespace {

namespace fs = std::filesystem;

// Where the host gives way.
enum class Fault {
  kWriteSwap,  // the n-th swap file written meets a full disk after `after` bytes
  kReadSwap,   // reads of the n-th swap file fail (an I/O error) once it was written
  kEms,        // every EMS page mapping fails once `after` mappings went through
  kXms,        // every XMS move fails once `after` moves went through
};

struct Case {
  const char* name;
  const char* settings;  // the machine
  const char* file;      // a picture of the corpus on D:, or "" for the TGA below
  const char* device;    // "/V640" (the screen) or "/TA" (the board)
  Fault fault;
  int nth;           // which swap file (1: the first made)
  uint32_t after;    // bytes, mappings or moves that still go through
  int code;          // the view's code
  const char* words; // in the line on standard error
};

// A 24-bit 400 x 300 TGA (360000 bytes of rows) in blocks of eight colours.
std::string Photo() {
  return TrueColourTga(400, 300, [](int x, int y) {
    const int c = 1 + (x / 40 + y / 30) % 7;
    return std::array<uint8_t, 3>{uint8_t(c & 1 ? 255 : 0), uint8_t(c & 2 ? 255 : 0), uint8_t(c & 4 ? 255 : 0)};
  });
}

class StorageFaults : public testing::TestWithParam<Case> {};

TEST_P(StorageFaults, EndTheViewWithTheirCodeAndSayWhy) {
  const Case& c = GetParam();
  TestMachine tm(c.settings);
  tm.MapCorpus('D');
  std::vector<std::string> lines;
  tm.m().onHostMessage = [&](const std::string& l) { lines.push_back(l); };
  std::string path = "PIC.TGA";
  if (*c.file) path = std::string("D:\\") + c.file;
  else tm.WriteFile("PIC.TGA", Photo());

  std::map<fs::path, uint64_t> written;  // swap files in the order first written
  std::vector<fs::path> order;
  auto swapIndex = [&](const fs::path& host) {
    if (host.filename().string().rfind("VX", 0) != 0) return 0;
    if (!written.count(host)) {
      written[host] = 0;
      order.push_back(host);
    }
    for (size_t i = 0; i < order.size(); ++i)
      if (order[i] == host) return int(i + 1);
    return 0;
  };
  tm.m().dos().faultHook = [&](machine::HostCall call, const fs::path& host, uint32_t& count) -> int {
    if (c.fault == Fault::kWriteSwap && call == machine::HostCall::Write && swapIndex(host) == c.nth) {
      uint64_t& done = written[host];
      if (done + count <= c.after) {
        done += count;
        return 0;
      }
      count = uint32_t(c.after > done ? c.after - done : 0);
      done += count;
      return ENOSPC;
    }
    if (c.fault == Fault::kReadSwap) {
      if (call == machine::HostCall::Write) swapIndex(host);
      if (call == machine::HostCall::Read && swapIndex(host) == c.nth) return EIO;
    }
    return 0;
  };
  uint32_t transfers = 0;
  auto failAfter = [&] { return ++transfers > c.after; };
  if (c.fault == Fault::kEms) tm.m().FindDevice<machine::EmsDriver>()->faultHook = failAfter;
  if (c.fault == Fault::kXms) tm.m().FindDevice<machine::XmsDriver>()->faultHook = failAfter;

  // What the screen is when the wait begins: what a capture saves.
  int waits = 0, shownWidth = 0;
  tm.m().onWaitBegins = [&](uint16_t, const std::string&, bool) {
    ++waits;
    shownWidth = tm.m().video->ScanOut().width;
  };
  const size_t blocks = platform::FarLiveBlocks(), files = platform::OpenFileCount();
  EXPECT_EQ(RunViewer({path, c.device, "/T0"}), 18);

  const std::string error = "ERROR " + std::to_string(c.code) + " VIEWING IMAGE FILE ";
  EXPECT_NE(tm.transcript().find(error), std::string::npos) << tm.transcript();
  EXPECT_EQ(tm.transcript().find("ERROR 0 "), std::string::npos);
  ASSERT_EQ(lines.size(), 1u) << tm.transcript();
  EXPECT_NE(lines[0].find(c.words), std::string::npos) << lines[0] << "\n" << tm.transcript();
  // The error's wait shows the text screen (720 dots wide), not a picture.
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(shownWidth, 720);
  EXPECT_EQ(platform::FarLiveBlocks(), blocks);
  EXPECT_EQ(platform::OpenFileCount(), files);
  EXPECT_EQ(tm.m().dos().TempFileCount(), 0u);
}

constexpr const char kDiskOnly256[] = "card=et4000,hicolor=no,ems=0,xms=0";

INSTANTIATE_TEST_SUITE_P(
    EveryStep, StorageFaults,
    testing::Values(
        // The loaded picture's rows: the reader's row writes.
        Case{"LoadedTga", kDiskOnly256, "", "/V640", Fault::kWriteSwap, 1, 200000, STATUS_SWAP_WRITE_SHORT, "is full"},
        Case{"LoadedGif", "card=vga,ems=0,xms=0", "gif\\pil-test.colors.gif", "/V640", Fault::kWriteSwap, 1, 100000,
             STATUS_SWAP_WRITE_SHORT, "is full"},
        // The reduced copy: the reduction's row writes.
        Case{"ReducedTga", kDiskOnly256, "", "/V640", Fault::kWriteSwap, 2, 60000, STATUS_SWAP_WRITE_SHORT,
             "needed for the reduced picture"},
        Case{"ReducedJpeg", kDiskOnly256, "jpeg\\gen-641x479.jpg", "/V640", Fault::kWriteSwap, 2, 100000,
             STATUS_SWAP_WRITE_SHORT, "needed for the reduced picture"},
        // The decoded JPEG's rows.
        Case{"DecodedJpeg", kDiskOnly256, "jpeg\\gen-641x479.jpg", "/V640", Fault::kWriteSwap, 1, 300000,
             STATUS_SWAP_WRITE_SHORT, "needed for the decoded picture"},
        // Reading back: the reduction's and the display's row reads.
        Case{"ReadLoaded", kDiskOnly256, "", "/V640", Fault::kReadSwap, 1, 0, STATUS_SHORT_READ, "input/output error"},
        Case{"ReadReduced", kDiskOnly256, "", "/V640", Fault::kReadSwap, 2, 0, STATUS_SHORT_READ, "input/output error"},
        Case{"ReadShownOnBoard", "ems=0,xms=0", "", "/TA", Fault::kReadSwap, 1, 0, STATUS_SHORT_READ, "input/output error"},
        // EMS and XMS transfers.
        Case{"EmsLoaded", "card=et4000,hicolor=no,xms=0", "", "/V640", Fault::kEms, 1, 5, STATUS_SWAP_WRITE_SHORT,
             "EMS driver failed"},
        Case{"XmsReadBack", "card=et4000,hicolor=no,ems=0", "", "/V640", Fault::kXms, 1, 400, STATUS_SHORT_READ,
             "XMS driver failed"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
