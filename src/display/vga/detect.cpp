/*
 * Finds out which display adapter is present, which Super VGA chip drives it and what kind of
 * high-colour DAC it has. DetectAdapter asks the BIOS for a VGA-class display, then runs a table
 * of tests in fixed order and keeps the first non-zero chipset id. The tests draw on BIOS text,
 * chip registers and BIOS calls. DetectHighColor makes its own checks first and falls back on
 * DetectAdapter when they settle nothing. The probes touch live registers, so the order of write,
 * read-back and restore within a test matters.
 */
#include <initializer_list>

#include "display/vga/chipset_modes.h"
#include "display/vga/vga_io.h"
#include "display/vga/video_modes.h"

using namespace vga_io;

namespace {

// A short wait between the CRTC write and its read-back.
void DelayLoop() {
  // The volatile stores count as visible effects, so the compiler cannot drop the otherwise empty
  // loop.
  volatile int sink = 0;
  for (int i = 0; i < 256; ++i) sink = i;
  (void)sink;
}

uint16_t TestAti() {
  if (!RomMatches(kBiosSeg, 0x31, "761295520") || !RomMatches(kBiosSeg, 0x40, "31")) return 0;
  // The word at 10h is used as a port number only after both BIOS texts have matched.
  uint16_t port = platform::PeekWord(kBiosSeg, 0x10);
  return (ReadIndexed(port, 0xBB) & 0x20) ? CHIPSET_ATI : 0;
}

uint16_t TestParadise() {
  if (!RomMatches(kBiosSeg, 0x7D, "VGA=")) return 0;
  // A word write sends the low byte to the index port and the high byte to the data port, so
  // register 0Fh holds 5 while 0Bh is read and 0 afterwards.
  platform::OutPortWord(kGraphics, 0x050F);
  bool found = ReadIndexed(kGraphics, 0x0B) & 0x80;
  platform::OutPortWord(kGraphics, 0x000F);
  return found ? CHIPSET_PARADISE : 0;
}

uint16_t TestTrident() {
  if (!RomContains(kBiosSeg, 0x1000, "TRIDENT")) return 0;
  uint8_t version = ReadIndexed(kSeq, 0x0B) & 0x0F;
  uint8_t memory = uint8_t((ReadIndexed(CrtcPort(), 0x1F) & 3) + 1);
  return (version >= 2 && memory >= 2) ? CHIPSET_TRIDENT : 0;
}

}  // namespace

// Shared with the Tseng set-up, which asks the same questions of the chip.
bool TsengCrtc33Sticks() {
  uint16_t crtc = CrtcPort();
  uint8_t old = ReadIndexed(crtc, 0x33);
  // Flipping the low four bits guarantees a value that differs from the old one: 35h becomes 3Ah.
  // A register that ignores the write still reads 5 there and fails the comparison.
  uint8_t inverted = uint8_t((old & 0xF0) | (~old & 0x0F));
  WriteIndexed(crtc, 0x33, inverted);
  bool sticks = (ReadIndexed(crtc, 0x33) & 0x0F) == (inverted & 0x0F);
  WriteIndexed(crtc, 0x33, old);
  return sticks;
}

// The ET4000's memory in units of 256 KB from CRTC 37h, after the key.
uint8_t TsengMemoryCode() {
  platform::OutPort(0x3BF, 3);
  // Bit 0 of the miscellaneous output register tells colour from mono addressing, and this half of
  // the key must go to the matching port.
  platform::OutPort((platform::InPort(kMiscRead) & 1) ? 0x3D8 : 0x3B8, 0xA0);
  // The mask drops bit 2, so 0Ah and 0Eh both give 2 (512 KB), 0Bh and 0Fh give 4 (1 MB), and the
  // rest count as 256 KB.
  switch (ReadIndexed(CrtcPort(), 0x37) & 0x0B) {
    case 0x0A:
      return 2;
    case 0x0B:
      return 4;
    default:
      return 1;
  }
}

