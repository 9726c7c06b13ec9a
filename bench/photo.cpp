#include "photo.h"

#include <jpeglib.h>
#include <png.h>

#include <cstdlib>
#include <map>

namespace benchphoto {
namespace {

std::vector<uint8_t> Mirror() {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const std::string path = std::string(TORVIS_CORPUS_DIR) + "/reference/jpeg/pil-flower.jpg.png";
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> src(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, src.data(), 0, nullptr)) return {};
  const int w = int(image.width), h = int(image.height);
  std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    const int ty = y / h, sy = ty % 2 ? h - 1 - y % h : y % h;
    for (int x = 0; x < kWidth; ++x) {
      const int tx = x / w, sx = tx % 2 ? w - 1 - x % w : x % w;
      const uint8_t* s = &src[(size_t(sy) * w + sx) * 3];
      uint8_t* d = &rgb[(size_t(y) * kWidth + x) * 3];
      d[0] = s[0], d[1] = s[1], d[2] = s[2];
    }
  }
  return rgb;
}

}  // namespace

const std::vector<uint8_t>& MirroredPhotoRgb() {
  static const std::vector<uint8_t> rgb = Mirror();
  return rgb;
}

std::vector<uint8_t> EncodePhoto(int h, int v, bool grey, int quality) {
  const auto& rgb = MirroredPhotoRgb();
  if (rgb.empty()) return {};
  std::vector<uint8_t> lum;
  if (grey) {
    lum.resize(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < lum.size(); ++i)
      lum[i] = uint8_t((299 * rgb[3 * i] + 587 * rgb[3 * i + 1] + 114 * rgb[3 * i + 2] + 500) / 1000);
  }
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = kWidth;
  c.image_height = kHeight;
  c.input_components = grey ? 1 : 3;
  c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (!grey) {
    c.comp_info[0].h_samp_factor = h;
    c.comp_info[0].v_samp_factor = v;
  }
  jpeg_start_compress(&c, TRUE);
  const int stride = grey ? kWidth : kWidth * 3;
  const uint8_t* base = grey ? lum.data() : rgb.data();
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(base + size_t(c.next_scanline) * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> file(out, out + size);
  free(out);
  return file;
}

const std::vector<uint8_t>& Photo(int h, int v, bool grey) {
  static std::map<int, std::vector<uint8_t>> files;
  auto& f = files[grey ? 0 : h * 10 + v];
  if (f.empty()) f = EncodePhoto(h, v, grey);
  return f;
}

uint64_t Fnv1a(const uint8_t* data, size_t n) {
  uint64_t x = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) x = (x ^ data[i]) * 1099511628211ull;
  return x;
}

}  // namespace benchphoto
