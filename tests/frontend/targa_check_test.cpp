#include "frontend/targa_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Warning(const std::string& machine, std::map<std::string, std::string> env,
                    std::vector<const char*> args = {"TORVIS", "A.JPG", "/T0", "/TA"}) {
  machine::MachineConfig config;
  std::string error;
  EXPECT_TRUE(machine::ParseMachineConfig(machine, config, error)) << error;
  return frontend::TargaSettingsWarning(config, env, int(args.size()), args.data());
}

TEST(TargaSettingsWarning, NamesTheSettingsThatMatchTheBoard) {
  struct Case {
    const char* machine;
    std::map<std::string, std::string> env;
    const char* fix;  // "" for no warning
  } cases[] = {
      {"", {}, ""},
      {"", {{"TARGA", "37"}, {"TARGASET", "t16"}}, ""},
      {"targa=8", {{"TARGASET", "T8"}}, ""},
      {"targa=none", {{"TARGA", "237"}}, ""},
      {"", {{"TARGA", "237"}}, ": TARGA=37 would match"},
      {"", {{"TARGA", "3"}}, ": TARGA=37 would match"},  // the port differs
      {"targa=32", {}, ": TARGASET=T32 would match"},
      {"targa=24", {{"TARGASET", "X5 T16Y3"}}, ": TARGASET=T24X5 Y3 would match"},
      {"targaseg=d000,targaport=230", {}, ": TARGA=2478 would match"},
      {"targaseg=a400", {}, ": no TARGA setting reaches port 220h, segment A400h"},
      {"targa=32,targaseg=e000", {{"TARGASET", "T16"}}, ": TARGA=237 TARGASET=T32 would match"},
      {"targaport=300", {}, ": no TARGA setting reaches port 300h, segment A000h"},
  };
  for (const Case& c : cases) {
    std::string w = Warning(c.machine, c.env);
    SCOPED_TRACE(std::string(c.machine) + " -> " + w);
    if (!*c.fix) {
      EXPECT_EQ(w, "");
      continue;
    }
    ASSERT_GT(w.size(), std::string(c.fix).size());
    EXPECT_EQ(w.rfind("torvis: warning: the TARGA board is ", 0), 0u);
    EXPECT_EQ(w.find('\n'), std::string::npos);
    EXPECT_EQ(w.substr(w.size() - std::string(c.fix).size()), c.fix);
  }
  // The board says what it is and what the settings address.
  EXPECT_EQ(Warning("targa=32", {{"TARGA", "2347"}}),
            "torvis: warning: the TARGA board is 32-bit at port 220h, segment A000h, but TARGA and TARGASET address "
            "16-bit at port 220h, segment F000h: TARGA=37 TARGASET=T32 would match");
}

TEST(TargaSettingsWarning, OnlyWhenTheBoardIsUsed) {
  EXPECT_EQ(Warning("targa=32", {}, {"TORVIS", "A.JPG", "/T0"}), "");
  EXPECT_EQ(Warning("targa=32", {}, {"TORVIS", "/TA"}), "");  // the pattern, not an option
  EXPECT_NE(Warning("targa=32", {}, {"TORVIS", "A.JPG", "/ta"}), "");
}

}  // namespace
