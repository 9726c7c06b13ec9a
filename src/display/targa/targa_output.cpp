#include "display/targa/targa_output.h"

#include <algorithm>
#include <cstring>

#include "display/targa/targa_setup.h"
#include "display/vga/banks.h"
#include "display/vga/screen_output.h"
#include "image/image_buffer.h"
#include "image/row_depth.h"
#include "platform/memory.h"

namespace {

constexpr int kFrameWidth = 512;
constexpr int kFrameLines = 512;

// Rows reach the board in the format its memory holds: a 24-bit board takes
// 4-byte pixels like a 32-bit one, so every span is one straight copy.
int MemoryBytes(const TargaConfig& c) { return 1 << c.addressShift; }

// Palette images become blue, green, red, from the last pixel back so the
// 3-byte results never overwrite pixels not yet read.
void ExpandPalette(const ImageBuffer& image, uint8_t* row, int count) {
  int bits = image.bitsPerPixel;
  for (int i = count - 1; i >= 0; --i) {
    uint8_t index = PackedIndex(row, uint32_t(i), bits);
    const uint8_t* rgb = image.palette + index * 3;
    uint8_t* d = row + i * 3;
    d[0] = rgb[2];
    d[1] = rgb[1];
    d[2] = rgb[0];
  }
}

void SwapRedBlue(uint8_t* row, int count, int bytes) {
  for (int i = 0; i < count; ++i) std::swap(row[i * bytes], row[i * bytes + 2]);
}

// Bytes a converted row needs per pixel at most, for buffers.
int RowSlotBytes(const TargaConfig& c, const ImageBuffer& image) {
  return std::max({(image.bitsPerPixel + 7) / 8, MemoryBytes(c), 4});
}

// The stored rows from the bottom of the picture up.
int16_t StoredRowFromBottom(const ImageBuffer& image, int16_t n) {
  return image.rowOrder & 2 ? int16_t(image.height - 1 - n) : n;
}

}  // namespace

TargaPlace TargaAddress(const TargaConfig& c, int16_t x, int16_t y) {
  uint32_t column = uint32_t(uint16_t(x)) % kFrameWidth, line = uint32_t(uint16_t(y)) % kFrameLines;
  TargaPlace p;
  p.offset = uint16_t(((line * kFrameWidth + column) << c.addressShift) % 32768);
  p.page = int16_t(line >> (6 - c.addressShift));
  return p;
}

void WriteTargaSpan(TargaConfig& c, const uint8_t* pixels, int16_t x, int16_t count, int16_t y) {
  if (y < 0 || y >= kFrameLines || count <= 0) return;
  int first = x, n = count;
  if (first < 0) {
    pixels += size_t(-first) * size_t(MemoryBytes(c));
    n += first;
    first = 0;
  }
  if (first + n > kFrameWidth) n = kFrameWidth - first;
  if (n <= 0) return;
  TargaPlace p = TargaAddress(c, int16_t(first), y);
  SetTargaPage(c, p.page);
  std::memcpy(platform::FarPointer(c.memorySegment, p.offset), pixels, size_t(n) << c.addressShift);
}

StatusCode TargaRowOutput(TargaConfig& c, const ImageBuffer& image, uint8_t* row, int16_t count, int16_t line) {
  int have = 0;
  switch (image.bitsPerPixel) {
    case 1:
    case 2:
    case 4:
    case 8:
      ExpandPalette(image, row, count);
      have = 3;
      break;
    case 16:
      have = 2;
      break;
    case 24:
      if (!image.blueFirst) SwapRedBlue(row, count, 3);
      have = 3;
      break;
    case 32:
      if (!image.blueFirst) SwapRedBlue(row, count, 4);
      have = 4;
      break;
    default:
      return STATUS_OK;
  }
  int want = c.bytesPerPixel == 1 ? 1 : MemoryBytes(c);
  if (have != want) ConvertRowDepth(row, uint32_t(count), have, want);
  WriteTargaSpan(c, row, image.posX, count, int16_t(image.posY + line));
  return STATUS_OK;
}

