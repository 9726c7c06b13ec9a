#include <initializer_list>

#include "display/vga/banks.h"
#include "display/vga/chipset_modes.h"
#include "display/vga/vga_io.h"

using namespace vga_io;

namespace {

struct ModeSize {
  uint16_t mode;
  int16_t width, height;
  VideoMode videoMode;
};

struct ModeTable {
  const ModeSize* first;
  int count;
};

constexpr ModeSize kTseng[] = {{0x2D, 640, 350, 1}, {0x2E, 640, 480, 2}, {0x30, 800, 600, 3}, {0x38, 1024, 768, 4}};
constexpr ModeSize kAti[] = {{0x61, 640, 400, 1}, {0x62, 640, 480, 2}, {0x63, 800, 600, 3}, {0x64, 1024, 768, 4}};
constexpr ModeSize kParadise[] = {{0x5E, 640, 400, 1}, {0x5F, 640, 480, 2}, {0x5C, 800, 600, 3}};
constexpr ModeSize kVideo7[] = {{0x66, 640, 400, 1}, {0x67, 640, 480, 2}, {0x68, 720, 540, 2}, {0x69, 800, 600, 3}};
constexpr ModeSize kTrident[] = {{0x5C, 640, 400, 1}, {0x5D, 640, 480, 2}, {0x5E, 800, 600, 3}, {0x62, 1024, 768, 4}};
constexpr ModeSize kAhead[] = {{0x61, 640, 480, 2}, {0x62, 800, 600, 3}, {0x63, 1024, 768, 4}};
constexpr ModeSize kCt[] = {{0x79, 640, 480, 2}, {0x7B, 800, 600, 3}};
constexpr ModeSize kCompaq[] = {{0x2E, 640, 480, 2}};
constexpr ModeSize kEverex[] = {{0x14, 640, 400, 2}, {0x30, 640, 480, 2}, {0x31, 800, 600, 3}, {0x32, 1024, 768, 4}};
constexpr ModeSize kGenoa[] = {{0x5B, 640, 350, 1}, {0x5C, 640, 480, 2}, {0x5E, 800, 600, 3}};
constexpr ModeSize kNcr[] = {{0x5E, 640, 400, 2}, {0x5F, 640, 480, 2}, {0x5C, 800, 600, 3}};
constexpr ModeSize kOak[] = {{0x53, 640, 480, 2}, {0x54, 800, 600, 3}};
constexpr ModeSize kXga[] = {{XGA_MODE_640x480, 640, 480, 2}, {XGA_MODE_1024x768, 1024, 768, 4}};
constexpr ModeSize kVesa[] = {{0x100, 640, 400, 1}, {0x101, 640, 480, 2}, {0x103, 800, 600, 3}, {0x105, 1024, 768, 4}};

template <int N>
constexpr ModeTable Table(const ModeSize (&t)[N]) {
  return {t, N};
}

ModeTable TableOf(uint16_t chipsetId) {
  switch (chipsetId) {
    case CHIPSET_ET3000:
    case CHIPSET_ET4000:
      return Table(kTseng);
    case CHIPSET_ATI:
      return Table(kAti);
    case CHIPSET_PARADISE:
      return Table(kParadise);
    case CHIPSET_VIDEO7:
      return Table(kVideo7);
    case CHIPSET_TRIDENT:
      return Table(kTrident);
    case CHIPSET_AHEAD_A:
    case CHIPSET_AHEAD_B:
      return Table(kAhead);
    case CHIPSET_CT:
      return Table(kCt);
    case CHIPSET_COMPAQ:
      return Table(kCompaq);
    case CHIPSET_EVEREX:
      return Table(kEverex);
    case CHIPSET_GENOA:
      return Table(kGenoa);
    case CHIPSET_NCR:
      return Table(kNcr);
    case CHIPSET_OAK:
      return Table(kOak);
    case CHIPSET_XGA:
      return Table(kXga);
    case CHIPSET_VESA:
      return Table(kVesa);
    default:
      return {nullptr, 0};
  }
}

// What every set-up does first: the window and its bank size, the mode's size.
void CommonSetup(DisplayState& state, uint16_t chipsetId, uint16_t mode, int16_t& width, int16_t& height,
                 BankRoutine bank) {
  state.videoSegment = 0xA000;
  state.bankSize = 64;
  VideoMode unused;
  ChipsetModeSize(chipsetId, mode, width, height, unused);
  state.bankRoutine = bank;
}

}  // namespace