namespace {

uint16_t TestTseng() {
  if (!RomContains(kBiosSeg, 0x1000, "Tseng") && !RomContains(kBiosSeg, 0x400, "STB")) return 0;
  // Once register 33h holds its value the memory probe below is skipped. With only 256 KB the
  // answer is 0, and the later tests get their turn.
  if (TsengCrtc33Sticks()) return TsengMemoryCode() >= 2 ? CHIPSET_ET4000 : 0;
  // Detection runs at every mode choice, also after a picture's palette is
  // loaded: the probe's mode sets keep the video memory (AL bit 7), and the
  // colours and the probed word are given back.
  platform::Regs mode = Video(0x0F00);
  uint8_t oldSegment = platform::InPort(0x3CD);
  DacColours dac;
  SaveDac(dac);
  Video(0x0093);
  platform::OutPort(0x3CD, 0x64);
  uint16_t oldWord = platform::PeekWord(0xA000, 0x1234);
  platform::PokeWord(0xA000, 0x1234, 0x1234);
  bool same = platform::PeekWord(0xA000, 0x1234) == 0x1234;
  // The word goes back while 3CDh still holds 64h, because with the old value the same address may
  // show other memory.
  platform::PokeWord(0xA000, 0x1234, oldWord);
  platform::OutPort(0x3CD, oldSegment);
  Video(uint16_t(0x80 | (mode.al() & 0x7F)));
  // The colours come last, since a BIOS mode set loads its default palette.
  RestoreDac(dac);
  return same ? CHIPSET_ET3000 : 0;
}

uint16_t TestVideo7() {
  if (Video(0x6F00).bx != 0x5637) return 0;
  return (Video(0x6F07).ah() & 0x7F) >= 2 ? CHIPSET_VIDEO7 : 0;
}

uint16_t TestAhead() {
  platform::OutPortWord(kGraphics, 0x200F);
  // The index port still selects 0Fh after the word write, so the data port can be read directly.
  uint8_t v = platform::InPort(kGraphics + 1);
  return v == 0x20 ? CHIPSET_AHEAD_A : v == 0x21 ? CHIPSET_AHEAD_B : 0;
}

uint16_t TestCt() {
  platform::OutPort(0x46E8, 0x1E);
  bool setup = platform::InPort(0x104) == 0xA5;
  // Set-up mode is left before either return, and before the BIOS call that serves as the second
  // way to recognise the chip.
  platform::OutPort(0x46E8, 0x0E);
  if (setup) return CHIPSET_CT;
  platform::Regs r = Video(0x5F00);
  return (r.al() == 0x5F && r.bh() >= 1) ? CHIPSET_CT : 0;
}

uint16_t TestCompaq() {
  platform::Regs r = Video(0xBF03, 0, 0);
  return (r.ax == 0xBF03 && (r.cl() & 0x40)) ? CHIPSET_COMPAQ : 0;
}

uint16_t TestEverex() {
  platform::Regs r = Video(0x7000, 0);
  return (r.al() == 0x70 && (r.ch() & 0xC0)) ? CHIPSET_EVEREX : 0;
}

uint16_t TestGenoa() {
  // The byte at 37h is an offset to a marker within the BIOS. A 66h as its fourth byte settles the
  // matter; otherwise two registers must prove writable.
  uint16_t p = platform::PeekByte(kBiosSeg, 0x37);
  if (platform::PeekByte(kBiosSeg, p) != 0x77 || platform::PeekByte(kBiosSeg, uint16_t(p + 2)) != 0x99) return 0;
  if (platform::PeekByte(kBiosSeg, uint16_t(p + 3)) == 0x66) return CHIPSET_GENOA;
  if (!RegisterWritable(CrtcPort(), 0x2E, 0x03)) return 0;
  return RegisterWritable(kSeq, 0x06, 0x3F) ? CHIPSET_GENOA : 0;
}

uint16_t TestNcr() {
  if (!RegisterWritable(kSeq, 0x05, 0xFF)) return 0;
  uint8_t old = ReadIndexed(kSeq, 0x05);
  WriteIndexed(kSeq, 0x05, 0);
  // Register 05h must act as a gate: 10h refuses writes while it is 0 and takes them while it is
  // 1. Both halves run before the old value returns, so no result skips the restore.
  bool lockedWhenOff = !RegisterWritable(kSeq, 0x10, 0xFF);
  WriteIndexed(kSeq, 0x05, 1);
  bool openWhenOn = RegisterWritable(kSeq, 0x10, 0xFF);
  WriteIndexed(kSeq, 0x05, old);
  return (lockedWhenOff && openWhenOn) ? CHIPSET_NCR : 0;
}

uint16_t TestOak() {
  bool found = RegisterWritable(0x3DE, 0x11, 0xFF);
  for (uint16_t seg : {0xC000, 0xD000, 0xE000, 0xF000})
    if (!found && RomMatches(seg, 0x118, "OAK") && RomMatches(seg, 0x11C, "TECH")) found = true;
  // Either the register or the BIOS text is enough to get here, but bit 7 of register 0Dh must
  // also be set.
  if (!found) return 0;
  return (ReadIndexed(0x3DE, 0x0D) & 0x80) ? CHIPSET_OAK : 0;
}

// Reads one slot's adapter ID and POS byte 2 in set-up mode.
bool ReadPosSlot(uint16_t base, uint16_t slot, uint16_t& id, uint8_t& pos2) {
  if (slot == 0) {
    platform::OutPort(0x94, 0xDF);  // system board video into set-up
  } else {
    platform::Regs r;
    r.ax = 0xC401;
    r.bx = slot;
    platform::Int86(0x15, r);
    if (r.carry()) return false;
  }
  // The low byte comes first: DBh and then 8Fh give 8FDBh. The reads must lie between entering and
  // leaving set-up.
  id = uint16_t(platform::InPort(base) | platform::InPort(uint16_t(base + 1)) << 8);
  pos2 = platform::InPort(uint16_t(base + 2));
  if (slot == 0) {
    platform::OutPort(0x94, 0xFF);
  } else {
    platform::Regs r;
    r.ax = 0xC402;
    r.bx = slot;
    platform::Int86(0x15, r);
  }
  return true;
}

uint16_t TestXga() {
  uint16_t io = 0;
  return FindXga(io) ? CHIPSET_XGA : 0;
}

uint16_t TestVesa() {
  auto* buffer = static_cast<uint8_t*>(platform::FarAlloc(256));
  // Without memory for the information block, VESA support counts as absent.
  if (!buffer) return 0;
  platform::FarAddress at = platform::AddressOf(buffer);
  platform::Regs r;
  r.ax = 0x4F00;
  r.es = at.seg;
  r.di = at.off;
  platform::Int86(0x10, r);
  bool found = r.ax == 0x004F && buffer[0] == 'V' && buffer[1] == 'E' && buffer[2] == 'S' && buffer[3] == 'A';
  platform::FarFree(buffer);
  return found ? CHIPSET_VESA : 0;
}

uint16_t TestSeq6() {
  uint16_t crtc = CrtcPort();
  uint8_t old0c = ReadIndexed(crtc, 0x0C);
  WriteIndexed(crtc, 0x0C, 0);
  uint8_t id = ReadIndexed(crtc, 0x1F);
  // The two nibbles change places, EAh becoming AEh. The swapped value must make sequencer
  // register 06h read 0, and the plain one must make it read 1.
  uint8_t swapped = uint8_t(id << 4 | id >> 4);
  WriteIndexed(kSeq, 0x06, swapped);
  bool locked = ReadIndexed(kSeq, 0x06) == 0;
  WriteIndexed(kSeq, 0x06, id);
  bool unlocked = ReadIndexed(kSeq, 0x06) == 1;
  WriteIndexed(crtc, 0x0C, old0c);
  return (locked && unlocked) ? CHIPSET_SEQ6 : 0;
}

}  // namespace

