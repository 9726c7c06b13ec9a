#include "machine/memory/xms_driver.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/test_machine.h"

namespace {

using machine::CpuRegs;
using machine::XmsDriver;

struct Xms {
  TestMachine& t;
  uint16_t seg = 0, off = 0;

  explicit Xms(TestMachine& tm) : t(tm) {
    CpuRegs r;
    r.ax = 0x4310;
    t.m().Int86(0x2F, r);
    seg = r.es;
    off = r.bx;
  }
  CpuRegs Call(uint16_t ax, uint16_t dx = 0, uint16_t ds = 0, uint16_t si = 0) {
    CpuRegs r;
    r.ax = ax;
    r.dx = dx;
    r.ds = ds;
    r.si = si;
    EXPECT_TRUE(t.m().FarCall(seg, off, r));
    return r;
  }
  // Writes a move structure at 0000:0600 and calls function 0Bh.
  CpuRegs Move(uint32_t length, uint16_t sh, uint32_t so, uint16_t dh, uint32_t dofs) {
    auto& mem = t.m().memory();
    uint32_t at = 0x600;
    mem.Write16(at, uint16_t(length));
    mem.Write16(at + 2, uint16_t(length >> 16));
    mem.Write16(at + 4, sh);
    mem.Write16(at + 6, uint16_t(so));
    mem.Write16(at + 8, uint16_t(so >> 16));
    mem.Write16(at + 10, dh);
    mem.Write16(at + 12, uint16_t(dofs));
    mem.Write16(at + 14, uint16_t(dofs >> 16));
    return Call(0x0B00, 0, 0x0060, 0);
  }
};

TEST(XmsDriver, FoundThroughTheMultiplexInterrupt) {
  TestMachine t("xms=1024");
  CpuRegs r;
  r.ax = 0x4300;
  t.m().Int86(0x2F, r);
  EXPECT_EQ(r.al(), 0x80);
  Xms x(t);
  EXPECT_EQ(x.Call(0x0000).ax, 0x0200);
  CpuRegs f = x.Call(0x0800);
  EXPECT_EQ(f.ax, 1024);
  EXPECT_EQ(f.dx, 1024);
}

TEST(XmsDriver, AbsentWhenConfiguredZero) {
  TestMachine t("xms=0");
  CpuRegs r;
  r.ax = 0x4300;
  t.m().Int86(0x2F, r);
  EXPECT_NE(r.al(), 0x80);
}

TEST(XmsDriver, MovesBetweenConventionalMemoryAndBlocks) {
  TestMachine t("xms=64");
  Xms x(t);
  CpuRegs a = x.Call(0x0900, 8), b = x.Call(0x0900, 5);
  ASSERT_EQ(a.ax, 1);
  ASSERT_EQ(b.ax, 1);
  EXPECT_EQ(x.Call(0x0800).dx, 64 - 13);
  uint8_t* low = t.m().memory().Pointer(0x2000, 0);
  for (int i = 0; i < 4096; ++i) low[i] = uint8_t(i * 7);
  // Handle 0 names a seg:off address.
  EXPECT_EQ(x.Move(4096, 0, 0x20000000, a.dx, 1000).ax, 1);
  EXPECT_EQ(x.Move(4096, a.dx, 1000, b.dx, 10).ax, 1);
  EXPECT_EQ(x.Move(4096, b.dx, 10, 0, 0x30000000).ax, 1);
  EXPECT_EQ(std::memcmp(t.m().memory().Pointer(0x3000, 0), low, 4096), 0);
  EXPECT_EQ(x.Call(0x0A00, a.dx).ax, 1);
  EXPECT_EQ(x.Call(0x0A00, b.dx).ax, 1);
  EXPECT_EQ(x.Call(0x0800).dx, 64);
}

TEST(XmsDriver, ErrorAnswers) {
  TestMachine t("xms=64");
  Xms x(t);
  uint16_t h = x.Call(0x0900, 1).dx;
  struct Case {
    const char* what;
    CpuRegs r;
    uint8_t bl;
  } cases[] = {
      {"more than is free", x.Call(0x0900, 64), XmsDriver::kAllMemoryAllocated},
      {"release a bad handle", x.Call(0x0A00, 9), XmsDriver::kBadHandle},
      {"odd length", x.Move(3, 0, 0x20000000, h, 0), XmsDriver::kBadLength},
      {"bad source handle", x.Move(2, 9, 0, h, 0), XmsDriver::kBadSourceHandle},
      {"source past the block", x.Move(2, h, 1023, 0, 0x20000000), XmsDriver::kBadSourceOffset},
      {"bad destination handle", x.Move(2, 0, 0x20000000, 9, 0), XmsDriver::kBadDestHandle},
      {"destination past the block", x.Move(1026, 0, 0x20000000, h, 0), XmsDriver::kBadDestOffset},
      {"source past conventional memory", x.Move(16, 0, 0x9FFF0008, h, 0), XmsDriver::kBadSourceOffset},
      {"unknown function", x.Call(0x7700), XmsDriver::kNotImplemented},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.r.ax, 0) << c.what;
    EXPECT_EQ(c.r.bl(), c.bl) << c.what;
  }
  EXPECT_EQ(x.Call(0x0A00, h).ax, 1);
  EXPECT_EQ(x.Call(0x0A00, h).bl(), XmsDriver::kBadHandle) << "released twice";
}

TEST(XmsDriver, HandlesRunOut) {
  TestMachine t("xms=1024");
  Xms x(t);
  for (int i = 0; i < XmsDriver::kMaxHandles; ++i) ASSERT_EQ(x.Call(0x0900, 1).ax, 1);
  CpuRegs r = x.Call(0x0900, 1);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bl(), XmsDriver::kAllHandlesInUse);
}

}  // namespace
