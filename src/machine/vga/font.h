#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace machine {

// The card's 8 x 16 character set in code page 437 order: 16 bytes a glyph,
// top row first, bit 7 the leftmost dot.
constexpr int kGlyphHeight = 16;
using VgaFont = std::array<uint8_t, 256 * kGlyphHeight>;

// Where Debian's console-setup-linux package puts its console fonts.
inline constexpr const char* kConsoleFontDir = "/usr/share/consolefonts";

// Builds the character set from the VGA console fonts in `dir`: each glyph is
// placed by the fonts' Unicode tables, the first font that has a character
// giving it. False with a one-line `error` when no font there can be read.
bool LoadVgaFont(const std::filesystem::path& dir, VgaFont& font, std::string& error);

// True when a font LoadVgaFont reads is there to be read; else false with
// LoadVgaFont's `error`. Reads no more than the fonts' names.
bool VgaFontReadable(const std::filesystem::path& dir, std::string& error);

// The Unicode character a code page 437 byte shows.
uint16_t Cp437ToUnicode(uint8_t c);

}  // namespace machine
