#include <gtest/gtest.h>

#include <string>

#include "support/test_machine.h"
#include "viewer/options.h"
#include "viewer/program.h"

namespace {

struct OptionCase {
  const char* text;  // after the slash, as typed
  int16_t result;
  int16_t device, x, y, seconds;
};

TEST(ParseOption, Table) {
  const OptionCase cases[] = {
      {"X0", -2, 2, 0, 0, 99},      {"X1", 1, 2, 1, 0, 99},        {"X1024", 1, 2, 1024, 0, 99},
      {"X1025", -2, 2, 1025, 0, 99}, {"X", -2, 2, 0, 0, 99},         {"X 20", 1, 2, 20, 0, 99},
      {"Y1024", 1, 2, 0, 1024, 99},  {"Y0", -2, 2, 0, 0, 99},        {"Y-5", -2, 2, 0, -5, 99},
      {"T0", 1, 2, 0, 0, 0},        {"T", 1, 2, 0, 0, 0},          {"T-1", -2, 2, 0, 0, -1},
      {"T5A", 1, 2, 0, 0, 5},       {"T\t+7", 1, 2, 0, 0, 7},      {"X65537", 1, 2, 1, 0, 99},
      {"Q", 1, 2, 0, 0, 99},        {"V999", 1, 2, 0, 0, 99},      {"T12abc", 1, 2, 0, 0, 12},
  };
  for (const OptionCase& c : cases) {
    TestMachine tm;
    Program p;
    bool exitNow = false;
    std::string text = c.text;
    UpperCaseArgument(text.data());
    EXPECT_EQ(ParseOption(p, text.c_str(), exitNow), c.result) << c.text;
    EXPECT_FALSE(exitNow) << c.text;
    EXPECT_EQ(p.settings.outputDevice, c.device) << c.text;
    EXPECT_EQ(p.settings.positionX, c.x) << c.text;
    EXPECT_EQ(p.settings.positionY, c.y) << c.text;
    EXPECT_EQ(p.settings.displaySeconds, c.seconds) << c.text;
  }
}

TEST(ParseOption, NumbersKeepTheLow16Bits) {
  EXPECT_EQ(ReadOptionNumber("65536"), 0);
  EXPECT_EQ(ReadOptionNumber("32768"), -32768);
  EXPECT_EQ(ReadOptionNumber("  -12x"), -12);
  EXPECT_EQ(ReadOptionNumber(""), 0);
}

TEST(ParseOption, UpperCasingTouchesOnlyAsciiLetters) {
  std::string s = "/ta5\xe4z";
  UpperCaseArgument(s.data());
  EXPECT_EQ(s, "/TA5\xe4Z");
}

}  // namespace
