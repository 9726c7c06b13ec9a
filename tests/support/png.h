#pragma once
// PNG pictures in tests: reference decodes of the corpus, screens and boards
// saved by the front end.
#include <cstdint>
#include <string>
#include <vector>

// 8-bit RGB, top row first (grey, palette and 16-bit files are expanded or
// cut to 8 bits, alpha dropped).
struct ReferencePicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// False when the file cannot be read as a PNG.
bool ReadReferencePng(const std::string& hostPath, ReferencePicture& out);

// A reference of the corpus, `file` relative to its folder; a missing or
// unreadable one is one failure naming it.
bool ReadCorpusReference(const std::string& file, ReferencePicture& out);

// Width and height from a PNG file's header; false when unreadable.
bool PngSize(const std::string& hostPath, int& width, int& height);
