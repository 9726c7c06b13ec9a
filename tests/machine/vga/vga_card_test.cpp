#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/vga/vga_card.h"
#include "support/test_machine.h"

namespace {

using machine::CpuRegs;

uint32_t AddressSpaceLinear(uint16_t seg, uint16_t off) { return machine::AddressSpace::Linear(seg, off); }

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

// A chip's BIOS refuses a mode whose lines its memory cannot hold: the mode
// on the screen stays as it was. Its own services refuse alike.
TEST(VgaModes, ChipModesNeedTheMemoryTheyShow) {
  struct Case {
    const char* card;
    int vram;
    uint16_t ax, bx;  // the BIOS call that sets the mode
    uint8_t mode;
    bool taken;
  } cases[] = {
      {"ati", 256, 0x0062, 0, 0x62, false},     {"ati", 256, 0x0061, 0, 0x61, true},
      {"ati", 512, 0x0064, 0, 0x64, false},     {"ati", 1024, 0x0064, 0, 0x64, true},
      {"ahead-b", 512, 0x0063, 0, 0x63, false}, {"oak", 256, 0x0053, 0, 0x53, false},
      {"everex", 512, 0x00F0, 0x32, 0x32, false}, {"everex", 512, 0x00F0, 0x31, 0x31, true},
      {"video7", 512, 0x6F05, 0x69, 0x69, true}, {"vga", 256, 0x0013, 0, 0x13, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.card) + " " + std::to_string(k.vram) + " mode " + std::to_string(k.mode));
    Card c(std::string("card=") + k.card + ",vram=" + std::to_string(k.vram));
    c.Video(k.ax, k.bx);
    EXPECT_EQ(c.Video(0x0F00).al(), k.taken ? k.mode : 3);
  }
}

// Chips whose bank bits sit in registers every mode set fills (the misc
// output's page bit) still show mode 13h from the start of the memory.
TEST(VgaWindow, BankBitsMoveTheWindowOnlyInTheChipsModes) {
  for (const char* card : {"video7", "ahead-a", "et4000"}) {
    SCOPED_TRACE(card);
    Card c(std::string("card=") + card);
    c.Video(0x0013);
    c.m.memory().Write8(0xA0005, 0x77);
    EXPECT_EQ(c.vga.vram()[5], 0x77);
    EXPECT_GT(c.vga.ScanOut().rgb[5 * 3], 0);  // and it is on the screen
  }
  Card c("card=video7");
  c.Video(0x6F05, 0x67);
  c.m.ports().Out(0x3C4, 0x06);
  c.m.ports().Out(0x3C5, 0xEA);
  c.m.ports().Out(0x3C4, 0xF9);
  c.m.ports().Out(0x3C5, 0x01);
  c.m.memory().Write8(0xA0005, 0x77);
  const uint32_t bank = 1 | ((c.vga.misc() >> 5) & 1) << 1;
  EXPECT_EQ(c.vga.vram()[bank * 65536 + 5], 0x77);
}

