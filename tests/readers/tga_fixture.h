#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

// TGA files made in a test: the 18-byte header, then whatever follows.
struct TgaHeader {
  uint8_t idLength = 0, mapType = 0, type = 2;
  uint16_t firstEntry = 0, mapLength = 0;
  uint8_t entryBits = 0;
  uint16_t originX = 0, originY = 0, width = 1, height = 1;
  uint8_t depth = 24, descriptor = 0;

  std::string Bytes() const {
    std::string s;
    auto word = [&](uint16_t v) {
      s += char(v & 0xFF);
      s += char(v >> 8);
    };
    s += char(idLength);
    s += char(mapType);
    s += char(type);
    word(firstEntry);
    word(mapLength);
    s += char(entryBits);
    word(originX);
    word(originY);
    word(width);
    word(height);
    s += char(depth);
    s += char(descriptor);
    return s;
  }
};

inline std::string Pixels(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += char(b);
  return s;
}

// A type 1 file with a 256-entry 24-bit colour map (`palette`: red, green,
// blue per entry) and pixel(x, y) for the top row first.
template <class Pixel>
std::string MappedTga(uint16_t width, uint16_t height, const uint8_t* palette, Pixel pixel) {
  TgaHeader h;
  h.type = 1;
  h.mapType = 1;
  h.mapLength = 256;
  h.entryBits = 24;
  h.depth = 8;
  h.width = width;
  h.height = height;
  h.descriptor = 0x20;
  std::string s = h.Bytes();
  for (int i = 0; i < 256; ++i) {
    s += char(palette[3 * i + 2]);
    s += char(palette[3 * i + 1]);
    s += char(palette[3 * i]);
  }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) s += char(pixel(x, y));
  return s;
}

// A type 2 24-bit file, pixel(x, y) giving {red, green, blue}, top row first.
template <class Pixel>
std::string TrueColourTga(uint16_t width, uint16_t height, Pixel pixel) {
  TgaHeader h;
  h.width = width;
  h.height = height;
  h.descriptor = 0x20;
  std::string s = h.Bytes();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      auto c = pixel(x, y);
      s += char(c[2]);
      s += char(c[1]);
      s += char(c[0]);
    }
  return s;
}