bool ChipsetModeSize(uint16_t chipsetId, uint16_t mode, int16_t& width, int16_t& height, VideoMode& videoMode) {
  ModeTable t = TableOf(chipsetId);
  for (int i = 0; i < t.count; ++i)
    if (t.first[i].mode == mode) {
      width = t.first[i].width;
      height = t.first[i].height;
      videoMode = t.first[i].videoMode;
      return true;
    }
  return false;
}

// ---- Set-ups ----

StatusCode ChipsetSetupTseng(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height) {
  bool et4000 = TsengCrtc33Sticks();
  // 1024 x 768 needs 768 KB: the ET4000 has it only with 1 MB, the ET3000
  // (at most 512 KB) never.
  if (mode == 0x38 && (!et4000 || TsengMemoryCode() < 4)) return STATUS_CHIPSET_REFUSED;
  CommonSetup(state, et4000 ? CHIPSET_ET4000 : CHIPSET_ET3000, mode, width, height, et4000 ? BankEt4000 : BankEt3000);
  return 0;
}

StatusCode ChipsetSetupAti(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height) {
  state.atiExtendedPort = platform::PeekWord(kBiosSeg, 0x10);
  CommonSetup(state, CHIPSET_ATI, mode, width, height, BankAti);
  return 0;
}

StatusCode ChipsetSetupParadise(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height) {
  state.paradiseLock = ReadIndexed(kGraphics, 0x0F) & 7;
  if (state.paradiseLock != 5) platform::OutPortWord(kGraphics, 0x050F);
  CommonSetup(state, CHIPSET_PARADISE, mode, width, height, BankParadise);
  return 0;
}

StatusCode ChipsetSetupVideo7(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height) {
  state.video7Seq06 = ReadIndexed(kSeq, 0x06);
  if (state.video7Seq06 == 0) platform::OutPortWord(kSeq, 0xEA06);
  state.video7SeqF9 = ReadIndexed(kSeq, 0xF9);
  state.video7SeqF6 = ReadIndexed(kSeq, 0xF6);
  state.video7Misc = platform::InPort(kMiscRead);
  CommonSetup(state, CHIPSET_VIDEO7, mode, width, height, BankVideo7);
  return 0;
}

StatusCode ChipsetSetupTrident(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height) {
  bool known = (mode >= 0x5C && mode <= 0x5E) || mode == 0x62;
  if (!known) return STATUS_CHIPSET_REFUSED;
  if (mode == 0x62) {
    uint8_t version = ReadIndexed(kSeq, 0x0B) & 0x0F;
    uint8_t memory = uint8_t((ReadIndexed(CrtcPort(), 0x1F) & 3) + 1);
    if (version != 3 || memory != 4) return STATUS_CHIPSET_REFUSED;
  }
  state.tridentGraphics06 = ReadIndexed(kGraphics, 0x06);
  WriteIndexed(kGraphics, 0x06, uint8_t((state.tridentGraphics06 & 0xF3) | 0x04));
  platform::OutPort(kSeq, 0x0B);
  (void)platform::InPort(kSeq + 1);  // the read selects the new register set
  CommonSetup(state, CHIPSET_TRIDENT, mode, width, height, BankTrident);
  return 0;
}

// The Ahead A's bank register reaches 512 KB, less than 1024 x 768 needs.
StatusCode ChipsetSetupAheadA(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height) {
  if (mode == 0x63) return STATUS_CHIPSET_REFUSED;
  CommonSetup(state, CHIPSET_AHEAD_A, mode, width, height, BankAheadA);
  return 0;
}