TEST(VesaBios, ModesInformationAndWindow) {
  for (int vram : {256, 512, 1024}) {
    SCOPED_TRACE(vram);
    Card c("card=vesa,vram=" + std::to_string(vram));
    auto& mem = c.m.memory();
    CpuRegs r;
    r.ax = 0x4F00;
    r.es = 0x2000;
    r.di = 0;
    c.m.Int86(0x10, r);
    ASSERT_EQ(r.ax, 0x004F);
    // The mode list names the modes the memory holds.
    std::vector<uint16_t> listed;
    for (uint32_t at = AddressSpaceLinear(mem.Read16(0x2000E + 2), mem.Read16(0x2000E));; at += 2) {
      uint16_t m = mem.Read16(at);
      if (m == 0xFFFF) break;
      listed.push_back(m);
    }
    std::vector<uint16_t> want = {0x100};
    if (vram >= 512) want.insert(want.end(), {0x101, 0x103});
    if (vram >= 1024) want.push_back(0x105);
    EXPECT_EQ(listed, want);

    r = CpuRegs{};
    r.ax = 0x4F01;
    r.cx = 0x101;
    r.es = 0x2000;
    r.di = 0x100;
    c.m.Int86(0x10, r);
    if (vram < 512) {
      EXPECT_EQ(r.ax, 0x014F);
      r.ax = 0x4F02;
      r.bx = 0x101;
      c.m.Int86(0x10, r);
      EXPECT_EQ(r.ax, 0x014F);
      EXPECT_EQ(c.Video(0x0F00).al(), 3);
      continue;
    }
    EXPECT_EQ(r.ax, 0x004F);
    EXPECT_EQ(mem.Read16(0x20104), 4);       // granularity, KB
    EXPECT_EQ(mem.Read16(0x20108), 0xA000);  // window A
    EXPECT_EQ(mem.Read16(0x20112), 640);
    EXPECT_EQ(mem.Read16(0x20114), 480);
    EXPECT_EQ(mem.Read8(0x20119), 8);

    r = CpuRegs{};
    r.ax = 0x4F02;
    r.bx = 0x101;
    c.m.Int86(0x10, r);
    EXPECT_EQ(r.ax, 0x004F);
    EXPECT_EQ(c.vga.mode().width, 640);
    r.ax = 0x4F03;
    c.m.Int86(0x10, r);
    EXPECT_EQ(r.bx, 0x101);
    // The window in 4 KB steps, through the service and the far function.
    r.ax = 0x4F05;
    r.bx = 0;
    r.dx = 16;
    c.m.Int86(0x10, r);
    EXPECT_EQ(r.ax, 0x004F);
    mem.Write8(0xA0010, 0xAB);
    EXPECT_EQ(c.vga.vram()[65536 + 0x10], 0xAB);
    r.ax = 0x4F05;
    r.bx = 0;
    r.dx = 33;
    c.m.FarCall(mem.Read16(0x2010E), mem.Read16(0x2010C), r);
    mem.Write8(0xA0000, 0xCD);
    EXPECT_EQ(c.vga.vram()[33 * 4096], 0xCD);
  }
}

// The XGA's own display through its registers; a display its memory cannot
// hold leaves it a VGA, and a VGA mode set gives the screen back to the VGA.
TEST(XgaDisplay, ExtendedGraphicsThroughItsRegisters) {
  const uint16_t io = 0x2160;
  auto program = [&](Card& c, int width, int height) {
    auto& ports = c.m.ports();
    auto reg = [&](uint8_t index, uint8_t value) {
      ports.Out(io + 0x0A, index);
      ports.Out(io + 0x0B, value);
    };
    reg(0x12, uint8_t(width / 8 - 1));
    reg(0x22, uint8_t(height - 1));
    reg(0x23, uint8_t((height - 1) >> 8));
    reg(0x51, 3);
    ports.Out(io, 4);
    return ports.In(io) & 7;
  };
  {
    Card c("card=xga,vram=512");
    EXPECT_EQ(program(c, 1024, 768), 1);
    EXPECT_EQ(c.vga.mode().bpp, 0);
    EXPECT_EQ(program(c, 800, 600), 1);  // not one of its displays
    ASSERT_EQ(program(c, 640, 480), 4);
    machine::Picture p = c.vga.ScanOut();
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.height, 480);
    c.m.ports().Out(io + 1, 1);
    c.m.ports().Out(io + 8, 3);
    c.m.memory().Write8(0xA0020, 0x5A);
    EXPECT_EQ(c.vga.vram()[3 * 65536 + 0x20], 0x5A);
    c.Video(0x0003);
    EXPECT_EQ(c.m.ports().In(io) & 7, 1);
    EXPECT_EQ(c.vga.mode().bpp, 0);
  }
  Card c("card=xga,vram=1024");
  EXPECT_EQ(program(c, 1024, 768), 4);
  EXPECT_EQ(c.vga.ScanOut().height, 768);
}

}  // namespace
