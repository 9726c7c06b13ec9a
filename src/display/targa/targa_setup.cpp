#include "display/targa/targa_setup.h"

#include <cctype>

#include "platform/memory.h"
#include "platform/ports.h"
#include "platform/system.h"

namespace {

uint16_t Port(const TargaConfig& c, uint16_t offset) { return uint16_t(c.portBase + offset); }

void WriteModeByte(TargaConfig& c) { platform::OutPort(c.portBase, c.modeByte); }
void WriteColourByte(TargaConfig& c) { platform::OutPort(Port(c, 0x402), c.colourByte); }

// The window word's high word goes to ports P and P + 2.
void WriteWindowWord(TargaConfig& c, uint32_t value) {
  uint16_t high = uint16_t(value >> 16);
  platform::OutPort(c.portBase, uint8_t(high));
  platform::OutPort(Port(c, 2), uint8_t(high >> 8));
}

uint8_t StableLineCounter(const TargaConfig& c) {
  uint8_t last = platform::InPort(Port(c, 0xC00));
  for (int i = 1; i < 20; ++i) {
    uint8_t now = platform::InPort(Port(c, 0xC00));
    if (now == last) break;
    last = now;
  }
  return last;
}

// Reads the number after a settings letter; false when there are no digits.
bool ReadSettingNumber(const char*& p, int32_t& value) {
  const char* q = p;
  while (*q == ' ' || *q == '\t') ++q;
  bool negative = false;
  if (*q == '-') {
    negative = true;
    ++q;
  }
  if (*q < '0' || *q > '9') return false;
  int32_t v = 0;
  for (; *q >= '0' && *q <= '9'; ++q)
    if (v < 100000) v = v * 10 + (*q - '0');
  value = negative ? -v : v;
  p = q;
  return true;
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

bool CounterRuns(uint16_t port) {
  uint8_t last = platform::InPort(uint16_t(port + 0xC00));
  int changes = 0;
  for (int i = 1; i < 1000; ++i) {
    uint8_t now = platform::InPort(uint16_t(port + 0xC00));
    if (now != last) {
      if (now != 0 && now < last) return false;
      ++changes;
    }
    if (now > 243) return false;
    last = now;
  }
  return changes > 20;
}

// The window at `segment` shows the board when its first word holds still and
// reads FFFFh once the page word selects memory the board does not have.
bool WindowAnswers(uint16_t port, uint16_t segment) {
  platform::OutPort(uint16_t(port + 0xC00), 1);
  uint16_t first = platform::PeekWord(segment, 0);
  bool still = true;
  for (int i = 0; i < 20 && still; ++i) still = platform::PeekWord(segment, 0) == first;
  platform::OutPortWord(uint16_t(port + 0x800), 0xFFFF);
  bool answers = still && platform::PeekWord(segment, 0) == 0xFFFF;
  platform::OutPortWord(uint16_t(port + 0x800), 0);
  platform::OutPort(uint16_t(port + 0xC00), 0);
  return answers;
}

// Writes and reads back the window, then restores it. It does not tell the
// board's depth apart, so it accepts no board: the search never changes the
// port and segment, and a board elsewhere than 220h/A000h needs TARGA set.
int16_t ProbeDepth(uint16_t port, uint16_t segment) {
  platform::OutPort(uint16_t(port + 0xC00), 1);
  uint16_t saved = platform::PeekWord(segment, 0);
  platform::PokeWord(segment, 0, 0x5AA5);
  (void)platform::PeekWord(segment, 0);
  platform::PokeWord(segment, 0, saved);
  platform::OutPort(uint16_t(port + 0xC00), 0);
  return 0;
}

void SearchForBoard(TargaConfig& c) {
  static const uint16_t kPorts[] = {0x220, 0x230, 0x200, 0x210, 0x240, 0x250, 0x260, 0x270,
                                    0x280, 0x290, 0x2A0, 0x2B0, 0x2C0, 0x2D0, 0x2E0, 0x2F0};
  static const uint16_t kSegments[] = {0xA000, 0xD000, 0x8000, 0x9000, 0xC000, 0xE000, 0xF000, 0xB000};
  for (uint16_t port : kPorts) {
    if (!CounterRuns(port)) continue;
    for (uint16_t seg : kSegments) {
      if (!WindowAnswers(port, seg)) continue;
      if (int16_t depth = ProbeDepth(port, seg)) {
        c.portBase = port;
        c.memorySegment = seg;
        c.depth = depth;
        return;
      }
    }
  }
}

bool IsBoardDepth(int16_t d) { return d == 8 || d == 16 || d == 24 || d == 32 || d == -8; }

}  // namespace

void ApplyTargaSwitches(TargaConfig& c, const char* text) {
  c.portBase = 0x200;
  c.memorySegment = 0x8000;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '2': c.memorySegment = uint16_t(c.memorySegment + 0x4000); break;
      case '3': c.memorySegment = uint16_t(c.memorySegment + 0x2000); break;
      case '4': c.memorySegment = uint16_t(c.memorySegment + 0x1000); break;
      case '5': c.portBase = uint16_t(c.portBase + 0x80); break;
      case '6': c.portBase = uint16_t(c.portBase + 0x40); break;
      case '7': c.portBase = uint16_t(c.portBase + 0x20); break;
      case '8': c.portBase = uint16_t(c.portBase + 0x10); break;
      default: break;
    }
  }
}

