#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/terminal.h"

namespace {

// Bytes a terminal sends for keys, as the BIOS would have reported the keys.
TEST(TerminalKeys, BytesBecomeBiosKeys) {
  struct Case {
    std::string bytes;
    std::vector<uint16_t> keys;
  } cases[] = {
      {"a", {0x1E61}},
      {"Q", {0x1051}},
      {"7", {0x0837}},
      {" ", {0x3920}},
      {"\r", {0x1C0D}},
      {"\n", {0x1C0D}},
      {"\x1b", {0x011B}},
      {"\x7f", {0x0E08}},
      {"\t", {0x0F09}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {0x4800, 0x5000, 0x4D00, 0x4B00}},
      {"\x1bOH\x1b[F", {0x4700, 0x4F00}},
      {"\x1b[15~x", {0x2D78}},  // F5: no BIOS key of ours, the letter after it still counts
      {"\x01", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(frontend::BiosKeysFromTerminal(c.bytes), c.keys) << c.bytes;
}

}  // namespace
