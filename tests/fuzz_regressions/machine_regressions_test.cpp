#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/targa/targa_board.h"
#include "platform/memory.h"
#include "platform/ports.h"
#include "support/test_machine.h"

namespace {

// A TARGA run leaves the board enabled (nothing resets it), and a screen view
// after it copies whole rows into A000h up to the end of the VGA's 64 KB
// window. With the board's last page in the window that copy ran past the
// board's memory; now what lies beyond the board's 32 KB is lost.
TEST(TargaWindow, RowsCopiedPastTheBoardsWindowStayInsideItsMemory) {
  TestMachine t;
  auto* board = t.m().FindDevice<machine::TargaBoard>();
  ASSERT_NE(board, nullptr);
  platform::OutPort(0x220 + 0xC00, 1);  // enabled
  platform::OutPort(0x220 + 0x802, 15);  // the last 32 KB of a 16-bit board
  ASSERT_TRUE(board->enabled());
  std::vector<uint8_t> row(0x10000 - 0x7F00, 0x5A);
  std::memcpy(platform::FarPointer(0xA000, 0x7F00), row.data(), row.size());
  const uint8_t* frameEnd = board->memory() + 512 * 512 * 2;
  EXPECT_EQ(frameEnd[-1], 0x5A);
  EXPECT_EQ(frameEnd[-0x100], 0x5A);
  EXPECT_EQ(frameEnd[-0x101], 0x00);
}

}  // namespace