// The window's granularity from the mode's VESA information; a mode the
// BIOS does not describe, or a window it cannot bank in 64 KB steps, is refused.
StatusCode ChipsetSetupVesa(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height) {
  auto* info = static_cast<uint8_t*>(platform::FarAlloc(256));
  if (!info) return STATUS_CHIPSET_REFUSED;
  platform::FarAddress at = platform::AddressOf(info);
  platform::Regs r;
  r.ax = 0x4F01;
  r.cx = mode;
  r.es = at.seg;
  r.di = at.off;
  platform::Int86(0x10, r);
  const uint16_t granularity = uint16_t(info[4] | info[5] << 8);
  const uint16_t segment = uint16_t(info[8] | info[9] << 8);
  platform::FarFree(info);
  if (r.ax != 0x004F || granularity == 0 || granularity > 64 || 64 % granularity != 0 || segment != 0xA000)
    return STATUS_CHIPSET_REFUSED;
  state.vesaGranularity = granularity;
  CommonSetup(state, CHIPSET_VESA, mode, width, height, BankVesa);
  return 0;
}

StatusCode ChipsetSetupXga(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height) {
  uint16_t io = 0;
  if (!FindXga(io)) return STATUS_CHIPSET_REFUSED;
  state.xgaIoBase = io;
  CommonSetup(state, CHIPSET_XGA, mode, width, height, BankXga);
  return 0;
}

#define PLAIN_SETUP(Name, Id, Bank)                                                               \
  StatusCode ChipsetSetup##Name(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height) { \
    CommonSetup(state, Id, mode, width, height, Bank);                                           \
    return 0;                                                                                    \
  }
PLAIN_SETUP(AheadB, CHIPSET_AHEAD_B, BankAheadB)
PLAIN_SETUP(Ct, CHIPSET_CT, BankCt)
PLAIN_SETUP(Compaq, CHIPSET_COMPAQ, BankCompaq)
PLAIN_SETUP(Everex, CHIPSET_EVEREX, BankEverex)
PLAIN_SETUP(Genoa, CHIPSET_GENOA, BankGenoa)
PLAIN_SETUP(Ncr, CHIPSET_NCR, BankNcr)
PLAIN_SETUP(Oak, CHIPSET_OAK, BankOak)
#undef PLAIN_SETUP

// ---- Bank routines ----

void BankTrident(DisplayState&, uint16_t b) { WriteIndexed(kSeq, 0x0E, uint8_t(b ^ 2)); }

void BankAti(DisplayState& state, uint16_t b) {
  uint16_t p = state.atiExtendedPort;
  platform::OutPort(p, 0xB2);
  uint8_t v = platform::InPort(uint16_t(p + 1));
  WriteIndexed(p, 0xB2, uint8_t((v & 0xE1) | (b * 2)));
}

void BankVideo7(DisplayState&, uint16_t b) {
  platform::OutPort(kMiscWrite, uint8_t((platform::InPort(kMiscRead) & 0xDF) | ((b & 2) * 16)));
  WriteIndexed(kSeq, 0xF9, uint8_t(b & 1));
  platform::OutPort(kSeq, 0xF6);
  uint8_t v = platform::InPort(kSeq + 1);
  platform::OutPort(kSeq + 1, uint8_t((v & 0xF0) | ((b & 0x0C) / 4) | (b & 0x0C)));
}

void BankParadise(DisplayState&, uint16_t b) { WriteIndexed(kGraphics, 0x09, uint8_t(b * 16)); }

void BankEt3000(DisplayState&, uint16_t b) { platform::OutPort(0x3CD, uint8_t((b * 8) | 0x40 | b)); }

void BankEt4000(DisplayState&, uint16_t b) { platform::OutPort(0x3CD, uint8_t((b * 16) | b)); }

void BankAheadA(DisplayState&, uint16_t b) {
  platform::OutPort(kGraphics, 0x00);
  platform::OutPort(kMiscWrite, uint8_t((platform::InPort(kMiscRead) & 0xDF) | ((b & 1) ? 0x20 : 0)));
  platform::OutPort(kGraphics + 1, 0x00);
  uint8_t v = uint8_t((platform::InPort(0x3D0) & 0xFC) | (b / 2));
  WriteIndexed(kGraphics + 1, 0x00, v);
}

