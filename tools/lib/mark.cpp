/*
 * Stamps finished PNGs as this tool's output and recognises the stamp later. MarkPng splices two
 * text chunks in behind the header chunk; ReadPngMark walks the chunks at the start of a file and
 * looks for the same keys. Escape and Unescape are a pair, as are Put32 and Get32, so a change to
 * one side must be matched in the other, or earlier output is no longer recognised.
 */
#include "lib/mark.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tools {
namespace {

constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
constexpr char kTool[] = "torvis-topng";
constexpr char kSourceKey[] = "Source file";

void Put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char(uint8_t(v >> shift));
}

uint32_t Get32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

std::string TextChunk(const std::string& key, const std::string& value) {
  std::string body = "tEXt" + key + '\0' + value;
  std::string chunk;
  // The length field leaves out the four type bytes, while the CRC below covers them. For
  // "Software" and "torvis-topng" the body is 4 + 8 + 1 + 12 = 25 bytes, so 21 is stored.
  Put32(chunk, uint32_t(body.size() - 4));
  chunk += body;
  Put32(chunk, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  return chunk;
}

// tEXt holds Latin-1; names may be any bytes.
std::string Escape(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    // The percent sign is escaped too, so each one in the result starts an escape: "50%.gif"
    // becomes "50%25.gif" and decodes back.
    if (c >= 0x20 && c < 0x7F && c != '%') {
      out += char(c);
    } else {
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02X", c);
      out += esc;
    }
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned v = 0;
    if (text[i] == '%' && i + 2 < text.size() && std::sscanf(text.c_str() + i + 1, "%2X", &v) == 1) {
      out += char(v);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

void MarkPng(std::string& png, const std::string& source) {
  // Signature, then the header chunk's length and type, its 13 data bytes and its CRC: insertion
  // is at offset 33. Shorter or unsigned data is left unchanged.
  constexpr size_t kAfterHeader = 8 + 8 + 13 + 4;
  if (png.size() < kAfterHeader || png.compare(0, 8, kSignature, 8) != 0) return;
  png.insert(kAfterHeader, TextChunk("Software", kTool) + TextChunk(kSourceKey, Escape(source)));
}

PngMark ReadPngMark(const std::string& host, std::string* source) {
  // The mark sits right after the header; a little more is read for PNGs
  // whose chunks were rearranged by another program (then no mark is found).
  unsigned char head[4096];
  std::FILE* f = std::fopen(host.c_str(), "rb");
  if (!f) return PngMark::None;
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (n < 8 || std::memcmp(head, kSignature, 8) != 0) return PngMark::None;
  bool tool = false;
  std::string from;
  for (size_t at = 8; at + 12 <= n;) {
    const uint32_t length = Get32(head + at);
    // The loop condition keeps this subtraction from wrapping. A chunk reaching past the bytes
    // read ends the search.
    if (length > n - at - 12) break;
    const char* type = reinterpret_cast<const char*>(head + at + 4);
    if (std::memcmp(type, "IDAT", 4) == 0) break;
    if (std::memcmp(type, "tEXt", 4) == 0) {
      const std::string body(reinterpret_cast<const char*>(head + at + 8), length);
      const size_t zero = body.find('\0');
      if (zero != std::string::npos) {
        const std::string key = body.substr(0, zero), value = body.substr(zero + 1);
        if (key == "Software" && value == kTool) tool = true;
        if (key == kSourceKey) from = Unescape(value);
      }
    }
    at += 12 + length;
  }
  // The tool name alone decides; `source` is written only for a marked file, and may then be
  // empty.
  if (!tool) return PngMark::None;
  if (source) *source = from;
  return PngMark::Ours;
}

}  // namespace tools