bool FindXga(uint16_t& ioBase) {
  // The vector table is real memory: an empty INT 15h vector means no POS.
  if (platform::PeekWord(0, 0x15 * 4) == 0 && platform::PeekWord(0, 0x15 * 4 + 2) == 0) return false;
  platform::Regs r;
  r.ax = 0xC400;
  platform::Int86(0x15, r);
  if (r.carry() || r.ah() != 0) return false;
  // The BIOS returns the base port of the POS registers in DX.
  uint16_t base = r.dx;
  for (uint16_t slot = 0; slot <= 9; ++slot) {
    uint16_t id = 0;
    uint8_t pos2 = 0;
    if (!ReadPosSlot(base, slot, id, pos2)) continue;
    if (id < 0x8FD8 || id > 0x8FDB) continue;
    // Bits 1 to 3 of POS byte 2 choose the port block: 0Dh masks to 0Ch and gives 2100h + 60h =
    // 2160h. ioBase is written only when register 52h then gives a plausible value, otherwise the
    // next slot is tried.
    uint16_t io = uint16_t(0x2100 + 8 * (pos2 & 0x0E));
    uint8_t v = ReadIndexed(uint16_t(io + 0x0A), 0x52) & 0x0F;
    if (v != 0 && v != 0x0F) {
      ioBase = io;
      return true;
    }
  }
  return false;
}

