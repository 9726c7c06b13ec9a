#include "machine/memory/ems_driver.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/test_machine.h"

namespace {

using machine::CpuRegs;
using machine::EmsDriver;

CpuRegs Ems(TestMachine& t, uint16_t ax, uint16_t bx = 0, uint16_t dx = 0) {
  CpuRegs r;
  r.ax = ax;
  r.bx = bx;
  r.dx = dx;
  t.m().Int86(0x67, r);
  return r;
}

uint8_t* Frame(TestMachine& t, int physical) { return t.m().memory().Pointer(0xE000, uint16_t(physical * 0x4000)); }

TEST(EmsDriver, NameVersionFrameAndCounts) {
  TestMachine t("ems=64,emsver=3.2");
  auto& mem = t.m().memory();
  uint16_t seg = mem.Read16(0x67 * 4 + 2);
  EXPECT_EQ(std::memcmp(mem.Pointer(seg, 10), "EMMXXXX0", 8), 0);
  EXPECT_EQ(Ems(t, 0x4000).ah(), 0);
  CpuRegs v = Ems(t, 0x4600);
  EXPECT_EQ(v.ah(), 0);
  EXPECT_EQ(v.al(), 0x32);
  EXPECT_EQ(Ems(t, 0x4100).bx, 0xE000);
  CpuRegs n = Ems(t, 0x4200);
  EXPECT_EQ(n.bx, 4);
  EXPECT_EQ(n.dx, 4);
}

TEST(EmsDriver, AbsentWhenConfiguredZero) {
  TestMachine t("ems=0");
  auto& mem = t.m().memory();
  uint16_t seg = mem.Read16(0x67 * 4 + 2);
  EXPECT_NE(std::memcmp(mem.Pointer(seg, 10), "EMMXXXX0", 8), 0);
  EXPECT_EQ(t.m().FindDevice<EmsDriver>(), nullptr);
}

TEST(EmsDriver, PagesKeepTheirBytesAcrossMappingsAndHandles) {
  TestMachine t("ems=256");
  CpuRegs a = Ems(t, 0x4300, 3), b = Ems(t, 0x4300, 2);
  ASSERT_EQ(a.ah(), 0);
  ASSERT_EQ(b.ah(), 0);
  ASSERT_NE(a.dx, b.dx);
  EXPECT_EQ(Ems(t, 0x4200).bx, 16 - 5);
  for (uint16_t p = 0; p < 3; ++p) {
    ASSERT_EQ(Ems(t, 0x4400, p, a.dx).ah(), 0);
    std::memset(Frame(t, 0), 0x10 + p, 0x4000);
  }
  ASSERT_EQ(Ems(t, 0x4401, 1, b.dx).ah(), 0);  // physical page 1
  std::memset(Frame(t, 1), 0x77, 0x4000);
  for (uint16_t p = 0; p < 3; ++p) {
    ASSERT_EQ(Ems(t, 0x4400, p, a.dx).ah(), 0);
    EXPECT_EQ(Frame(t, 0)[0], 0x10 + p);
    EXPECT_EQ(Frame(t, 0)[0x3FFF], 0x10 + p);
  }
  EXPECT_EQ(Frame(t, 1)[5], 0x77);
  EXPECT_EQ(Ems(t, 0x4C00, 0, a.dx).bx, 3);
  EXPECT_EQ(Ems(t, 0x4B00).bx, 2);

  // Releasing takes the handle's pages out of the frame and gives them back.
  EXPECT_EQ(Ems(t, 0x4500, 0, b.dx).ah(), 0);
  EXPECT_EQ(Frame(t, 1)[5], 0xFF);
  EXPECT_EQ(Ems(t, 0x4200).bx, 16 - 3);
  EXPECT_EQ(Ems(t, 0x4500, 0, a.dx).ah(), 0);
  EXPECT_EQ(t.m().FindDevice<EmsDriver>()->liveHandles(), 0u);
}

TEST(EmsDriver, ErrorAnswers) {
  TestMachine t("ems=64");
  uint16_t h = Ems(t, 0x4300, 3).dx;
  struct Case {
    const char* what;
    uint16_t ax, bx, dx;
    uint8_t ah;
  } cases[] = {
      {"more pages than exist", 0x4300, 5, 0, EmsDriver::kMoreThanTotal},
      {"more pages than are free", 0x4300, 2, 0, EmsDriver::kMoreThanFree},
      {"zero pages", 0x4300, 0, 0, EmsDriver::kZeroPages},
      {"map under a bad handle", 0x4400, 0, 77, EmsDriver::kBadHandle},
      {"map a page the handle lacks", 0x4400, 3, h, EmsDriver::kBadLogicalPage},
      {"map at physical page 4", 0x4404, 0, h, EmsDriver::kBadPhysicalPage},
      {"release a bad handle", 0x4500, 0, 0, EmsDriver::kBadHandle},
      {"unknown function", 0x5F00, 0, 0, EmsDriver::kBadFunction},
  };
  for (const Case& c : cases) EXPECT_EQ(Ems(t, c.ax, c.bx, c.dx).ah(), c.ah) << c.what;
  EXPECT_EQ(Ems(t, 0x4500, 0, h).ah(), 0);
  EXPECT_EQ(Ems(t, 0x4500, 0, h).ah(), EmsDriver::kBadHandle) << "released twice";
}

TEST(EmsDriver, HandlesRunOut) {
  TestMachine t("ems=8192");
  int got = 0;
  for (;; ++got) {
    CpuRegs r = Ems(t, 0x4300, 1);
    if (r.ah() != 0) {
      EXPECT_EQ(r.ah(), EmsDriver::kNoHandles);
      break;
    }
  }
  EXPECT_EQ(got, EmsDriver::kMaxHandles - 1);
}

}  // namespace
