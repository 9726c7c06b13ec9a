#include "readers/image_rgb.h"

#include <cstring>

#include "image/image_buffer.h"
#include "image/row_depth.h"
#include "platform/memory.h"

namespace {

uint8_t Widen5(unsigned v) {
  v &= 0x1F;
  return uint8_t((v << 3) | (v >> 2));
}

bool KnownDepth(int bpp) {
  return bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

}  // namespace

RowForm ImageRowForm(const ImageBuffer& image, bool greySource) {
  const int bpp = image.bitsPerPixel;
  if (bpp == 24 && greySource) return RowForm::Grey;
  if (bpp > 8) return RowForm::Rgb;
  const unsigned top = (1u << bpp) - 1;
  for (unsigned i = 0; i <= top; ++i) {
    const uint8_t v = uint8_t(i * 255 / top);
    if (image.palette[3 * i] != v || image.palette[3 * i + 1] != v || image.palette[3 * i + 2] != v)
      return RowForm::Indexed;
  }
  return RowForm::Grey;
}

bool ImageRowOut(ImageBuffer& image, int32_t y, RowForm form, uint8_t* line, uint8_t* out) {
  const int32_t height = image.height, bpp = image.bitsPerPixel;
  if (y < 0 || y >= height || !KnownDepth(bpp)) return false;
  const bool topFirst = (image.rowOrder & 2) != 0;
  // A row the storage could not give whole ends the read.
  const int32_t moved = GetImageRow(image, line, int16_t(topFirst ? y : height - 1 - y), image.bytesPerRow);
  if (RowMoved(moved, image.bytesPerRow, false) != STATUS_OK) return false;
  return StoredRowOut(image, line, form, out);
}

bool StoredRowOut(const ImageBuffer& image, const uint8_t* line, RowForm form, uint8_t* out) {
  const int32_t width = image.width, bpp = image.bitsPerPixel;
  if (!KnownDepth(bpp)) return false;
  if (bpp <= 8) {
    if (form == RowForm::Rgb) {
      for (int32_t x = 0; x < width; ++x, out += 3) {
        const unsigned index = PackedIndex(line, uint32_t(x), bpp);
        std::memcpy(out, image.palette + 3 * index, 3);
      }
    } else if (bpp == 8) {
      std::memcpy(out, line, size_t(width));
    } else {
      for (int32_t x = 0; x < width; ++x) out[x] = uint8_t(PackedIndex(line, uint32_t(x), bpp));
    }
    return true;
  }
  if (bpp == 16) {
    for (int32_t x = 0; x < width; ++x, out += 3) {
      const unsigned w = unsigned(line[2 * x] | (line[2 * x + 1] << 8));
      out[0] = Widen5(w >> 10);
      out[1] = Widen5(w >> 5);
      out[2] = Widen5(w);
    }
    return true;
  }
  const int step = bpp / 8;
  const uint8_t* p = line;
  if (form == RowForm::Grey) {
    unsigned differ = 0;
    for (int32_t x = 0; x < width; ++x, p += step) {
      differ |= unsigned(p[0] ^ p[1]) | unsigned(p[1] ^ p[2]);
      out[x] = p[1];
    }
    return differ == 0;
  }
  const int r = image.blueFirst ? 2 : 0, b = image.blueFirst ? 0 : 2;
  for (int32_t x = 0; x < width; ++x, p += step, out += 3) {
    out[0] = p[r];
    out[1] = p[1];
    out[2] = p[b];
  }
  return true;
}

bool ImageToRgb(ImageBuffer& image, std::vector<uint8_t>& rgb) {
  const int32_t width = image.width, height = image.height;
  if (width <= 0 || height <= 0 || !KnownDepth(image.bitsPerPixel)) return false;
  rgb.assign(size_t(width) * size_t(height) * 3, 0);
  uint8_t* line = static_cast<uint8_t*>(platform::FarAlloc(uint32_t(image.bytesPerRow) + 4));
  if (!line) return false;
  bool ok = true;
  for (int32_t y = 0; y < height && ok; ++y)
    ok = ImageRowOut(image, y, RowForm::Rgb, line, rgb.data() + size_t(y) * size_t(width) * 3);
  platform::FarFree(line);
  return ok;
}
