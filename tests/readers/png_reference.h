#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A reference decode: 8-bit RGB, top row first (gray and palette files are
// expanded). False when the file cannot be read.
struct ReferencePicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};
bool ReadReferencePng(const std::string& path, ReferencePicture& out);

// Rows of the corpus manifest whose file lies under `folder` (e.g. "tga/").
struct ManifestRow {
  std::string file, reference, compare, note;
  int format = 0, width = 0, height = 0, bpp = 0;
};
std::vector<ManifestRow> ManifestRows(const std::string& folder);