StatusCode ShowImageBufferTarga(TargaConfig& c, ImageBuffer& image, int16_t displayWidth, int16_t displayHeight) {
  int16_t dw = displayWidth ? displayWidth : image.width;
  int16_t dh = displayHeight ? displayHeight : image.height;
  if (image.width <= 0 || image.height <= 0) return STATUS_OUT_OF_RANGE;
  int k = RowSlotBytes(c, image);

  if (dw == image.width && dh == image.height) {
    uint32_t bytes = uint32_t(k) * uint32_t(image.width) + 30;
    bytes = std::max(bytes, uint32_t(uint16_t(image.bytesPerRow)) + 30);
    auto* row = static_cast<uint8_t*>(platform::FarAlloc(bytes));
    if (!row) return STATUS_NO_MEMORY;
    for (int16_t n = 0; n < image.height; ++n) {
      const uint16_t bytes = uint16_t(image.bytesPerRow);
      const StatusCode got = RowMoved(GetImageRow(image, row, StoredRowFromBottom(image, n), bytes), bytes, false);
      if (got != STATUS_OK) {
        platform::FarFree(row);
        return got;
      }
      TargaRowOutput(c, image, row, image.width, n);
    }
    platform::FarFree(row);
    return STATUS_OK;
  }

  auto* source = static_cast<uint8_t*>(platform::FarAlloc(uint32_t(uint16_t(image.bytesPerRow)) * 3));
  if (!source) return STATUS_NO_MEMORY;
  ScaleTables tables;
  PrepareScaleTables(tables, image.width, image.height, dw, dh);
  int32_t f = (int32_t(dw) * 256 / image.width * image.width) / 256;
  int32_t g = (int32_t(dh) * 256 / image.height * image.height) / 256;
  if (f <= 0 || g <= 0) {
    platform::FarFree(source);
    return STATUS_OUT_OF_RANGE;
  }
  auto* out = static_cast<uint8_t*>(platform::FarAlloc(uint32_t(dw) * uint32_t(k) + 4));
  if (!out) {
    platform::FarFree(source);
    return STATUS_NO_MEMORY;
  }
  int bits = image.bitsPerPixel;
  int pixelBytes = bits == 32 ? 4 : bits / 8;   // output slot of one pixel
  int copyBytes = bits == 32 ? 3 : bits / 8;    // bytes copied from the source pixel
  int32_t j = 0, n = 0;
  bool any = false;
  for (int16_t i = 0; i < image.height && j < g; ++i) {
    int repeats = tables.rowStep + tables.rowTable[i % 256];
    if (repeats == 0) continue;
    const uint16_t bytes = uint16_t(image.bytesPerRow);
    const StatusCode got = RowMoved(GetImageRow(image, source, StoredRowFromBottom(image, i), bytes), bytes, false);
    if (got != STATUS_OK) {
      platform::FarFree(out);
      platform::FarFree(source);
      return got;
    }
    std::memset(out, 0, size_t(dw) * size_t(k) + 4);
    int32_t filled = 0;
    int32_t l = 0;
    for (; filled < f && l < image.width; ++l) {
      int copies = tables.columnStep + tables.columnTable[l % 256];
      for (int r = 0; r < copies && filled < f; ++r, ++filled) {
        if (bits < 8) {
          CopyPackedPixel(out, uint32_t(filled) * uint32_t(bits), source, uint32_t(l) * uint32_t(bits), int16_t(bits));
        } else if (pixelBytes > 0) {
          std::memcpy(out + filled * pixelBytes, source + l * (bits / 8), size_t(copyBytes));
        }
      }
    }
    // Columns the walk did not reach repeat the row's last pixel it used.
    int32_t last = std::max<int32_t>(l - 1, 0);
    for (; filled < dw; ++filled) {
      if (bits >= 8) std::memcpy(out + filled * pixelBytes, source + last * (bits / 8), size_t(copyBytes));
      else
        CopyPackedPixel(out, uint32_t(filled) * uint32_t(bits), source, uint32_t(last) * uint32_t(bits), int16_t(bits));
    }
    for (int r = 0; r < repeats && j < g; ++r, ++j, ++n) {
      if (r == 0) TargaRowOutput(c, image, out, dw, int16_t(n));
      else WriteTargaSpan(c, out, image.posX, dw, int16_t(image.posY + n));
      any = true;
    }
  }
  for (; any && j < dh; ++j, ++n) WriteTargaSpan(c, out, image.posX, dw, int16_t(image.posY + n));
  platform::FarFree(out);
  platform::FarFree(source);
  return STATUS_OK;
}
