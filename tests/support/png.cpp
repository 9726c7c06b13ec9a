#include "support/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <fstream>

#include "support/corpus.h"

bool ReadReferencePng(const std::string& hostPath, ReferencePicture& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, hostPath.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  out.width = int(image.width);
  out.height = int(image.height);
  out.rgb.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}

bool ReadCorpusReference(const std::string& file, ReferencePicture& out) {
  if (ReadReferencePng(CorpusPath(file), out)) return true;
  ADD_FAILURE() << "corpus reference missing or unreadable: " << CorpusPath(file);
  return false;
}

bool PngSize(const std::string& hostPath, int& width, int& height) {
  std::ifstream in(hostPath, std::ios::binary);
  unsigned char h[24];
  if (!in.read(reinterpret_cast<char*>(h), 24) || png_sig_cmp(h, 0, 8) != 0) return false;
  width = h[16] << 24 | h[17] << 16 | h[18] << 8 | h[19];
  height = h[20] << 24 | h[21] << 16 | h[22] << 8 | h[23];
  return true;
}