void BankAheadB(DisplayState&, uint16_t b) {
  platform::OutPort(kGraphics, 0x00);
  WriteIndexed(kGraphics, 0x0D, uint8_t((b * 16) | b));
}

void BankCt(DisplayState&, uint16_t b) {
  platform::OutPortWord(0x46E8, 0x001E);
  platform::OutPortWord(0x103, 0x0080);
  platform::OutPort(0x46E8, 0x0E);
  // The bank value goes to the chip's own extension index port.
  WriteIndexed(0x3D6, 0x10, uint8_t(b * 4));
}

void BankCompaq(DisplayState&, uint16_t b) {
  WriteIndexed(kGraphics, 0x50, 0x00);
  WriteIndexed(kGraphics, 0x45, uint8_t(b * 16));
}

void BankEverex(DisplayState&, uint16_t b) {
  platform::Regs r = Video(0x7000, 0x0004);
  uint16_t off = r.di;
  uint16_t seg = 0xF000;
  for (uint16_t s : {0xC000, 0xD000, 0xE000})
    if (platform::PeekWord(s, off) != 0xFFFF) {
      seg = s;
      break;
    }
  platform::Regs call;
  call.ax = 0;
  call.dx = b;
  platform::FarCall(seg, off, call);
}

void BankGenoa(DisplayState&, uint16_t b) { WriteIndexed(kSeq, 0x06, uint8_t(b | (b * 8) | 0x40)); }

void BankNcr(DisplayState&, uint16_t b) {
  WriteIndexed(kSeq, 0x18, uint8_t(b * 4));
  WriteIndexed(kSeq, 0x19, 0x00);
}

void BankOak(DisplayState&, uint16_t b) {
  uint8_t n = b & 0x0F;
  WriteIndexed(0x3DE, 0x11, uint8_t(n | (n * 16)));
}

void BankVesa(DisplayState& state, uint16_t b) {
  platform::Regs r;
  r.ax = 0x4F05;
  r.bx = 0x0000;  // set the position of window A
  r.dx = uint16_t(b * (64 / (state.vesaGranularity ? state.vesaGranularity : 64)));
  platform::Int86(0x10, r);
}

void BankXga(DisplayState& state, uint16_t b) { platform::OutPort(uint16_t(state.xgaIoBase + 8), uint8_t(b)); }

// ---- The table ----

const ChipsetEntry& ChipsetTable(uint16_t chipsetId) {
  static constexpr ChipsetEntry kTable[] = {
      {nullptr, nullptr},                         // 0 none
      {ChipsetSetupTseng, BankEt3000},            // 1 ET3000
      {ChipsetSetupAti, BankAti},                 // 2
      {ChipsetSetupParadise, BankParadise},       // 3
      {ChipsetSetupVideo7, BankVideo7},           // 4
      {ChipsetSetupTrident, BankTrident},         // 5
      {ChipsetSetupTseng, BankEt4000},            // 6 ET4000
      {ChipsetSetupAheadA, BankAheadA},           // 7
      {ChipsetSetupAheadB, BankAheadB},           // 8
      {ChipsetSetupCt, BankCt},                   // 9
      {ChipsetSetupCompaq, BankCompaq},           // 10
      {ChipsetSetupEverex, BankEverex},           // 11
      {ChipsetSetupGenoa, BankGenoa},             // 12
      {ChipsetSetupNcr, BankNcr},                 // 13
      {ChipsetSetupOak, BankOak},                 // 14
      {ChipsetSetupXga, BankXga},                 // 15 XGA
      {ChipsetSetupVesa, BankVesa},               // 16 VESA
      {nullptr, nullptr},                         // 17
  };
  return kTable[chipsetId < 18 ? chipsetId : 0];
}

StatusCode ChipsetSetup(DisplayState& state, uint16_t chipsetId, uint16_t mode, int16_t& width, int16_t& height) {
  const ChipsetEntry& e = ChipsetTable(chipsetId);
  if (!e.setup) return STATUS_CHIPSET_REFUSED;
  return e.setup(state, mode, width, height);
}
