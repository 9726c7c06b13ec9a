#pragma once
#include <cstdint>

#include "platform/memory.h"
#include "platform/ports.h"
#include "platform/regs.h"

// Small helpers for the indexed VGA registers and the video BIOS, shared by
// detection, the mode choice and the chipset set-ups.
namespace vga_io {

constexpr uint16_t kSeq = 0x3C4;
constexpr uint16_t kGraphics = 0x3CE;
constexpr uint16_t kMiscRead = 0x3CC;
constexpr uint16_t kMiscWrite = 0x3C2;
constexpr uint16_t kBiosSeg = 0xC000;

inline uint8_t ReadIndexed(uint16_t port, uint8_t index) {
  platform::OutPort(port, index);
  return platform::InPort(uint16_t(port + 1));
}

inline void WriteIndexed(uint16_t port, uint8_t index, uint8_t value) {
  platform::OutPortWord(port, uint16_t(value << 8 | index));
}

// The CRT controller's index port as the misc output register selects it.
inline uint16_t CrtcPort() { return (platform::InPort(kMiscRead) & 1) ? 0x3D4 : 0x3B4; }

// Writable bits: the bits of `mask` read back set when set and clear when
// cleared; the old value is restored.
inline bool RegisterWritable(uint16_t port, uint8_t index, uint8_t mask) {
  uint8_t old = ReadIndexed(port, index);
  WriteIndexed(port, index, uint8_t(old | mask));
  bool set = (ReadIndexed(port, index) & mask) == mask;
  WriteIndexed(port, index, uint8_t(old & ~mask));
  bool clear = (ReadIndexed(port, index) & mask) == 0;
  WriteIndexed(port, index, old);
  return set && clear;
}

inline platform::Regs Video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  platform::Regs r;
  r.ax = ax, r.bx = bx, r.cx = cx, r.dx = dx;
  platform::Int86(0x10, r);
  return r;
}

// The DAC's 256 entries (6 bits each), read back so that a probe that sets
// a mode can leave the colours as it found them.
struct DacColours {
  uint8_t values[768];
};

inline void SaveDac(DacColours& dac) {
  platform::OutPort(0x3C7, 0);
  for (uint8_t& v : dac.values) v = platform::InPort(0x3C9);
}

inline void RestoreDac(const DacColours& dac) {
  platform::OutPort(0x3C8, 0);
  for (uint8_t v : dac.values) platform::OutPort(0x3C9, v);
}

// True when the bytes at seg:off spell `text`.
inline bool RomMatches(uint16_t seg, uint16_t off, const char* text) {
  for (uint16_t i = 0; text[i]; ++i)
    if (platform::PeekByte(seg, uint16_t(off + i)) != uint8_t(text[i])) return false;
  return true;
}

// True when `text` starts at some offset below `end` of segment seg.
inline bool RomContains(uint16_t seg, uint16_t end, const char* text) {
  for (uint32_t off = 0; off < end; ++off)
    if (RomMatches(seg, uint16_t(off), text)) return true;
  return false;
}

}  // namespace vga_io
