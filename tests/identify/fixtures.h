#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/bytes.h"

// Little helpers that lay out the small files the identification tests need.
namespace fixtures {

using ::Bytes;

inline void Put16(std::string& s, size_t at, uint16_t v, bool big = false) {
  if (s.size() < at + 2) s.resize(at + 2, '\0');
  s[at + (big ? 1 : 0)] = char(v & 0xFF);
  s[at + (big ? 0 : 1)] = char(v >> 8);
}

inline void Put32(std::string& s, size_t at, uint32_t v, bool big = false) {
  if (s.size() < at + 4) s.resize(at + 4, '\0');
  for (int i = 0; i < 4; ++i) s[at + size_t(big ? 3 - i : i)] = char((v >> (8 * i)) & 0xFF);
}


struct TiffEntrySpec {
  TiffEntrySpec(uint16_t t, uint16_t ty, std::vector<uint32_t> v, std::optional<uint32_t> c = {},
                std::optional<uint32_t> f = {})
      : tag(t), type(ty), values(std::move(v)), count(c), field(f) {}
  uint16_t tag = 0, type = 3;
  std::vector<uint32_t> values;   // stored in the field when they fit, else after the directory
  std::optional<uint32_t> count;  // overrides values.size()
  std::optional<uint32_t> field;  // a raw 32-bit value field instead of the values
};

// A TIFF file: header, the directory at offset 8 (entries as given, in that
// order), then the values that do not fit their field, then `tail`.
inline std::string BuildTiff(char order, const std::vector<TiffEntrySpec>& entries, const std::string& tail = "") {
  const bool big = order == 'M';
  std::string f = order == 'M' ? "MM" : "II";
  Put16(f, 2, 42, big);
  Put32(f, 4, 8, big);
  Put16(f, 8, uint16_t(entries.size()), big);
  size_t extra = 8 + 2 + 12 * entries.size() + 4;
  f.resize(extra, '\0');
  std::string outside;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TiffEntrySpec& e = entries[i];
    const size_t at = 10 + 12 * i;
    const uint32_t count = e.count ? *e.count : uint32_t(e.values.size());
    const size_t size = e.type == 3 ? 2 : 4;
    Put16(f, at, e.tag, big);
    Put16(f, at + 2, e.type, big);
    Put32(f, at + 4, count, big);
    std::string data;
    for (size_t k = 0; k < e.values.size(); ++k) {
      if (size == 2) Put16(data, k * 2, uint16_t(e.values[k]), big);
      else Put32(data, k * 4, e.values[k], big);
    }
    if (e.field) {
      Put32(f, at + 8, *e.field, big);
    } else if (data.size() <= 4) {
      for (size_t k = 0; k < data.size(); ++k) f[at + 8 + k] = data[k];
    } else {
      Put32(f, at + 8, uint32_t(extra + outside.size()), big);
      outside += data;
    }
  }
  return f + outside + tail;
}

}  // namespace fixtures
