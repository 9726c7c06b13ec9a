// The video BIOS's text services and the drawing of text modes: what DOS's
// console output needs to land on the screen as it did on the card.
#include <algorithm>
#include <cstring>

#include "machine/bios/bios.h"
#include "machine/machine.h"
#include "machine/vga/font.h"
#include "machine/vga/vga_card.h"

namespace machine {
namespace {

constexpr int kTextRows = 25;
constexpr int kPages = 8;
constexpr uint8_t kCursorStart = 0x0D, kCursorEnd = 0x0E;  // the two lines above the cell's last

uint8_t Widen6(uint8_t v) { return uint8_t((v << 2) | (v >> 4)); }

}  // namespace

VgaCard::TextLayout VgaCard::Layout() const {
  if (mode_.bpp == 0) {
    const int columns = mode_.number <= 0x01 ? 40 : 80;
    // The VGA's text cells are nine dots wide; the EGA's eight.
    return {columns, kTextRows, ega_ ? 8 : 9, kGlyphHeight, columns * kTextRows * 2 <= 0x800 ? 0x800 : 0x1000};
  }
  const int cell = mode_.height <= 200 ? 8 : mode_.height == 350 ? 14 : 16;
  return {std::max(1, mode_.width / 8), std::max(1, mode_.height / cell), 8, cell, 0};
}

// In the 256-colour modes with 16-line character rows the BIOS draws what it
// is given, as the card's did; elsewhere in graphics only the cursor moves
// (the ROM holds no 8 x 8 or 8 x 14 set), and the next mode set wipes the
// screen anyway.
bool VgaCard::DrawsGlyphs() const { return mode_.bpp == 8 && Layout().cellHeight == kGlyphHeight; }

// A character cell of a 256-colour screen: the glyph's dots in `colour`, the
// rest in colour 0.
void VgaCard::DrawGlyph(uint8_t ch, int row, int col, uint8_t colour) {
  EnsureFont();
  const uint8_t* glyph = rom_.data() + kFontOffset + ch * kGlyphHeight;
  for (int y = 0; y < kGlyphHeight; ++y) {
    const uint32_t line = uint32_t(row * kGlyphHeight + y) * mode_.width + uint32_t(col * 8);
    for (int x = 0; x < 8; ++x) vram_[(line + uint32_t(x)) % vramBytes_] = (glyph[y] >> (7 - x)) & 1 ? colour : 0;
  }
}

void VgaCard::SetFont(const uint8_t* glyphs) {
  fontLoader_ = nullptr;
  std::memcpy(rom_.data() + kFontOffset, glyphs, 256 * kGlyphHeight);
}

void VgaCard::SetFontLoader(std::function<void(VgaCard&)> load) {
  fontLoader_ = std::move(load);
  // The ROM's two pages: the font fills the second, so the chip signatures a
  // detection reads in the first are there without it.
  static_assert(kFontOffset >= AddressSpace::kPageSize && kFontOffset + 256 * kGlyphHeight <= kRomBytes);
  const uint32_t first = 0xC0000 / AddressSpace::kPageSize;
  m_.memory().OnFirstRead(first, [this] { EnsureFont(); }, AddressSpace::kPageSize);
  m_.memory().OnFirstRead(first + 1, [this] { EnsureFont(); });
}

// Every mode set: the text geometry in the BIOS data area, every page's cursor
// home, the standard cursor shape and page 0 shown.
void VgaCard::ResetText() {
  if (mode_.bpp == 0) {
    const TextLayout t = Layout();
    mode_.width = uint16_t(t.columns * t.cellWidth);
    mode_.height = uint16_t(kTextRows * kGlyphHeight);
  }
  const TextLayout t = Layout();
  AddressSpace& mem = m_.memory();
  mem.Write16(Bios::kColumns, uint16_t(t.columns));
  mem.Write8(Bios::kLastRow, uint8_t(t.rows - 1));
  mem.Write8(Bios::kCharHeight, kGlyphHeight);
  mem.Write16(Bios::kPageBytes, uint16_t(t.pageBytes));
  mem.Write16(Bios::kPageOffset, 0);
  for (int p = 0; p < kPages; ++p) mem.Write16(Bios::kCursorPos + 2 * p, 0);
  mem.Write16(Bios::kCursorType, 0x0607);
  regs_[int(RegFile::kCrtc)][0x0A] = kCursorStart;
  regs_[int(RegFile::kCrtc)][0x0B] = kCursorEnd;
  regs_[int(RegFile::kCrtc)][0x0E] = regs_[int(RegFile::kCrtc)][0x0F] = 0;
}

uint8_t* VgaCard::Cell(uint8_t page, int row, int col) {
  const TextLayout t = Layout();
  return &text_[size_t(page % kPages) * t.pageBytes + size_t(row * t.columns + col) * 2];
}

void VgaCard::ShowCursor() {
  if (mode_.bpp != 0) return;
  AddressSpace& mem = m_.memory();
  const TextLayout t = Layout();
  const uint8_t page = mem.Read8(Bios::kActivePage) % kPages;
  const uint16_t pos = mem.Read16(Bios::kCursorPos + 2 * page);
  const uint32_t at = page * t.pageBytes / 2 + (pos >> 8) * t.columns + (pos & 0xFF);
  regs_[int(RegFile::kCrtc)][0x0E] = uint8_t(at >> 8);
  regs_[int(RegFile::kCrtc)][0x0F] = uint8_t(at);
}

void VgaCard::SelectPage(uint8_t page) {
  page %= kPages;
  AddressSpace& mem = m_.memory();
  mem.Write8(Bios::kActivePage, page);
  const uint32_t offset = page * uint32_t(Layout().pageBytes);
  mem.Write16(Bios::kPageOffset, uint16_t(offset));
  if (mode_.bpp != 0) return;
  regs_[int(RegFile::kCrtc)][0x0C] = uint8_t(offset / 2 >> 8);
  regs_[int(RegFile::kCrtc)][0x0D] = uint8_t(offset / 2);
  ShowCursor();
}

void VgaCard::Scroll(uint8_t page, int lines, uint8_t attr, int top, int left, int bottom, int right, bool down) {
  if (mode_.bpp != 0) return;  // graphics screens are not scrolled
  const TextLayout t = Layout();
  bottom = std::min(bottom, t.rows - 1);
  right = std::min(right, t.columns - 1);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  if (lines == 0 || lines > height) lines = height;
  const size_t width = size_t(right - left + 1) * 2;
  for (int i = 0; i < height - lines; ++i) {
    int to = down ? bottom - i : top + i;
    int from = down ? to - lines : to + lines;
    std::memmove(Cell(page, to, left), Cell(page, from, left), width);
  }
  for (int i = 0; i < lines; ++i) {
    uint8_t* cell = Cell(page, down ? top + i : bottom - i, left);
    for (size_t x = 0; x < width; x += 2) {
      cell[x] = ' ';
      cell[x + 1] = attr;
    }
  }
}

void VgaCard::Teletype(uint8_t ch, uint8_t page, uint8_t colour) {
  page %= kPages;
  AddressSpace& mem = m_.memory();
  const TextLayout t = Layout();
  const uint16_t pos = mem.Read16(Bios::kCursorPos + 2 * page);
  int row = std::min<int>(pos >> 8, t.rows - 1);
  int col = std::min<int>(pos & 0xFF, t.columns - 1);
  switch (ch) {
    case 0x07:  // the bell sounds; nothing is drawn and the cursor stays
      return;
    case 0x08:
      if (col > 0) --col;
      break;
    case 0x0A:
      ++row;
      break;
    case 0x0D:
      col = 0;
      break;
    default:
      if (mode_.bpp == 0) *Cell(page, row, col) = ch;
      else if (DrawsGlyphs()) DrawGlyph(ch, row, col, colour);
      if (++col == t.columns) {
        col = 0;
        ++row;
      }
      break;
  }
  if (row == t.rows) {
    row = t.rows - 1;
    // The new bottom line takes the attribute under the cursor.
    if (mode_.bpp == 0) {
      Scroll(page, 1, Cell(page, row, col)[1], 0, 0, t.rows - 1, t.columns - 1, false);
    } else if (DrawsGlyphs()) {
      const size_t rowBytes = size_t(mode_.width) * kGlyphHeight;
      const size_t screen = rowBytes * size_t(t.rows);
      if (screen <= vramBytes_) {
        std::memmove(vram_.data(), vram_.data() + rowBytes, screen - rowBytes);
        std::fill_n(vram_.data() + screen - rowBytes, rowBytes, 0);
      }
    }
  }
  mem.Write16(Bios::kCursorPos + 2 * page, uint16_t(row << 8 | col));
  if (page == mem.Read8(Bios::kActivePage) % kPages) ShowCursor();
}

bool VgaCard::TextBios(CpuRegs& r) {
  AddressSpace& mem = m_.memory();
  const TextLayout t = Layout();
  const uint8_t page = r.bh() % kPages;
  switch (r.ah()) {
    case 0x02:
      mem.Write16(Bios::kCursorPos + 2 * page, r.dx);
      if (page == mem.Read8(Bios::kActivePage) % kPages) ShowCursor();
      return true;
    case 0x03:
      r.dx = mem.Read16(Bios::kCursorPos + 2 * page);
      r.cx = mem.Read16(Bios::kCursorType);
      return true;
    case 0x05:
      SelectPage(r.al());
      return true;
    case 0x06:
    case 0x07:
      Scroll(mem.Read8(Bios::kActivePage) % kPages, r.al(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl(), r.ah() == 0x07);
      return true;
    case 0x08:
    case 0x09:
    case 0x0A: {
      const uint16_t pos = mem.Read16(Bios::kCursorPos + 2 * page);
      const int row = pos >> 8, col = pos & 0xFF;
      if (mode_.bpp != 0) {
        if (r.ah() == 0x08) r.ax = 0;
        // Both write the colour in BL; the count stays in the row.
        else if (DrawsGlyphs() && row < t.rows)
          for (int c = col; c < std::min<int>(t.columns, col + r.cx); ++c) DrawGlyph(r.al(), row, c, r.bl());
        return true;
      }
      if (row >= t.rows || col >= t.columns) return true;
      uint8_t* cell = Cell(page, row, col);
      if (r.ah() == 0x08) {
        r.setAl(cell[0]);
        r.setAh(cell[1]);
        return true;
      }
      // The count runs on into the next rows, up to the end of the page.
      const int room = (t.rows - row) * t.columns - col;
      for (int i = 0; i < std::min<int>(r.cx, room); ++i) {
        cell[2 * i] = r.al();
        if (r.ah() == 0x09) cell[2 * i + 1] = r.bl();
      }
      return true;
    }
    case 0x0E:
      Teletype(r.al(), r.bh(), r.bl());
      return true;
    case 0x11:
      if (r.al() == 0x30 && r.bh() == 0x06 && !ega_) {
        r.es = 0xC000;
        r.bp = kFontOffset;
        r.cx = kGlyphHeight;
        r.setDl(uint8_t(t.rows - 1));
      }
      return true;
    default:
      return false;
  }
}

std::string VgaCard::TextRow(int row) const {
  if (mode_.bpp != 0 || row < 0 || row >= kTextRows) return {};
  const TextLayout t = Layout();
  const auto& crtc = regs_[int(RegFile::kCrtc)];
  const size_t start = size_t(crtc[0x0C] << 8 | crtc[0x0D]) * 2;
  std::string s(size_t(t.columns), ' ');
  for (int col = 0; col < t.columns; ++col) s[size_t(col)] = char(text_[(start + size_t(row * t.columns + col) * 2) % text_.size()]);
  return s;
}

// Each cell in its background colour with the glyph's dots in the foreground
// colour; colours through the first sixteen DAC entries. Attribute bit 7 is
// blinking, shown steady. In nine-dot cells the line-drawing characters
// C0h-DFh repeat their eighth column, so their lines join.
void VgaCard::DrawText(Picture& p) const {
  const TextLayout t = Layout();
  const auto& crtc = regs_[int(RegFile::kCrtc)];
  const uint32_t startCell = uint32_t(crtc[0x0C] << 8 | crtc[0x0D]);
  const uint32_t cursorCell = uint32_t(crtc[0x0E] << 8 | crtc[0x0F]) - startCell;
  const int cursorTop = crtc[0x0A] & 0x1F, cursorBottom = std::min(crtc[0x0B] & 0x1F, kGlyphHeight - 1);
  const bool cursorOn = !(crtc[0x0A] & 0x20) && cursorTop <= cursorBottom;
  uint8_t colours[16][3];
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) colours[i][c] = Widen6(dac_[i][c]);
  EnsureFont();
  const uint8_t* font = rom_.data() + kFontOffset;
  for (int row = 0; row < t.rows; ++row)
    for (int col = 0; col < t.columns; ++col) {
      const uint32_t cellIndex = uint32_t(row * t.columns + col);
      const size_t at = (size_t(startCell + cellIndex) * 2) % text_.size();
      const uint8_t ch = text_[at], attr = text_[at + 1];
      const uint8_t* fg = colours[attr & 0x0F];
      const uint8_t* bg = colours[(attr >> 4) & 0x07];
      const bool lineDrawing = ch >= 0xC0 && ch <= 0xDF;
      for (int y = 0; y < kGlyphHeight; ++y) {
        unsigned dots = unsigned(font[ch * kGlyphHeight + y]) << 1;
        if (t.cellWidth == 9 && lineDrawing) dots |= (dots >> 1) & 1;
        if (cursorOn && cellIndex == cursorCell && y >= cursorTop && y <= cursorBottom) dots = 0x1FF;
        uint8_t* px = p.rgb.data() + (size_t(row * kGlyphHeight + y) * p.width + size_t(col * t.cellWidth)) * 3;
        for (int x = 0; x < t.cellWidth; ++x, px += 3) {
          const uint8_t* c = (dots >> (8 - x)) & 1 ? fg : bg;
          px[0] = c[0];
          px[1] = c[1];
          px[2] = c[2];
        }
      }
    }
}

}  // namespace machine