void ApplyTargaSettings(TargaConfig& c, const char* text) {
  const char* p = text;
  while (*p) {
    char letter = char(std::toupper(static_cast<unsigned char>(*p++)));
    int32_t n = 0;
    switch (letter) {
      case 'T':
        if (ReadSettingNumber(p, n) && (n == 8 || n == 16 || n == 24 || n == 32)) c.depth = int16_t(n);
        break;
      case 'X':
        if (ReadSettingNumber(p, n)) c.xOffset = int16_t(Clamp(n, -10, 10));
        break;
      case 'Y':
        if (ReadSettingNumber(p, n)) c.yOffset = int16_t(Clamp(n, -32768, 32767));
        break;
      case 'P':
        if (ReadSettingNumber(p, n)) c.pictureLines = int16_t(n <= 0 ? 200 : n > 241 ? 241 : n);
        break;
      case 'I':
        if (ReadSettingNumber(p, n)) {
          c.scanMode = 0;
          if (n >= 0 && n <= 3) c.scanMode = uint16_t(n);
        }
        break;
      case 'N': c.scanMode = 2; break;
      case 'C':
        if (ReadSettingNumber(p, n) && n >= 0 && n <= 100) c.cLevel = uint16_t(n * 31 / 100);
        break;
      case 'H':
        if (ReadSettingNumber(p, n) && n >= 0 && n <= 100) c.hLevel = uint16_t(n * 31 / 100);
        break;
      case 'S':
        if (ReadSettingNumber(p, n) && n >= 0 && n <= 100) c.sLevel = uint16_t(n * 7 / 100);
        break;
      case 'O':
        if (ReadSettingNumber(p, n)) c.oLevel = uint16_t(Clamp(n, 0, 255));
        break;
      case 'A':
        if (ReadSettingNumber(p, n)) c.aLevel = uint16_t(Clamp(n, 0, 255));
        break;
      case 'L':
        if (ReadSettingNumber(p, n)) {
          c.lLevel = uint16_t(Clamp(n, 0, 3));
          c.lFlag = 1;
        }
        break;
      case 'G': c.gFlag = 1; break;
      case 'R': c.rFlag = 1; break;
      case 'E': c.eFlag = 1; break;
      case 'B': c.vFlag = 0; break;
      case 'V': c.vFlag = 1; break;
      default: break;
    }
  }
}

void SetTargaControl(TargaConfig& c, uint16_t word) {
  c.controlWord = word;
  platform::OutPortWord(Port(c, 0xC00), word);
}

void SetTargaPage(TargaConfig& c, int16_t page) {
  if (c.page == page) return;
  c.page = page;
  platform::OutPort(Port(c, 0x802), uint8_t(page));
}

void WriteTargaRegister(TargaConfig& c, int index, uint16_t value) {
  if (index < 0 || index > 20) return;
  c.videoRegisters[index] = value;
  SetTargaControl(c, uint16_t(c.controlWord & ~0x40));
  platform::OutPort(Port(c, 0x401), uint8_t(index));
  SetTargaControl(c, uint16_t((c.controlWord | 0x40) & ~0x80) | uint16_t(((value >> 8) & 1) << 7));
  platform::OutPort(Port(c, 0x401), uint8_t(value));
}

void WriteTargaAuxRegister(TargaConfig& c, int index, uint8_t value) {
  c.auxByte = uint8_t((c.auxByte & 0x0F) | (index & 15) << 4);
  platform::OutPort(c.portBase, c.auxByte);
  platform::OutPort(Port(c, 0x402), value);
}

int16_t WaitTargaFrame(const TargaConfig& c) {
  int left = 20000;
  while (left > 0 && StableLineCounter(c) == 0) --left;
  if (left == 0) return -1;
  while (left > 0 && StableLineCounter(c) != 0) --left;
  return left == 0 ? -1 : 0;
}

