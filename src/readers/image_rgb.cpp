#include "readers/image_rgb.h"

#include "image/image_buffer.h"
#include "image/row_depth.h"
#include "platform/memory.h"

namespace {

uint8_t Widen5(unsigned v) {
  v &= 0x1F;
  return uint8_t((v << 3) | (v >> 2));
}

}  // namespace

bool ImageToRgb(ImageBuffer& image, std::vector<uint8_t>& rgb) {
  const int32_t width = image.width, height = image.height, bpp = image.bitsPerPixel;
  if (width <= 0 || height <= 0) return false;
  if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  rgb.assign(size_t(width) * size_t(height) * 3, 0);
  uint8_t* row = static_cast<uint8_t*>(platform::FarAlloc(uint32_t(image.bytesPerRow) + 4));
  if (!row) return false;
  const bool topFirst = (image.rowOrder & 2) != 0;
  bool ok = true;
  for (int32_t r = 0; r < height && ok; ++r) {
    if (RowMoved(GetImageRow(image, row, int16_t(r), image.bytesPerRow), image.bytesPerRow, false) != STATUS_OK) {
      ok = false;
      break;
    }
    uint8_t* out = rgb.data() + size_t(topFirst ? r : height - 1 - r) * size_t(width) * 3;
    for (int32_t x = 0; x < width; ++x, out += 3) {
      unsigned index = 0;
      switch (bpp) {
        case 1:
        case 2:
        case 4:
        case 8: index = PackedIndex(row, uint32_t(x), bpp); break;
        case 16: {
          unsigned w = unsigned(row[2 * x] | (row[2 * x + 1] << 8));
          out[0] = Widen5(w >> 10);
          out[1] = Widen5(w >> 5);
          out[2] = Widen5(w);
          continue;
        }
        default: {
          const uint8_t* p = row + x * (bpp / 8);
          out[0] = image.blueFirst ? p[2] : p[0];
          out[1] = p[1];
          out[2] = image.blueFirst ? p[0] : p[2];
          continue;
        }
      }
      out[0] = image.palette[3 * index];
      out[1] = image.palette[3 * index + 1];
      out[2] = image.palette[3 * index + 2];
    }
  }
  platform::FarFree(row);
  return ok;
}
