#pragma once
#include <cstdint>
#include <string>
#include <vector>

// LZW code streams and GIF files made in a test.

// Packs codes least significant bit first into GIF sub-blocks of at most
// `blockSize` bytes, ending with the terminator.
struct GifCodeWriter {
  std::string bytes;
  uint32_t bits = 0;
  unsigned count = 0;
  void Put(unsigned code, unsigned size) {
    bits |= uint32_t(code) << count;
    count += size;
    while (count >= 8) {
      bytes += char(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
  }
  std::string Blocks(unsigned blockSize = 255) {
    std::string data = bytes;
    if (count) data += char(bits & 0xFF);
    std::string out;
    for (size_t i = 0; i < data.size(); i += blockSize) {
      size_t n = std::min<size_t>(blockSize, data.size() - i);
      out += char(n);
      out += data.substr(i, n);
    }
    out += char(0);
    return out;
  }
};

// Codes of a stream that names every pixel by its own code, as a decoder
// counts code sizes: each code after the first adds a table slot.
struct LiteralCodes {
  unsigned n, clear, size, next, limit;
  bool first = true;
  GifCodeWriter w;
  explicit LiteralCodes(unsigned minSize)
      : n(minSize), clear(1u << minSize), size(minSize + 1), next(clear + 2), limit(2 * clear) {}
  void Clear() {
    w.Put(clear, size);
    size = n + 1;
    next = clear + 2;
    limit = 2 * clear;
    first = true;
  }
  void Code(unsigned code) {
    w.Put(code, size);
    if (first) {
      first = false;
      return;
    }
    if (next < 4096) {
      ++next;
      if (next >= limit && limit < 4096) {
        limit *= 2;
        ++size;
      }
    }
  }
  void End() { w.Put(clear + 1, size); }
};

// Pixels as literal codes with a clear code before the table would grow.
inline std::string LiteralStream(unsigned minSize, const std::vector<uint8_t>& pixels, bool end = true,
                                 unsigned blockSize = 255) {
  LiteralCodes c(minSize);
  c.Clear();
  for (uint8_t p : pixels) {
    if (c.next + 1 >= c.limit) c.Clear();
    c.Code(p);
  }
  if (end) c.End();
  return c.w.Blocks(blockSize);
}

// Pixels coded as a compressing encoder codes them (strings grow as they
// repeat), with a clear code each time the table fills.
inline std::string CompressedLzw(unsigned minSize, const std::vector<uint8_t>& pixels, unsigned blockSize = 255) {
  GifCodeWriter w;
  const unsigned clear = 1u << minSize;
  std::vector<int32_t> dict(size_t(4096) * 256, -1);
  unsigned next = clear + 2, size = minSize + 1;
  w.Put(clear, size);
  int32_t prefix = pixels.empty() ? -1 : pixels[0];
  for (size_t i = 1; i < pixels.size(); ++i) {
    int32_t& slot = dict[size_t(prefix) * 256 + pixels[i]];
    if (slot >= 0) {
      prefix = slot;
      continue;
    }
    w.Put(unsigned(prefix), size);
    if (next < 4096) {
      slot = int32_t(next++);
      if (next > (1u << size) && size < 12) ++size;
    } else {
      w.Put(clear, size);
      std::fill(dict.begin(), dict.end(), -1);
      next = clear + 2;
      size = minSize + 1;
    }
    prefix = pixels[i];
  }
  if (prefix >= 0) w.Put(unsigned(prefix), size);
  w.Put(clear + 1, size);
  return w.Blocks(blockSize);
}

struct GifParts {
  uint16_t width = 1, height = 1;
  std::vector<uint8_t> global;  // red, green, blue per entry (2^k entries)
  std::vector<uint8_t> local;
  bool interlaced = false;
  std::string extensions;       // whole extension blocks before the image
  uint8_t minCodeSize = 8;
  std::string data;             // sub-blocks after the code size byte

  static uint8_t SizeField(size_t entries) {
    uint8_t s = 0;
    while ((2u << s) < entries) ++s;
    return s;
  }
  std::string Bytes() const {
    std::string s = "GIF89a";
    auto word = [&](uint16_t v) {
      s += char(v & 0xFF);
      s += char(v >> 8);
    };
    word(width);
    word(height);
    s += char(global.empty() ? 0 : 0x80 | SizeField(global.size() / 3));
    s += char(0);
    s += char(0);
    s.append(global.begin(), global.end());
    s += extensions;
    s += char(0x2C);
    word(0);
    word(0);
    word(width);
    word(height);
    s += char((local.empty() ? 0 : 0x80 | SizeField(local.size() / 3)) | (interlaced ? 0x40 : 0));
    s.append(local.begin(), local.end());
    s += char(minCodeSize);
    s += data;
    s += char(0x3B);
    return s;
  }
};
