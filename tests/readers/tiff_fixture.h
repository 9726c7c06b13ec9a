#pragma once
// Small TIFF files made in the test: tags, strips and byte order chosen per case.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/bytes.h"

struct TiffFixture {
  char order = 'I';
  std::map<uint16_t, std::pair<uint16_t, std::vector<uint32_t>>> tags;  // tag: type, values (RATIONAL: pairs)
  std::vector<std::string> strips;
  uint16_t stripType = 4;                    // SHORT or LONG strip arrays
  bool writeByteCounts = true;
  std::optional<std::vector<uint32_t>> offsets, byteCounts;  // replace the computed arrays
  std::string gap;                           // bytes put after every strip
  uint16_t offsetsTag = 273, countsTag = 279;  // 324 and 325 for tiles

  TiffFixture& Tag(uint16_t tag, uint16_t type, std::vector<uint32_t> values) {
    tags[tag] = {type, std::move(values)};
    return *this;
  }
  TiffFixture& Short(uint16_t tag, uint32_t v) { return Tag(tag, 3, {v}); }

  // A basic image: width, height, bits per sample (count = samples), photometric.
  static TiffFixture Image(uint32_t width, uint32_t height, std::vector<uint32_t> bits, int photometric) {
    TiffFixture f;
    f.Tag(256, 4, {width}).Tag(257, 4, {height}).Tag(258, 3, bits);
    if (bits.size() > 1) f.Short(277, uint32_t(bits.size()));
    if (photometric >= 0) f.Short(262, uint32_t(photometric));
    return f;
  }

  std::string Build() const {
    std::string out;
    out += order;
    out += order;
    Put16(out, 42);
    Put32(out, 0);  // directory offset, patched below
    std::vector<uint32_t> offs, counts;
    for (const std::string& s : strips) {
      offs.push_back(uint32_t(out.size()));
      counts.push_back(uint32_t(s.size()));
      out += s;
      out += gap;
    }
    auto all = tags;
    if (!strips.empty() || offsets) all[offsetsTag] = {stripType, offsets ? *offsets : offs};
    if (writeByteCounts && (!strips.empty() || byteCounts))
      all[countsTag] = {stripType, byteCounts ? *byteCounts : counts};
    // Values that do not fit the 4-byte field go before the directory.
    std::map<uint16_t, uint32_t> valueOffsets;
    for (const auto& [tag, tv] : all) {
      const uint32_t bytes = uint32_t(tv.second.size()) * ValueBytes(tv.first);
      if (bytes <= 4) continue;
      if (out.size() % 2) out += '\0';
      valueOffsets[tag] = uint32_t(out.size());
      for (uint32_t v : tv.second) PutValue(out, tv.first, v);
    }
    if (out.size() % 2) out += '\0';
    const uint32_t dir = uint32_t(out.size());
    std::string d;
    Put16(d, uint32_t(all.size()));
    for (const auto& [tag, tv] : all) {
      Put16(d, tag);
      Put16(d, tv.first);
      // RATIONAL values are given as numerator, denominator pairs.
      Put32(d, uint32_t(tv.first == 5 ? tv.second.size() / 2 : tv.second.size()));
      std::string field;
      if (valueOffsets.count(tag)) {
        Put32(field, valueOffsets[tag]);
      } else {
        for (uint32_t v : tv.second) PutValue(field, tv.first, v);
        field.resize(4, '\0');
      }
      d += field;
    }
    Put32(d, 0);
    out += d;
    std::string patch;
    Put32(patch, dir);
    out.replace(4, 4, patch);
    return out;
  }

  // BYTE and UNDEFINED values take one byte, SHORT two, the rest four.
  static uint32_t ValueBytes(uint16_t type) { return type == 1 || type == 7 ? 1 : type == 3 ? 2 : 4; }
  void PutValue(std::string& s, uint16_t type, uint32_t v) const {
    if (ValueBytes(type) == 1) s += char(v);
    else if (ValueBytes(type) == 2) Put16(s, v);
    else Put32(s, v);
  }
  void Put16(std::string& s, uint32_t v) const {
    if (order == 'M') s += char(v >> 8), s += char(v);
    else s += char(v), s += char(v >> 8);
  }
  void Put32(std::string& s, uint32_t v) const {
    if (order == 'M') Put16(s, v >> 16), Put16(s, v & 0xFFFF);
    else Put16(s, v & 0xFFFF), Put16(s, v >> 16);
  }
};

