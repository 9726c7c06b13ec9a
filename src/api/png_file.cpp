#include "api/png_file.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace api {
namespace {

// Level 2 of libdeflate writes a 12-megapixel photograph in under half a
// second, within a tenth of the size zlib's best levels reach; each level
// above costs a fifth more time for about one per cent less.
constexpr int kDeflateLevel = 2;
constexpr size_t kIdatChunk = size_t(1) << 20;

inline uint32_t Cost(const uint8_t* row, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const int v = int8_t(row[i]);
    sum += uint32_t(v < 0 ? -v : v);
  }
  return sum;
}

// Filters one row of `n` bytes (3 per pixel) into out[0] (the filter type) and
// out[1..n]. `prior` is the row above, or zeros for the first. Each filter has
// its own loop over whole rows, so the compiler can vectorise them.
void FilterRow(const uint8_t* row, const uint8_t* prior, size_t n, uint8_t* scratch, uint8_t* out) {
  constexpr size_t bpp = 3;
  uint8_t* sub = scratch;
  uint8_t* up = scratch + n;
  uint8_t* avg = scratch + 2 * n;
  uint8_t* paeth = scratch + 3 * n;
  const size_t lead = n < bpp ? n : bpp;
  for (size_t i = 0; i < lead; ++i) {
    sub[i] = row[i];
    avg[i] = uint8_t(row[i] - (prior[i] >> 1));
    paeth[i] = uint8_t(row[i] - prior[i]);
  }
  for (size_t i = 0; i < n; ++i) up[i] = uint8_t(row[i] - prior[i]);
  for (size_t i = bpp; i < n; ++i) sub[i] = uint8_t(row[i] - row[i - bpp]);
  for (size_t i = bpp; i < n; ++i) avg[i] = uint8_t(row[i] - ((row[i - bpp] + prior[i]) >> 1));
  for (size_t i = bpp; i < n; ++i) {
    const int16_t a = row[i - bpp], b = prior[i], c = prior[i - bpp];
    const int16_t pa0 = b - c, pb0 = a - c;
    const int16_t pa = pa0 < 0 ? -pa0 : pa0, pb = pb0 < 0 ? -pb0 : pb0;
    const int16_t pc = pa0 + pb0 < 0 ? -(pa0 + pb0) : pa0 + pb0;
    const int16_t predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    paeth[i] = uint8_t(row[i] - predicted);
  }
  const uint8_t* candidates[5] = {row, sub, up, avg, paeth};
  int best = 0;
  uint32_t bestCost = Cost(row, n);
  for (int f = 1; f < 5; ++f) {
    const uint32_t c = Cost(candidates[f], n);
    if (c < bestCost) bestCost = c, best = f;
  }
  out[0] = uint8_t(best);
  std::memcpy(out + 1, candidates[best], n);
}

void PutBe32(std::string& s, uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  s.append(b, 4);
}

void PutChunk(std::string& s, const char type[4], const uint8_t* data, size_t size) {
  PutBe32(s, uint32_t(size));
  const size_t at = s.size();
  s.append(type, 4);
  s.append(reinterpret_cast<const char*>(data), size);
  PutBe32(s, uint32_t(libdeflate_crc32(0, s.data() + at, size + 4)));
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

std::string EncodeRgbPng(uint32_t width, uint32_t height, const uint8_t* rgb) {
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || !rgb) return {};
  const size_t stride = size_t(width) * 3;
  std::vector<uint8_t> filtered;
  try {
    filtered.resize((stride + 1) * height);
  } catch (const std::bad_alloc&) {
    return {};
  }
  std::vector<uint8_t> scratch(stride * 4), zeros(stride, 0);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = rgb + stride * y;
    FilterRow(row, y ? row - stride : zeros.data(), stride, scratch.data(), filtered.data() + (stride + 1) * y);
  }
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(kDeflateLevel));
  if (!compressor) return {};
  std::vector<uint8_t> packed;
  try {
    packed.resize(libdeflate_zlib_compress_bound(compressor.get(), filtered.size()));
  } catch (const std::bad_alloc&) {
    return {};
  }
  const size_t packedSize =
      libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(), packed.data(), packed.size());
  if (packedSize == 0) return {};
  std::vector<uint8_t>().swap(filtered);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  png.reserve(packedSize + packedSize / kIdatChunk * 12 + 64);
  uint8_t header[13];
  for (int i = 0; i < 4; ++i) header[i] = uint8_t(width >> (24 - 8 * i)), header[4 + i] = uint8_t(height >> (24 - 8 * i));
  header[8] = 8;   // bits per sample
  header[9] = 2;   // RGB
  header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, not interlaced
  PutChunk(png, "IHDR", header, sizeof header);
  for (size_t at = 0; at < packedSize; at += kIdatChunk)
    PutChunk(png, "IDAT", packed.data() + at, std::min(kIdatChunk, packedSize - at));
  PutChunk(png, "IEND", nullptr, 0);
  return png;
}

bool WriteRgbPng(const std::string& path, uint32_t width, uint32_t height, const uint8_t* rgb, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const std::string png = EncodeRgbPng(width, height, rgb);
  if (png.empty()) return fail(width == 0 || height == 0 ? "the picture is empty" : "not enough memory to encode the PNG");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return fail(std::strerror(errno));
  const bool written = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  const int writeErrno = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    std::remove(path.c_str());
    return fail(std::strerror(written ? errno : writeErrno));
  }
  return true;
}

}  // namespace api