int16_t SetUpTargaBoard(TargaConfig& c, int16_t depth) {
  c = TargaConfig{};
  if (const char* set = platform::GetEnv("TARGASET")) ApplyTargaSettings(c, set);
  if (IsBoardDepth(depth)) c.depth = depth;
  c.portBase = 0x220;
  c.memorySegment = 0xA000;
  if (const char* where = platform::GetEnv("TARGA")) ApplyTargaSwitches(c, where);
  else SearchForBoard(c);
  if (!IsBoardDepth(c.depth)) c.depth = 16;
  c.eightBit = c.depth == -8;
  switch (c.depth) {
    case 8: case -8: c.bytesPerPixel = 1; c.memoryBitsPerPixel = 8; break;
    case 16: c.bytesPerPixel = 2; c.memoryBitsPerPixel = 16; break;
    case 24: c.bytesPerPixel = 3; c.memoryBitsPerPixel = 32; break;
    default: c.bytesPerPixel = 4; c.memoryBitsPerPixel = 32; break;
  }
  c.addressShift = uint16_t(c.memoryBitsPerPixel / 16);

  c.colourByte = uint8_t((c.sLevel & 7) << 5 | (c.hLevel & 31));
  WriteColourByte(c);
  c.modeByte = uint8_t((c.modeByte & ~0x3E) | (c.cLevel & 31) << 1);
  WriteModeByte(c);
  SetTargaControl(c, uint16_t(c.gFlag ? 0x8000 : 0) | 1);
  if (c.depth == 32) {
    c.modeByte &= uint8_t(~1);
    WriteModeByte(c);
  }
  WriteTargaRegister(c, 20, c.scanMode & 3);
  SetTargaControl(c, uint16_t(c.controlWord & ~4));
  static const struct {
    int index;
    uint16_t value;
  } kFixed[] = {{6, 0}, {7, 511}, {12, 20}, {13, 22}, {14, 0}, {15, 511}, {16, 0}, {17, 0}, {18, 0}, {19, 4}};
  for (const auto& r : kFixed) WriteTargaRegister(c, r.index, r.value);

  if (c.eFlag) {
    (void)platform::InPort(Port(c, 0x802));
    WriteTargaRegister(c, 0, 64);
    WriteTargaRegister(c, 1, 363);
    WriteTargaRegister(c, 4, 363);
    WriteTargaRegister(c, 5, 17);
    WriteWindowWord(c, 0);
    if (c.eightBit) {
      c.auxByte &= uint8_t(~8);
      platform::OutPort(c.portBase, c.auxByte);
    }
  } else {
    (void)platform::InPort(Port(c, 0x800));
    uint16_t x = uint16_t(c.xOffset);
    WriteTargaRegister(c, 0, uint16_t(x + 85));
    WriteTargaRegister(c, 1, uint16_t(x + 341));
    WriteTargaRegister(c, 8, uint16_t(x + 85));
    WriteTargaRegister(c, 9, uint16_t(x + 85));
    WriteTargaRegister(c, 4, 352);
    WriteTargaRegister(c, 5, 1);
    WriteWindowWord(c, c.windowWord);
    if (c.eightBit) {
      c.auxByte |= 8;
      platform::OutPort(c.portBase, c.auxByte);
    }
  }

  int32_t start = 140 - c.pictureLines / 2, end = start + c.pictureLines, y = c.yOffset;
  if (y > 0) {
    start -= y;
    if (start < 20) {
      y = 20 - start;
      start = 20;
    }
    end -= y;
  } else if (y < 0) {
    end -= y;
    if (end > 261) {
      y = 261 - end;
      end = 261;
    }
    start -= y;
  }
  c.yOffset = int16_t(y);
  uint16_t first = uint16_t(start < 20 ? 20 : start), last = uint16_t(end > 261 ? 261 : end);
  WriteTargaRegister(c, 2, first);
  WriteTargaRegister(c, 3, last);
  WriteTargaRegister(c, 10, first);
  WriteTargaRegister(c, 11, last);

  if (c.eightBit) {
    WriteTargaAuxRegister(c, 3, uint8_t(c.vFlag * 64));
    WriteTargaAuxRegister(c, 5, uint8_t(c.oLevel));
    WriteTargaAuxRegister(c, 4, uint8_t(c.aLevel));
    WriteTargaAuxRegister(c, 6, uint8_t((c.furtherLevels[1] & 7) * 16 | (c.furtherLevels[0] & 7)));
    WriteTargaAuxRegister(c, 3, uint8_t((c.vFlag * 64) | ((c.furtherLevels[2] * 16) & 0x3F)));
  }

  platform::OutPortWord(Port(c, 0x800), 0);
  c.modeByte = uint8_t((c.modeByte & ~0x40) | (c.rFlag ? 0x40 : 0));
  if (!c.eightBit) c.modeByte = uint8_t((c.modeByte & ~0x80) | (c.vFlag ? 0x80 : 0));
  WriteModeByte(c);
  platform::OutPort(Port(c, 0x403), uint8_t(256 - c.pictureLines));
  return WaitTargaFrame(c) == 0 ? 0 : -1;
}

int16_t InitTargaBoard(TargaConfig& c) {
  if (SetUpTargaBoard(c, -1) != 0) return 0;
  SetTargaControl(c, 1);
  WaitTargaFrame(c);
  WriteTargaRegister(c, 20, c.scanMode & 3);
  SetTargaControl(c, uint16_t(c.controlWord & ~0x3000));
  if (c.depth == 32) {
    c.modeByte &= uint8_t(~1);
    WriteModeByte(c);
  }
  if (c.eightBit) {
    c.auxByte = uint8_t((c.auxByte & ~3) | 2);
    platform::OutPort(c.portBase, c.auxByte);
  }
  c.frameExtra1 = 0;
  c.frameExtra2 = 0;
  c.frameWidth = 512;
  c.frameHeight = 480;
  return 1;
}
