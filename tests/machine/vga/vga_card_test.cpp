#include <gtest/gtest.h>

#include <random>
#include <string>

#include "machine/machine.h"
#include "machine/vga/vga_card.h"
#include "support/test_machine.h"

namespace {

using machine::CpuRegs;

struct Card {
  explicit Card(const std::string& settings) : tm(settings), m(tm.m()), vga(*m.FindDevice<machine::VgaCard>()) {}
  CpuRegs Video(uint16_t ax, uint16_t bx = 0) {
    CpuRegs r;
    r.ax = ax;
    r.bx = bx;
    m.Int86(0x10, r);
    return r;
  }
  TestMachine tm;
  machine::Machine& m;
  machine::VgaCard& vga;
};

TEST(VgaDac, SixBitEntriesWithAutoIncrement) {
  Card c("card=vga");
  auto& ports = c.m.ports();
  ports.Out(0x3C8, 254);
  for (uint8_t v : {0xFF, 0x20, 0x01, 0x3F, 0x00, 0x15, 0x07, 0x08, 0x09}) ports.Out(0x3C9, v);
  // 254, 255, then the index wraps to 0.
  EXPECT_EQ(c.vga.Dac(254, 0), 0x3F);  // only six bits are kept
  EXPECT_EQ(c.vga.Dac(255, 2), 0x15);
  EXPECT_EQ(c.vga.Dac(0, 1), 0x08);
  ports.Out(0x3C7, 255);
  EXPECT_EQ(ports.In(0x3C9), 0x3F);
  EXPECT_EQ(ports.In(0x3C9), 0x00);
  EXPECT_EQ(ports.In(0x3C9), 0x15);
  EXPECT_EQ(ports.In(0x3C9), 0x07);  // entry 0 follows
}

TEST(VgaScanOut, Mode13hThroughTheDac) {
  Card c("card=vga");
  c.Video(0x0013);
  machine::Picture p = c.m.video->ScanOut();
  ASSERT_EQ(p.width, 320);
  ASSERT_EQ(p.height, 200);
  c.m.ports().Out(0x3C8, 5);
  for (uint8_t v : {63, 32, 1}) c.m.ports().Out(0x3C9, v);
  c.m.memory().Write8(0xA0000 + 199 * 320 + 319, 5);
  p = c.m.video->ScanOut();
  const uint8_t* px = &p.rgb[(199 * 320 + 319) * 3];
  EXPECT_EQ(px[0], 255);  // 6-bit values widened to 8 bits
  EXPECT_EQ(px[1], 130);
  EXPECT_EQ(px[2], 4);
}

TEST(VgaBios, ModeQueryPageAndUnknownModes) {
  Card c("card=et4000");
  CpuRegs r = c.Video(0x0F00);
  EXPECT_EQ(r.al(), 3);
  EXPECT_EQ(r.ah(), 80);
  c.Video(0x0502);
  EXPECT_EQ(c.Video(0x0F00).bh(), 2);
  c.Video(0x0038);
  EXPECT_EQ(c.Video(0x0F00).al(), 0x38);
  EXPECT_EQ(c.m.video->ScanOut().width, 1024);
  c.Video(0x005C);  // a Trident mode number: not this card's
  EXPECT_EQ(c.Video(0x0F00).al(), 0x38);
  r = c.Video(0x1A00);
  EXPECT_EQ(r.al(), 0x1A);
  EXPECT_EQ(r.bl(), 0x08);
}

TEST(VgaCrtc, AnswersAtTheAddressTheMiscRegisterSelects) {
  Card c("card=vga");
  auto& ports = c.m.ports();
  ports.Out(0x3D4, 0x0F);
  ports.Out(0x3D5, 0x66);
  EXPECT_EQ(ports.In(0x3D5), 0x66);
  ports.Out(0x3B4, 0x0F);
  EXPECT_EQ(ports.In(0x3B5), 0xFF);
  c.Video(0x0007);  // monochrome: the CRTC moves to 3B4h
  EXPECT_EQ(ports.In(0x3CC) & 1, 0);
  ports.Out(0x3B4, 0x0F);
  ports.Out(0x3B5, 0x55);
  EXPECT_EQ(ports.In(0x3B5), 0x55);
  EXPECT_EQ(c.m.memory().Read16(0x463), 0x3B4);
}

TEST(VgaWindow, BankRegisterMovesTheWindow) {
  Card c("card=et4000,vram=512");
  c.Video(0x002E);
  c.m.ports().Out(0x3CD, 0x33);
  c.m.memory().Write8(0xA0010, 0xAB);
  EXPECT_EQ(c.vga.vram()[3 * 65536 + 0x10], 0xAB);
  // A bank beyond the memory wraps inside it.
  c.m.ports().Out(0x3CD, 0x99);
  c.m.memory().Write8(0xA0020, 0xCD);
  EXPECT_EQ(c.vga.vram()[1 * 65536 + 0x20], 0xCD);
}

// Whatever the program writes to the card's ports and asks of its BIOS, the
// emulation stays inside its memory (the sanitizer build checks the rest).
TEST(VgaRobustness, RandomPortsAndBiosCallsOnEveryCard) {
  for (const char* card : {"vga", "ega", "et3000", "ati", "paradise", "video7", "trident", "et4000", "ahead-a",
                           "ahead-b", "ct", "compaq", "everex", "genoa", "ncr", "oak", "xga", "vesa", "seq6"}) {
    SCOPED_TRACE(card);
    Card c(std::string("card=") + card + ",vram=256");
    std::mt19937 rng(7);
    const uint16_t ports[] = {0x3C0, 0x3C4, 0x3C5, 0x3C7, 0x3C8, 0x3C9, 0x3CD, 0x3CE, 0x3CF, 0x3D4, 0x3D5,
                              0x3DE, 0x3DF, 0x3D6, 0x3D7, 0x3D0, 0x3C2, 0x1CE, 0x1CF, 0x46E8, 0x104, 0x94, 0x100,
                              0x2160, 0x216A, 0x216B, 0x3BF, 0x3D8, 0x3B4, 0x3B5};
    for (int i = 0; i < 20000; ++i) {
      uint16_t port = ports[rng() % std::size(ports)];
      if (rng() % 2) c.m.ports().Out(port, uint8_t(rng()));
      else (void)c.m.ports().In(port);
      if (i % 50 == 0) {
        CpuRegs r;
        r.ax = uint16_t(rng());
        r.bx = uint16_t(rng());
        r.cx = uint16_t(rng());
        r.dx = uint16_t(rng());
        r.di = uint16_t(rng());
        r.es = uint16_t(0x1000 + rng() % 0x8000);
        if (rng() % 4 == 0) r.ax = uint16_t(rng() % 0x80);  // a mode set
        static constexpr uint8_t kTextServices[] = {0x02, 0x03, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0E, 0x11};
        if (rng() % 4 == 1) r.setAh(kTextServices[rng() % std::size(kTextServices)]);
        c.m.Int86(0x10, r);
        c.m.Int86(0x15, r);
      }
      if (i % 500 == 0) {
        for (uint32_t a = 0xA0000; a < 0xB0000; a += 0x1001) c.m.memory().Write8(a, 0x5A);
        machine::Picture p = c.m.video->ScanOut();
        EXPECT_EQ(p.rgb.size(), size_t(p.width) * p.height * 3);
      }
    }
  }
}

}  // namespace
