#include <gtest/gtest.h>

#include "display/targa/targa_setup.h"
#include "machine/targa/targa_board.h"
#include "support/test_machine.h"

namespace {

TEST(TargaSwitches, DigitsMoveThePortAndTheWindow) {
  TargaConfig c;
  ApplyTargaSwitches(c, "25");
  EXPECT_EQ(c.portBase, 0x280);
  EXPECT_EQ(c.memorySegment, 0xC000);
  ApplyTargaSwitches(c, "8");
  EXPECT_EQ(c.portBase, 0x210);
  EXPECT_EQ(c.memorySegment, 0x8000);
  ApplyTargaSwitches(c, "x3y6");
  EXPECT_EQ(c.portBase, 0x240);
  EXPECT_EQ(c.memorySegment, 0xA000);
}

TEST(TargaSettings, LettersNumbersAndClamps) {
  struct Case {
    const char* text;
    int16_t depth, x, lines;
    uint16_t c, h, s, scan;
  } cases[] = {
      {"T24 X-3 P230", 24, -3, 230, 16, 16, 4, 0},
      {"P0", -1, 0, 200, 16, 16, 4, 0},
      {"p300", -1, 0, 241, 16, 16, 4, 0},
      {"C50", -1, 0, 200, 15, 16, 4, 0},
      {"S100 h100", -1, 0, 200, 16, 31, 7, 0},
      {"T12 X99 C101", -1, 10, 200, 16, 16, 4, 0},
      {"X -20", -1, -10, 200, 16, 16, 4, 0},
      {"I2", -1, 0, 200, 16, 16, 4, 2},
      {"N I7", -1, 0, 200, 16, 16, 4, 0},
      {"T Q32", -1, 0, 200, 16, 16, 4, 0},
  };
  for (const Case& k : cases) {
    TargaConfig c;
    ApplyTargaSettings(c, k.text);
    EXPECT_EQ(c.depth, k.depth) << k.text;
    EXPECT_EQ(c.xOffset, k.x) << k.text;
    EXPECT_EQ(c.pictureLines, k.lines) << k.text;
    EXPECT_EQ(c.cLevel, k.c) << k.text;
    EXPECT_EQ(c.hLevel, k.h) << k.text;
    EXPECT_EQ(c.sLevel, k.s) << k.text;
    EXPECT_EQ(c.scanMode, k.scan) << k.text;
  }
  TargaConfig c;
  ApplyTargaSettings(c, "GREV");
  EXPECT_EQ(c.gFlag + c.rFlag + c.eFlag + c.vFlag, 4);
  ApplyTargaSettings(c, "b");
  EXPECT_EQ(c.vFlag, 0);
}

TEST(SetUpTargaBoard, DefaultBoardIsFoundAndProgrammed) {
  TestMachine tm;
  TargaConfig c;
  EXPECT_EQ(InitTargaBoard(c), 1);
  EXPECT_EQ(c.depth, 16);
  EXPECT_EQ(c.bytesPerPixel, 2);
  EXPECT_EQ(c.addressShift, 1);
  EXPECT_EQ(c.frameWidth, 512);
  EXPECT_EQ(c.frameHeight, 480);
  auto* board = tm.m().FindDevice<machine::TargaBoard>();
  ASSERT_NE(board, nullptr);
  EXPECT_TRUE(board->enabled());
  EXPECT_EQ(board->videoRegister(7), 511);
  EXPECT_EQ(board->videoRegister(1), 341);
  EXPECT_EQ(board->videoRegister(2), 40);
  EXPECT_EQ(board->videoRegister(3), 240);
  EXPECT_EQ(board->pictureLinesPort(), 56);
  EXPECT_EQ(board->colourByte(), 4 << 5 | 16);
}

TEST(SetUpTargaBoard, VerticalWindowFollowsTheYOffset) {
  struct Case {
    const char* set;
    uint16_t start, end;
    int16_t y;
  } cases[] = {{"T24 X-3 P230", 25, 255, 0}, {"Y30", 20, 230, 10}, {"Y-200 P200", 219, 261, -179}};
  for (const Case& k : cases) {
    TestMachine tm;
    tm.m().environment["TARGASET"] = k.set;
    TargaConfig c;
    ASSERT_EQ(InitTargaBoard(c), 1) << k.set;
    auto* board = tm.m().FindDevice<machine::TargaBoard>();
    EXPECT_EQ(board->videoRegister(10), k.start) << k.set;
    EXPECT_EQ(board->videoRegister(11), k.end) << k.set;
    EXPECT_EQ(c.yOffset, k.y) << k.set;
  }
}

TEST(SetUpTargaBoard, NoBoardOrABoardElsewhereFails) {
  {
    TestMachine tm("targa=none");
    TargaConfig c;
    EXPECT_EQ(InitTargaBoard(c), 0);
  }
  {
    TestMachine tm("targaport=230");
    TargaConfig c;
    EXPECT_EQ(InitTargaBoard(c), 0);  // the search does not move the port
  }
  {
    TestMachine tm("targaport=280,targaseg=c000,targa=32");
    tm.m().environment["TARGA"] = "25";
    tm.m().environment["TARGASET"] = "T32";
    TargaConfig c;
    EXPECT_EQ(InitTargaBoard(c), 1);
    EXPECT_EQ(c.portBase, 0x280);
    EXPECT_EQ(c.memorySegment, 0xC000);
    EXPECT_EQ(c.bytesPerPixel, 4);
    EXPECT_EQ(c.addressShift, 2);
  }
}

TEST(TargaBoard, WindowShowsTheSelectedPageOnlyWhileEnabled) {
  TestMachine tm("card=vga");
  auto* board = tm.m().FindDevice<machine::TargaBoard>();
  uint8_t* window = tm.m().memory().Pointer(0xA000, 0);
  uint8_t before = *window;
  TargaConfig c;
  ASSERT_EQ(InitTargaBoard(c), 1);
  SetTargaPage(c, 3);
  window = tm.m().memory().Pointer(0xA000, 0x10);
  *window = 0x7C;
  EXPECT_EQ(board->memory()[3 * 0x8000 + 0x10], 0x7C);
  SetTargaPage(c, 3);
  EXPECT_EQ(board->pageWrites(), 1);
  SetTargaControl(c, 0);
  EXPECT_EQ(*tm.m().memory().Pointer(0xA000, 0), before);
}

}  // namespace
