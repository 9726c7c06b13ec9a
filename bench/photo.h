#pragma once
// 12-megapixel photographic pictures for the benchmarks: a corpus photo
// mirrored to 4000 x 3000 (mirroring keeps a photo's detail, so the coded data
// is as large as a real photo's), coded by libjpeg-turbo.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace benchphoto {

// A scratch directory for a benchmark's files, removed at the end.
struct TempDirectory {
  std::filesystem::path path;
  ~TempDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

constexpr int kWidth = 4000, kHeight = 3000;

// Red, green, blue per pixel, top row first; empty when the
// corpus photo cannot be read.
const std::vector<uint8_t>& MirroredPhotoRgb();

// The photo as a baseline JFIF at `quality`, luma sampled h x v (chroma 1 x 1),
// or one grey component when `grey`.
std::vector<uint8_t> EncodePhoto(int h, int v, bool grey, int quality = 85);

// The same, cached per layout.
const std::vector<uint8_t>& Photo(int h, int v, bool grey);

// FNV-1a of a byte run, printed to compare decodes before and after a change.
uint64_t Fnv1a(const uint8_t* data, size_t n);

}  // namespace benchphoto
