#include "machine/vga/font.h"

#include <unistd.h>
#if TORVIS_HAVE_ZLIB
#include <zlib.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace machine {
namespace {

constexpr uint16_t kCp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640,
    0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193,
    0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 20h to 7Eh are ASCII, filled in by Cp437ToUnicode.
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
static_assert(sizeof(kCp437) / sizeof(kCp437[0]) == 256);

// The fonts tried, in order: Uni2 has most of the set; FullGreek adds the
// symbols below 20h, the half blocks and the house; Lat15 is the fallback
// when Uni2 is not installed.
constexpr const char* kFontFiles[] = {"Uni2-VGA16.psf.gz", "FullGreek-VGA16.psf.gz", "Lat15-VGA16.psf.gz"};

struct PsfFont {
  std::vector<uint8_t> glyphs;  // count * kGlyphHeight
  // Unicode -> glyph. A glyph's first character is the one it was drawn for;
  // the others it stands in for, often as an approximation (double box lines
  // by single ones, a triangle by an arrow).
  std::map<uint16_t, uint32_t> drawnFor, standsIn;
};

constexpr size_t kMostFontBytes = 1u << 20;

#if TORVIS_HAVE_ZLIB
// The font file's bytes, gzip-compressed or not. False on a read error;
// `opened` false when the file cannot be opened at all.
bool ReadFontBytes(const std::filesystem::path& path, std::vector<uint8_t>& bytes, bool& opened) {
  gzFile f = gzopen(path.c_str(), "rb");
  opened = f != nullptr;
  if (!f) return false;
  uint8_t chunk[16384];
  int n;
  while ((n = gzread(f, chunk, sizeof chunk)) > 0 && bytes.size() < kMostFontBytes)
    bytes.insert(bytes.end(), chunk, chunk + n);
  gzclose(f);
  return n >= 0;
}
#else
// Without zlib (the WebAssembly build) the fonts come unpacked, under their
// names without ".gz".
bool ReadFontBytes(std::filesystem::path path, std::vector<uint8_t>& bytes, bool& opened) {
  if (path.extension() == ".gz") path.replace_extension();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  opened = f != nullptr;
  if (!f) return false;
  uint8_t chunk[16384];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() < kMostFontBytes)
    bytes.insert(bytes.end(), chunk, chunk + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}
#endif

// A version 1 PC screen font with its Unicode table.
bool ReadPsf(const std::filesystem::path& path, PsfFont& font, std::string& error) {
  std::vector<uint8_t> bytes;
  bool opened = false;
  errno = 0;
  const bool read = ReadFontBytes(path, bytes, opened);
  if (!opened) {
    // The cause matters: out of descriptors is not a missing font.
    error = "cannot read " + path.string() + (errno ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
  }
  if (!read || bytes.size() < 4 || bytes[0] != 0x36 || bytes[1] != 0x04) {
    error = path.string() + " is not a PC screen font";
    return false;
  }
  const uint8_t mode = bytes[2];
  const uint32_t count = (mode & 0x01) ? 512 : 256;
  const size_t tableAt = 4 + size_t(count) * kGlyphHeight;
  if (bytes[3] != kGlyphHeight || !(mode & 0x06) || bytes.size() < tableAt) {
    error = path.string() + " is not an 8 x 16 font with a Unicode table";
    return false;
  }
  font.glyphs.assign(bytes.begin() + 4, bytes.begin() + long(tableAt));
  // Per glyph: its characters, then sequences each led by FFFEh, then FFFFh.
  uint32_t glyph = 0;
  bool first = true, inSequence = false;
  for (size_t at = tableAt; at + 1 < bytes.size() && glyph < count; at += 2) {
    uint16_t u = uint16_t(bytes[at] | bytes[at + 1] << 8);
    if (u == 0xFFFF) {
      ++glyph;
      first = true;
      inSequence = false;
    } else if (u == 0xFFFE) {
      inSequence = true;
    } else if (!inSequence) {
      (first ? font.drawnFor : font.standsIn).emplace(u, glyph);
      first = false;
    }
  }
  return true;
}

// Characters the fonts spell with a near twin only.
uint16_t Twin(uint16_t u) {
  switch (u) {
    case 0x25BA: return 0x25B6;  // black right-pointing pointer / triangle
    case 0x25C4: return 0x25C0;
    default: return 0;
  }
}

}  // namespace

uint16_t Cp437ToUnicode(uint8_t c) { return (c >= 0x20 && c < 0x7F) ? c : kCp437[c]; }

bool VgaFontReadable(const std::filesystem::path& dir, std::string& error) {
  for (const char* name : kFontFiles) {
    std::filesystem::path path = dir / name;
#if !TORVIS_HAVE_ZLIB
    if (path.extension() == ".gz") path.replace_extension();  // unpacked, as ReadFontBytes reads them
#endif
    if (::access(path.c_str(), R_OK) == 0) return true;
  }
  error = "TORVIS: no VGA font: cannot read " + (dir / kFontFiles[0]).string() +
          " (install the Debian package console-setup-linux)";
  return false;
}

bool LoadVgaFont(const std::filesystem::path& dir, VgaFont& font, std::string& error) {
  std::vector<PsfFont> fonts;
  std::string firstError;
  int firstErrno = 0;
  for (const char* name : kFontFiles) {
    PsfFont psf;
    std::string why;
    if (ReadPsf(dir / name, psf, why)) {
      fonts.push_back(std::move(psf));
    } else if (firstError.empty()) {
      firstError = why;
      firstErrno = errno;
    }
  }
  if (fonts.empty()) {
    // Only a font that is not there is the package's to mend.
    error = "TORVIS: no VGA font: " + firstError +
            (firstErrno == 0 || firstErrno == ENOENT ? " (install the Debian package console-setup-linux)" : "");
    return false;
  }
  font.fill(0);  // code 0, and a character no font has, stay blank
  for (int c = 1; c < 256; ++c) {
    const uint16_t u = Cp437ToUnicode(uint8_t(c));
    // A glyph drawn for the character in any font before a stand-in.
    const PsfFont* from = nullptr;
    uint32_t glyph = 0;
    for (bool exact : {true, false}) {
      for (const PsfFont& psf : fonts) {
        const auto& table = exact ? psf.drawnFor : psf.standsIn;
        auto it = table.find(u);
        if (it == table.end() && Twin(u)) it = table.find(Twin(u));
        if (it == table.end()) continue;
        from = &psf;
        glyph = it->second;
        break;
      }
      if (from) break;
    }
    if (from)
      std::copy_n(from->glyphs.begin() + long(glyph) * kGlyphHeight, kGlyphHeight,
                  font.begin() + long(c) * kGlyphHeight);
  }
  return true;
}

}  // namespace machine
