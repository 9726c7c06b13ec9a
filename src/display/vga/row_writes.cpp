#include <cstring>

#include "display/vga/banks.h"
#include "platform/memory.h"

namespace {

// Cuts a row to the screen: false when nothing of it is to be written. A
// start at or beyond the right edge, or left of it, is cut as well: callers
// never pass one, and a negative count would run over video memory.
bool ClipRow(const uint8_t*& source, int32_t y, int32_t& x, int32_t& count, int32_t lineBytes, int32_t lines) {
  if (y < 0 || y >= lines) return false;
  if (x < 0) {
    source -= x;
    count += x;
    x = 0;
  }
  if (x + count >= lineBytes) count = lineBytes - x;
  return count > 0;
}

}  // namespace

StatusCode WriteBankedRow(DisplayState& state, const uint8_t* source, int32_t y, int32_t x, int32_t count,
                          int32_t lineBytes, int32_t lines) {
  if (!source || !ClipRow(source, y, x, count, lineBytes, lines)) return 0;
  uint32_t offset = uint32_t(lineBytes) * uint32_t(y) + uint32_t(x);
  uint32_t window = uint32_t(state.bankSize ? state.bankSize : 64) * 1024;
  if (window > 0x10000) window = 0x10000;
  uint32_t bank = offset / window;
  uint32_t start = offset % window;
  // Normally one split at most; the loop also covers a row longer than a bank.
  while (count > 0) {
    SelectBank(state, uint16_t(bank));
    uint32_t room = window - start;
    uint32_t n = uint32_t(count) < room ? uint32_t(count) : room;
    std::memcpy(platform::FarPointer(state.videoSegment, uint16_t(start)), source, n);
    source += n;
    count -= int32_t(n);
    start = 0;
    ++bank;
  }
  return 0;
}

StatusCode WriteLinearRow(DisplayState&, const uint8_t* source, int32_t y, int32_t x, int32_t count,
                          int32_t lineBytes, int32_t lines) {
  if (!source || !ClipRow(source, y, x, count, lineBytes, lines)) return 0;
  uint16_t offset = uint16_t(y * 320 + x);
  // The window is 64 KB; a wrapped offset must not run past its end.
  uint32_t room = 0x10000u - offset;
  uint32_t n = uint32_t(count) < room ? uint32_t(count) : room;
  std::memcpy(platform::FarPointer(0xA000, offset), source, n);
  return 0;
}

void PackRgb15(uint16_t* destination, const uint8_t* source, int32_t count, int16_t bytesPerPixel, bool blueFirst) {
  if (bytesPerPixel != 3 && bytesPerPixel != 4) return;
  for (int32_t i = 0; i < count; ++i, source += bytesPerPixel) {
    uint8_t red = blueFirst ? source[2] : source[0];
    uint8_t green = source[1];
    uint8_t blue = blueFirst ? source[0] : source[2];
    destination[i] = uint16_t((blue >> 3) | ((green & 0xF8) << 2) | ((red & 0xF8) << 7));
  }
}

void CopyPackedPixel(uint8_t* destination, uint32_t destinationBit, const uint8_t* source, uint32_t sourceBit,
                     int16_t bitsPerPixel) {
  uint8_t& d = destination[destinationBit / 8];
  uint8_t s = source[sourceBit / 8];
  if (bitsPerPixel == 1) {
    if (destinationBit % 8 == 0) d = 0;
    uint8_t dmask = uint8_t(0x80 >> (destinationBit % 8));
    if (s & (0x80 >> (sourceBit % 8))) d |= dmask;
    else d &= uint8_t(~dmask);
  } else if (bitsPerPixel == 2) {
    if (sourceBit % 2 || destinationBit % 2) return;
    if (destinationBit % 8 == 0) d = 0;
    const int shift = 6 - int(destinationBit % 8);
    const uint8_t v = uint8_t((s >> (6 - sourceBit % 8)) & 3);
    d = uint8_t((d & ~(3 << shift)) | v << shift);
  } else if (bitsPerPixel == 4) {
    uint8_t nibble;
    if (sourceBit % 8 == 0) nibble = s >> 4;
    else if (sourceBit % 8 == 4) nibble = s & 0x0F;
    else return;
    if (destinationBit % 8 == 0) d = uint8_t(nibble << 4);
    else if (destinationBit % 8 == 4) d |= nibble;
  }
}