uint16_t ProbeCrtc(uint16_t indexPort) {
  uint8_t old = ReadIndexed(indexPort, 0x0F);
  // The register is selected once, so the read-back after the wait needs no further index write.
  platform::OutPort(indexPort, 0x0F);
  platform::OutPort(uint16_t(indexPort + 1), 0x66);
  DelayLoop();
  bool answers = platform::InPort(uint16_t(indexPort + 1)) == 0x66;
  WriteIndexed(indexPort, 0x0F, old);
  return answers ? 1 : 0;
}

void DetectAdapter(AdapterInfo& info) {
  info = AdapterInfo{};
  platform::Regs r = Video(0x1A00);
  if (r.al() == 0x1A && (r.bl() == 7 || r.bl() == 8 || r.bl() == 11 || r.bl() == 12)) {
    info.vga = 1;
    using Test = uint16_t (*)();
    // Order decides, as the first hit ends the search. VESA stands after the tests for particular
    // chips ahead of it, so a card with a VESA BIOS still gets its own id from them.
    static constexpr Test kTests[] = {TestAti,   TestParadise, TestTrident, TestTseng, TestVideo7,
                                      TestAhead, TestCt,       TestCompaq,  TestEverex, TestGenoa,
                                      TestNcr,   TestOak,      TestXga,     TestVesa,  TestSeq6};
    for (Test t : kTests)
      if (uint16_t id = t()) {
        info.chipsetId = id;
        break;
      }
  }
  r = Video(0x1200, 0x0010);
  // BL coming back unchanged means the BIOS does not know this function.
  if (r.bl() != 0x10) {
    // Halving ignores the lowest switch bit: CL values 2 and 3 give 1, 8 and 9 give 4.
    uint8_t half = r.cl() / 2;
    if (half == 1 || half == 4) info.ega = 1;
  }
  if (info.vga && !info.ega) {
    info.colourVga = 1;
  } else {
    info.monoCrtc = ProbeCrtc(0x3B4);
    info.colourCrtc = ProbeCrtc(0x3D4);
  }
}

// Returns 1 with highColorType set, or 0 with it left as it was.
StatusCode DetectHighColor(DisplayState& state) {
  if (RomMatches(kBiosSeg, 0x31, "761295520")) {
    uint16_t port = platform::PeekWord(kBiosSeg, 0x10);
    // A character of '2' or lower ends the whole search, without trying the other checks. The
    // comparison is signed, so bytes from 80h up count as lower too.
    if (int8_t(platform::PeekByte(kBiosSeg, 0x43)) <= int8_t('2')) return 0;
    if ((ReadIndexed(port, 0xB0) & 0x18) == 0x08 && (ReadIndexed(port, 0xA7) & 0x0A)) {
      state.highColorType = HICOLOR_ATI;
      return 1;
    }
  }
  if (RomContains(kBiosSeg, 0x1000, "TRIDENT")) {
    platform::OutPortWord(kSeq, 0x000B);
    if (ReadIndexed(kSeq, 0x0E) & 0x08) {
      state.highColorType = HICOLOR_TRIDENT;
      return 1;
    }
  }
  platform::Regs r = Video(0x7000, 0);
  if (r.al() == 0x70 && (r.dx & 0xFFF1)) {
    r = Video(0x7000, 0);
    // This is stricter than TestEverex: 80h and C0h pass, but 40h does not.
    if ((r.ch() & 0xC0) >= 0x80) {
      platform::Regs dac = Video(0x7000, 5, 0x0700, r.cl());
      if (dac.cl() >= 1) {
        state.highColorType = HICOLOR_EVEREX;
        return 1;
      }
    }
  }
  if (RomMatches(kBiosSeg, 0x1D3, "16M") && RomMatches(kBiosSeg, 0x1DF, "Genoa")) {
    state.highColorType = HICOLOR_TSENG;
    return 1;
  }
  AdapterInfo info;
  // Full detection comes last because its Tseng probe may switch video modes.
  DetectAdapter(info);
  if (info.chipsetId == CHIPSET_ET4000 && Video(0x10F1).bl() == 1) {
    state.highColorType = HICOLOR_TSENG;
    return 1;
  }
  return 0;
}
