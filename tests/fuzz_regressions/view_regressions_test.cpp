#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/clean_machine.h"
#include "support/viewer_run.h"

namespace {

// A view to the board leaves it enabled, its window over the first half of
// the VGA's; a screen view of an 800 x 600 picture after it on the same
// machine wrote rows across that window's end and past the board's memory.
// The picture: an 18-byte TGA header (grey, top row first) without pixels.
TEST(ViewAfterTarga, ScreenRowsOverTheBoardsWindowStayInBounds) {
  TestMachine t;
  const size_t heapBlocks = platform::FarLiveBlocks();
  const uint8_t header[] = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x03, 0x58, 0x02, 8, 0x20};
  t.m().dos().SetMemoryFile("GREY.TGA", std::string(reinterpret_cast<const char*>(header), sizeof header));
  EXPECT_EQ(RunViewer({"GREY.TGA", "/T0", "/TA"}), 18);
  EXPECT_EQ(t.transcript().find("ERROR"), std::string::npos) << t.transcript();
  t.transcript().clear();
  EXPECT_EQ(RunViewer({"GREY.TGA", "/T0"}), 18);
  EXPECT_EQ(t.transcript().find("ERROR"), std::string::npos) << t.transcript();
  ExpectMachineClean(t, heapBlocks, "after both views");
}

}  // namespace
