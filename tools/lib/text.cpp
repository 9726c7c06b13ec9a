/*
 * Turns arbitrary bytes into text fit for output, either as part of one line or as a JSON string.
 * JsonString advances by whole UTF-8 sequences, and Utf8Length decides which bytes are copied and
 * which are escaped.
 */
#include "lib/text.h"

#include <cstdint>
#include <cstdio>

namespace tools {
namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t Utf8Length(const std::string& s, size_t i) {
  // Reading past the end gives 0, which is no continuation byte, so a sequence cut short by the
  // end counts as malformed.
  const auto b = [&](size_t k) { return k < s.size() ? uint8_t(s[k]) : 0; };
  const uint8_t c = b(i);
  const auto follow = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // C0 and C1 could only begin overlong forms; they fall through to the final 0, as stray
  // continuation bytes do.
  if (c >= 0xC2 && c <= 0xDF) return follow(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const uint8_t c1 = b(i + 1);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F)) return 0;  // overlong, surrogate
    return follow(i + 1) && follow(i + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const uint8_t c1 = b(i + 1);
    // Rejects overlong forms of code points below U+10000 and values above U+10FFFF.
    if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) return 0;
    return follow(i + 1) && follow(i + 2) && follow(i + 3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string LineSafe(const std::string& s, bool exact) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c == '\\' && exact) out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = uint8_t(s[i]);
    const size_t n = Utf8Length(s, i);
    char esc[8];
    if (n == 0) {
      std::snprintf(esc, sizeof esc, "\\udc%02x", c);
      out += esc;
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out.append(s, i, n);
    }
    i += n;
  }
  return out + "\"";
}

}  // namespace tools
