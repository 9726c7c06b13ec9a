#include "machine/core/address_space.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/targa/targa_board.h"
#include "platform/memory.h"
#include "platform/ports.h"
#include "platform/regs.h"
#include "support/test_machine.h"

namespace {

struct Place {
  const char* what;
  const char* settings;
  uint16_t seg, off;
};

// A far pointer is good for a segment's worth of bytes wherever it points:
// into nothing, off the end of RAM, into the ROM, the text buffer, the VGA
// window, the EMS frame or the board's window. A whole-segment copy each way
// stays inside memory the machine owns (the sanitizer build checks the rest).
TEST(AddressSpace, SegmentCopiesThroughAnyWindowStayInside) {
  const Place places[] = {
      {"unmapped segment", "targa=none,ems=0", 0xD000, 0x0000},
      {"unmapped, last byte", "targa=none,ems=0", 0xF000, 0xFFFF},
      {"end of RAM into the VGA", "", 0x9000, 0x8000},
      {"video ROM", "", 0xC000, 0x4000},
      {"text buffer", "", 0xB800, 0x7FFF},
      {"VGA window", "", 0xA000, 0xFFFF},
      {"EMS frame, last page", "", 0xE000, 0xFFFF},
      {"board window, open page", "", 0xA000, 0x3FFF},
      {"board elsewhere", "targaseg=d000", 0xD000, 0x7FFF},
  };
  std::vector<uint8_t> bytes(0x10000, 0x5A), back(0x10000);
  for (const Place& p : places) {
    SCOPED_TRACE(p.what);
    TestMachine t(p.settings);
    if (std::strstr(p.what, "EMS")) {
      platform::Regs r;
      r.ax = 0x4300;
      r.bx = 4;
      platform::Int86(0x67, r);
      ASSERT_EQ(r.ah(), 0);
      for (uint16_t i = 0; i < 4; ++i) {
        platform::Regs m;
        m.ax = uint16_t(0x4400 | i);
        m.bx = i;
        m.dx = r.dx;
        platform::Int86(0x67, m);
      }
    }
    if (std::strstr(p.what, "board")) {
      platform::OutPort(0x220 + 0xC00, 1);
      if (std::strstr(p.what, "open")) platform::OutPortWord(0x220 + 0x800, 0xFFFF);
    }
    std::memcpy(platform::FarPointer(p.seg, p.off), bytes.data(), bytes.size());
    std::memcpy(back.data(), platform::FarPointer(p.seg, p.off), back.size());
  }
}

TEST(AddressSpace, UnmappedMemoryReadsFFAndDropsWrites) {
  TestMachine t("targa=none,ems=0");
  std::vector<uint8_t> bytes(0x10000, 0x5A);
  std::memcpy(platform::FarPointer(0xD000, 0), bytes.data(), bytes.size());
  platform::PokeByte(0xD000, 0x100, 0x12);
  for (uint32_t off : {0u, 0x100u, 0x3FFFu, 0x4000u, 0xFFFFu}) {
    SCOPED_TRACE(off);
    EXPECT_EQ(platform::PeekByte(0xD000, uint16_t(off)), 0xFF);
    EXPECT_EQ(platform::FarPointer(0xD000, uint16_t(off))[0], 0xFF);
  }
  // The RAM below and the ROM beside it are untouched.
  EXPECT_EQ(platform::PeekByte(0xC000, 0), 0x55);
  EXPECT_EQ(platform::PeekByte(0xC000, 1), 0xAA);
}

TEST(AddressSpace, VideoRomIsReadOnly) {
  TestMachine t;
  const uint8_t signature[3] = {platform::PeekByte(0xC000, 0), platform::PeekByte(0xC000, 1),
                                platform::PeekByte(0xC000, 2)};
  ASSERT_EQ(signature[0], 0x55);
  std::memset(platform::FarPointer(0xC000, 0), 0, 0x8000);
  platform::PokeWord(0xC000, 0, 0x1234);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(platform::PeekByte(0xC000, uint16_t(i)), signature[i]);
    EXPECT_EQ(platform::FarPointer(0xC000, 0)[i], signature[i]);
  }
  // Across the ROM's two pages, and FFh past its end.
  const uint8_t* across = platform::FarPointer(0xC000, 0x3FFE);
  for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(across[i], platform::PeekByte(0xC000, uint16_t(0x3FFE + i)));
  EXPECT_EQ(platform::FarPointer(0xC000, 0x7FFF)[1], 0xFF);
  EXPECT_EQ(platform::PeekByte(0xC800, 0), 0xFF);
}

}  // namespace
