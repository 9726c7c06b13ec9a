#pragma once
// PNG encoding of RGB pictures, for the tools' conversions and the screens' captures.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace api {

// What the PNG's samples are: 8-bit RGB, grey of 1, 2, 4 or 8 bits, or
// palette indices of 1, 2, 4 or 8 bits.
enum class PngKind : uint8_t { Rgb, Grey, Palette };

struct PngLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  PngKind kind = PngKind::Rgb;
  uint8_t bitDepth = 8;  // grey and palette: 1, 2, 4 or 8; RGB: 8
  // Palette: 1 << bitDepth red, green, blue triples (copied).
  const uint8_t* palette = nullptr;
};

// Takes the PNG's bytes in order; false stops the writing.
using PngSink = std::function<bool(const uint8_t* data, size_t size)>;

// Writes a PNG row by row in bounded memory. Rows are cut into pieces of
// about a megabyte; each piece is filtered and deflated on its own (on up to
// `threads` host threads) and the pieces joined into one zlib stream, so the
// file's bytes are the same whatever the thread count. RGB and 8-bit grey
// rows take each row's filter by the smallest sum of absolute residues;
// palette rows and grey below 8 bits are not filtered.
class PngWriter {
 public:
  PngWriter(const PngLayout& layout, PngSink sink, unsigned threads = 1);
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // A tEXt chunk, placed before the pixels: only before the first row.
  // False for a keyword that is not 1 to 79 printable Latin-1 characters
  // without leading, trailing or double spaces, or a text holding a zero byte.
  bool AddText(const std::string& keyword, const std::string& text);
  // The next `count` rows, top row first, `stride` bytes apart. RGB: three
  // bytes a pixel; grey and palette: one byte a pixel holding the value or
  // index at the layout's depth. False once anything failed.
  bool WriteRows(const uint8_t* rows, uint32_t count, size_t stride);
  // Ends the file after the last row. False (with error()) when rows are
  // missing, memory ran out or the sink refused.
  bool Finish();
  const std::string& error() const;
  // The failure was the host's memory running out (worth trying again when
  // fewer pictures are held at once).
  bool outOfMemory() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The host threads a PNG of one picture may use: the host's hardware threads,
// at most 16.
unsigned DefaultPngThreads();

// Fast PNG writing for screens: 8-bit RGB, top row first. `rgb` holds
// width * height * 3 bytes. Writes `path` directly; callers that must not
// leave a partial file write a temporary name and rename it. False with
// `error` set when the picture is empty or the file cannot be written
// completely.
bool WriteRgbPng(const std::string& path, uint32_t width, uint32_t height, const uint8_t* rgb,
                 std::string* error = nullptr);

// The same PNG in memory (empty on failure).
std::string EncodeRgbPng(uint32_t width, uint32_t height, const uint8_t* rgb);

}  // namespace api
