#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/image_buffer.h"

// The kind bit a record holds, by name, for messages.
inline std::string KindName(uint16_t flags) {
  if (flags & IB_FILE_BACKED) return "file-backed";
  if (flags & IB_CONVENTIONAL) return "conventional";
  if (flags & IB_EMS) return "EMS";
  if (flags & IB_XMS) return "XMS";
  if (flags & IB_DISK) return "disk";
  return "none";
}

// Bytes of row r of a test image: the same for a given seed, different per row.
inline std::vector<uint8_t> RowBytes(uint32_t seed, int row, size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + uint32_t(row) * 40503u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  return v;
}

// Files left in a directory (the swap files a test might leave behind).
inline size_t FilesIn(const std::filesystem::path& dir) {
  size_t n = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir)) n += e.is_regular_file();
  return n;
}
