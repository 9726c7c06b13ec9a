#pragma once
// Encoders for test strips: TIFF LZW as common writers produce it (width
// growing one code early, a clear code when the table is full) and CCITT
// Modified Huffman rows.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "readers/tiff_decode.h"

class BitWriter {
 public:
  void Put(uint32_t value, unsigned width) {
    for (unsigned i = width; i-- > 0;) {
      acc_ = uint8_t((acc_ << 1) | ((value >> i) & 1));
      if (++bits_ == 8) Flush();
    }
  }
  void Align() {
    while (bits_) Put(0, 1);
  }
  std::vector<uint8_t> Take() {
    Align();
    return std::move(bytes_);
  }

 private:
  void Flush() {
    bytes_.push_back(acc_);
    acc_ = 0;
    bits_ = 0;
  }
  std::vector<uint8_t> bytes_;
  uint8_t acc_ = 0;
  unsigned bits_ = 0;
};

inline std::vector<uint8_t> EncodeTiffLzw(const std::vector<uint8_t>& data) {
  BitWriter w;
  unsigned width = 9;
  uint32_t next = 258;
  std::map<std::pair<int, uint8_t>, int> dict;
  w.Put(256, width);
  auto added = [&] {
    if (next == 4094) {
      w.Put(256, width);
      dict.clear();
      next = 258;
      width = 9;
    } else if (next > (1u << width) - 1) {
      ++width;
    }
  };
  if (!data.empty()) {
    int ent = data[0];
    for (size_t i = 1; i < data.size(); ++i) {
      auto it = dict.find({ent, data[i]});
      if (it != dict.end()) {
        ent = it->second;
        continue;
      }
      w.Put(uint32_t(ent), width);
      dict[{ent, data[i]}] = int(next++);
      added();
      ent = data[i];
    }
    w.Put(uint32_t(ent), width);
    ++next;
    added();
  }
  w.Put(257, width);
  return w.Take();
}

// Rows of 0/1 pixels (1 black) as Modified Huffman, each row byte-aligned.
inline void PutFaxRun(BitWriter& w, int colour, uint32_t run) {
  while (run >= 2560) {
    w.Put(FaxCodeBits(colour, 103), FaxCodeLength(colour, 103));
    run -= 2560;
  }
  if (run >= 64) {
    uint8_t index = uint8_t(63 + run / 64);
    w.Put(FaxCodeBits(colour, index), FaxCodeLength(colour, index));
    run %= 64;
  }
  w.Put(FaxCodeBits(colour, uint8_t(run)), FaxCodeLength(colour, uint8_t(run)));
}

inline std::vector<uint8_t> EncodeFaxRows(const std::vector<std::vector<uint8_t>>& rows) {
  BitWriter w;
  for (const auto& row : rows) {
    int colour = 0;
    size_t x = 0;
    while (x < row.size()) {
      size_t end = x;
      while (end < row.size() && row[end] == colour) ++end;
      PutFaxRun(w, colour, uint32_t(end - x));
      x = end;
      colour ^= 1;
    }
    w.Align();
  }
  return w.Take();
}
