#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "machine/bios/bios.h"
#include "machine/machine.h"
#include "machine/vga/font.h"
#include "machine/vga/vga_card.h"
#include "support/test_machine.h"
#include "viewer/program.h"

namespace {

using machine::CpuRegs;
using machine::VgaCard;

struct Screen {
  explicit Screen(const std::string& settings = "card=vga")
      : tm(settings), m(tm.m()), vga(*m.FindDevice<VgaCard>()) {}
  CpuRegs Video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    CpuRegs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    m.Int86(0x10, r);
    return r;
  }
  std::string Row(int row) {  // without trailing blanks
    std::string s = vga.TextRow(row);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  uint8_t Attr(int row, int col) { return m.memory().Read8(0xB8000 + (row * 80 + col) * 2 + 1); }
  std::pair<int, int> Cursor() {
    CpuRegs r = Video(0x0300);
    return {r.dh(), r.dl()};
  }
  TestMachine tm;
  machine::Machine& m;
  VgaCard& vga;
};

TEST(TextConsole, OutputLandsOnTheScreenAndOnTheHostUnchanged) {
  Screen s;
  s.m.ConsoleWrite("Hello\nWorld");
  EXPECT_EQ(s.Row(0), "Hello");
  EXPECT_EQ(s.Row(1), "World");  // the run-time's line end returns to column 0
  EXPECT_EQ(s.Cursor(), std::make_pair(1, 5));
  s.m.ConsoleWrite("\b\bX\rY");
  EXPECT_EQ(s.Row(1), "YorXd");
  EXPECT_EQ(s.Cursor(), std::make_pair(1, 1));
  CpuRegs bell;
  bell.setAh(0x06);
  bell.setDl(7);
  s.m.Int86(0x21, bell);  // direct console output: the bell sounds, nothing is drawn
  EXPECT_EQ(s.Row(1), "YorXd");
  EXPECT_EQ(s.Cursor(), std::make_pair(1, 1));
  s.m.ConsoleWrite("\b\b\b");  // backspace stops at the left edge
  EXPECT_EQ(s.Cursor(), std::make_pair(1, 0));
  EXPECT_EQ(s.tm.transcript(), "Hello\nWorld\b\bX\rY\a\b\b\b");
  EXPECT_EQ(s.Attr(0, 0), 0x07);

  s.m.ConsoleWrite("\n" + std::string(85, '-'));  // a long line goes on in the next row
  EXPECT_EQ(s.Row(2), std::string(80, '-'));
  EXPECT_EQ(s.Row(3), "-----");
  EXPECT_EQ(s.Cursor(), std::make_pair(3, 5));
}

TEST(TextConsole, ScrollsAtTheBottomLineInTheAttributeUnderTheCursor) {
  Screen s;
  for (int i = 0; i < 30; ++i) s.m.ConsoleWrite("line " + std::to_string(i) + "\n");
  EXPECT_EQ(s.Row(0), "line 6");
  EXPECT_EQ(s.Row(23), "line 29");
  EXPECT_EQ(s.Row(24), "");
  EXPECT_EQ(s.Cursor(), std::make_pair(24, 0));
  s.Video(0x0920, 0x001E, 1);  // a blank in yellow on blue under the cursor
  s.m.ConsoleWrite("\n");
  EXPECT_EQ(s.Row(22), "line 29");
  EXPECT_EQ(s.Attr(24, 0), 0x1E);
  EXPECT_EQ(s.Attr(24, 79), 0x1E);
  EXPECT_EQ(s.Attr(23, 0), 0x1E);  // the cell moved up with its attribute
  EXPECT_EQ(s.Attr(23, 1), 0x07);
}

TEST(TextBios, CursorWriteAndReadServices) {
  Screen s;
  s.Video(0x0200, 0, 0, 0x0A4E);  // row 10, column 78
  s.Video(0x0941, 0x0071, 5);     // five A, black on grey, into the next row
  EXPECT_EQ(s.Row(10).substr(78), "AA");
  EXPECT_EQ(s.Row(11), "AAA");
  EXPECT_EQ(s.Attr(11, 2), 0x71);
  EXPECT_EQ(s.Cursor(), std::make_pair(10, 78));  // 09h leaves the cursor
  s.Video(0x0A42, 0x001F, 1);                     // 0Ah keeps the attribute
  CpuRegs r = s.Video(0x0800);
  EXPECT_EQ(r.al(), 'B');
  EXPECT_EQ(r.ah(), 0x71);
  s.Video(0x0200, 0, 0, 0x1800);          // the last row
  s.Video(0x0958, 0x0007, 60000);         // a count past the page stops at its end
  EXPECT_EQ(s.Row(24), std::string(80, 'X'));
  EXPECT_EQ(s.m.memory().Read8(0xB8000 + 4000), ' ');  // page 1 untouched
  s.Video(0x0200, 0x0300, 0, 0x0102);     // page 3's cursor
  EXPECT_EQ(s.Video(0x0300, 0x0300).dx, 0x0102);
  EXPECT_EQ(s.Cursor(), std::make_pair(24, 0));
}

TEST(TextBios, ScrollWindowUpAndDown) {
  Screen s;
  for (int row = 0; row < 25; ++row) {
    s.Video(0x0200, 0, 0, uint16_t(row << 8));
    s.Video(uint16_t(0x0900 | ('a' + row)), 0x0007, 80);
  }
  s.Video(0x0601, 0x7000, 0x020A, 0x0413);  // rows 2-4, columns 10-19, one line up
  EXPECT_EQ(s.Row(2), std::string(10, 'c') + std::string(10, 'd') + std::string(60, 'c'));
  EXPECT_EQ(s.Row(4).substr(9, 12), "e" + std::string(10, ' ') + "e");
  EXPECT_EQ(s.Attr(4, 10), 0x70);
  EXPECT_EQ(s.Attr(3, 10), 0x07);
  s.Video(0x0702, 0x1F00, 0x0000, 0x184F);  // the whole screen two lines down
  EXPECT_EQ(s.Row(0), "");
  EXPECT_EQ(s.Attr(1, 40), 0x1F);
  EXPECT_EQ(s.Row(2), std::string(80, 'a'));
  EXPECT_EQ(s.Row(24), std::string(80, 'w'));
  s.Video(0x0600, 0x0700, 0x0000, 0xFFFF);  // AL 0 clears; the corner is clipped to the screen
  for (int row = 0; row < 25; ++row) EXPECT_EQ(s.Row(row), "") << row;
}

TEST(TextBios, ModeSetClearsTheScreenAndHomesTheCursor) {
  Screen s;
  s.m.ConsoleWrite("some text\nmore");
  s.Video(0x0003);
  EXPECT_EQ(s.Row(0), "");
  EXPECT_EQ(s.Row(1), "");
  EXPECT_EQ(s.Cursor(), std::make_pair(0, 0));
  EXPECT_EQ(s.Video(0x0F00).ah(), 80);
  s.m.ConsoleWrite("kept");
  s.Video(0x0083);  // bit 7: the memory stays
  EXPECT_EQ(s.Row(0), "kept");
  s.Video(0x0001);
  EXPECT_EQ(s.Video(0x0F00).ah(), 40);
  EXPECT_EQ(s.m.video->ScanOut().width, 360);
  s.m.ConsoleWrite(std::string(45, 'x'));  // 40 columns wrap sooner
  EXPECT_EQ(s.Cursor(), std::make_pair(1, 5));
  // Text written in a graphics mode moves the cursor and draws nothing.
  s.Video(0x0013);
  s.m.ConsoleWrite("ERROR\n");
  EXPECT_EQ(s.Cursor(), std::make_pair(1, 0));
  EXPECT_FALSE(s.m.video->InTextMode());
  s.Video(0x0003);
  EXPECT_TRUE(s.m.video->InTextMode());
  EXPECT_EQ(s.Row(0), "");
}

// The ROM's character set, as INT 10h AX=1130h points at it.
const uint8_t* RomFont(Screen& s) {
  CpuRegs r = s.Video(0x1130, 0x0600);
  EXPECT_EQ(r.cx, 16);
  EXPECT_EQ(r.dl(), 24);
  return s.m.memory().Pointer(r.es, r.bp);
}

// The font is made when something looks at it: a detection reading the
// chip's signatures in the ROM's first page does not make it; a byte of the
// font, a pointer whose reach takes it in, or a glyph drawn does, once.
TEST(TextBios, TheFontIsMadeOnlyWhenLookedAt) {
  Screen s("card=et4000");
  struct Look {
    const char* what;
    std::function<void(Screen&)> look;
    int made;
  };
  const Look looks[] = {
      {"signatures", [](Screen& s) { EXPECT_EQ(s.m.memory().Read8(0xC0000 + 0x200), uint8_t('T')); }, 0},
      {"a byte of the font", [](Screen& s) { s.m.memory().Read8(0xC0000 + VgaCard::kFontOffset + 65 * 16); }, 1},
      {"a pointer at the ROM's start", [](Screen& s) { s.m.memory().Pointer(0xC000, 0); }, 1},
      {"the font's address", [](Screen& s) { RomFont(s); }, 1},
  };
  for (const Look& l : looks) {
    int made = 0;
    s.vga.SetFontLoader([&made](VgaCard& card) {
      ++made;
      std::vector<uint8_t> glyphs(256 * 16, 0x5A);
      card.SetFont(glyphs.data());
    });
    l.look(s);
    l.look(s);
    EXPECT_EQ(made, l.made) << l.what;
  }
}

// In a 256-colour mode the teletype draws each glyph in colour 7 on colour 0
// and scrolls the picture up by a character row at the bottom.
TEST(TextBios, TeletypeDrawsIntoA256ColourScreen) {
  Screen s("card=et4000");
  const uint8_t* font = RomFont(s);
  s.Video(0x002E);  // 640 x 480, 30 rows of 16 lines
  std::fill_n(s.vga.vram(), 640 * 480, 0x33);
  s.m.ConsoleWrite("A\n");
  EXPECT_EQ(s.Cursor(), std::make_pair(1, 0));
  auto cellMatches = [&](uint8_t ch, int row, int col, uint8_t colour) {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 8; ++x) {
        uint8_t want = (font[ch * 16 + y] >> (7 - x)) & 1 ? colour : 0;
        if (s.vga.vram()[(row * 16 + y) * 640 + col * 8 + x] != want) return false;
      }
    return true;
  };
  EXPECT_TRUE(cellMatches('A', 0, 0, 7));
  EXPECT_EQ(s.vga.vram()[8], 0x33);  // the next cell keeps the picture
  s.Video(0x0942, 0x000C, 3);         // 09h: three B in colour 12
  EXPECT_TRUE(cellMatches('B', 1, 2, 12));
  EXPECT_EQ(s.vga.vram()[16 * 640 + 3 * 8], 0x33);
  for (int i = 0; i < 29; ++i) s.m.ConsoleWrite("\n");
  EXPECT_EQ(s.Cursor(), std::make_pair(29, 0));
  EXPECT_TRUE(cellMatches('B', 0, 2, 12));  // one row up
  EXPECT_EQ(s.vga.vram()[479 * 640], 0);    // the new bottom row in colour 0
}

TEST(VgaFont, CodePage437FromTheConsoleFonts) {
  Screen s;
  const uint8_t* font = RomFont(s);
  auto glyph = [&](uint8_t c) { return std::vector<uint8_t>(font + c * 16, font + c * 16 + 16); };
  EXPECT_EQ(glyph(0xDB), std::vector<uint8_t>(16, 0xFF));  // full block
  EXPECT_EQ(glyph(0x20), std::vector<uint8_t>(16, 0x00));
  EXPECT_EQ(glyph(0x00), std::vector<uint8_t>(16, 0x00));
  for (uint8_t c : {uint8_t(0xDD), uint8_t(0xDE)})  // left and right half blocks
    for (uint8_t row : glyph(c)) EXPECT_EQ(row, c == 0xDD ? 0xF0 : 0x0F) << int(c);
  // Every visible character has dots, and no two share a glyph: a font's
  // stand-ins (single box lines for double ones) are not taken while another
  // font has the character itself.
  for (int c = 1; c < 256; ++c) {
    if (c == 0x20 || c == 0xFF) continue;
    auto g = glyph(uint8_t(c));
    EXPECT_NE(g, std::vector<uint8_t>(16, 0)) << std::hex << c;
    for (int d = 1; d < c; ++d) {
      if (d != 0x20 && d != 0xFF) {
        EXPECT_NE(g, glyph(uint8_t(d))) << std::hex << c << " " << d;
      }
    }
  }
}

TEST(VgaScanOut, TextCellsShowTheGlyphsInTheirColours) {
  Screen s;
  const uint8_t* font = RomFont(s);
  machine::Picture p = s.m.video->ScanOut();
  ASSERT_EQ(p.width, 720);
  ASSERT_EQ(p.height, 400);
  struct Cell {
    int row, col;
    uint8_t ch, attr;
  } cells[] = {{0, 0, 'A', 0x1E}, {3, 7, 0xC4, 0x4F}, {3, 8, 0xB3, 0x4F}, {24, 79, 0xDA, 0x8A}};
  for (const Cell& c : cells) {
    uint32_t at = 0xB8000 + (c.row * 80 + c.col) * 2;
    s.m.memory().Write8(at, c.ch);
    s.m.memory().Write8(at + 1, c.attr);
  }
  s.Video(0x0200, 0, 0, 0x0A05);  // the cursor at row 10, column 5
  p = s.m.video->ScanOut();
  auto colour = [](int index) {
    static const uint8_t kRgb[16][3] = {{0, 0, 0},       {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                                        {170, 0, 0},     {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                                        {85, 85, 85},    {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                                        {255, 85, 85},   {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
    return std::vector<uint8_t>(kRgb[index], kRgb[index] + 3);
  };
  auto pixel = [&](int x, int y) {
    const uint8_t* px = &p.rgb[(size_t(y) * 720 + x) * 3];
    return std::vector<uint8_t>(px, px + 3);
  };
  for (const Cell& c : cells) {
    const bool lines = c.ch >= 0xC0 && c.ch <= 0xDF;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 9; ++x) {
        const uint8_t dots = font[c.ch * 16 + y];
        const bool ink = x < 8 ? (dots >> (7 - x)) & 1 : lines && (dots & 1);
        // Bit 7 of the attribute blinks: the background has eight colours.
        EXPECT_EQ(pixel(c.col * 9 + x, c.row * 16 + y), colour(ink ? c.attr & 15 : (c.attr >> 4) & 7))
            << int(c.ch) << " at " << x << "," << y;
      }
  }
  // The cursor: the cell's two lines above its last in the foreground colour.
  for (int y = 0; y < 16; ++y)
    EXPECT_EQ(pixel(5 * 9 + 4, 10 * 16 + y), colour(y == 13 || y == 14 ? 7 : 0)) << y;
  s.Video(0x0200, 0, 0, 0x1900);  // moved off the screen: hidden
  p = s.m.video->ScanOut();
  EXPECT_EQ(pixel(5 * 9 + 4, 10 * 16 + 13), colour(0));
}

TEST(VgaScanOut, PagesAndTheEgaCell) {
  Screen s;
  s.Video(0x0501);  // page 1 shown
  s.Video(0x0E50, 0x0100);
  EXPECT_EQ(s.Row(0), "P");
  EXPECT_EQ(s.m.memory().Read8(0xB8000 + 0x1000), 'P');
  s.Video(0x0500);
  EXPECT_EQ(s.Row(0), "");

  Screen ega("card=ega");
  machine::Picture p = ega.m.video->ScanOut();
  EXPECT_EQ(p.width, 640);  // eight-dot cells
  EXPECT_EQ(p.height, 400);
  EXPECT_EQ(ega.Video(0x0F00).ah(), 80);
}

// A version 1 screen font of 256 glyphs, glyph g filled with the byte g, and
// a Unicode table giving each glyph the characters listed for it.
std::string Psf(const std::vector<std::pair<int, std::vector<uint16_t>>>& table) {
  std::string f = {'\x36', '\x04', '\x02', '\x10'};
  for (int g = 0; g < 256; ++g) f += std::string(16, char(g));
  for (int g = 0; g < 256; ++g) {
    for (auto& [glyph, chars] : table)
      if (glyph == g)
        for (uint16_t u : chars) f += {char(u & 0xFF), char(u >> 8)};
    f += {'\xFF', '\xFF'};
  }
  return f;
}

TEST(VgaFont, PlacedByTheUnicodeTablesFirstFontFirst) {
  TestMachine tm;
  // 'A' in glyph 9; glyph 10 holds a sequence that does not count for U+00C7;
  // the smiley and the right pointer (by its twin) only in the second font;
  // 'D' a stand-in in the first font, drawn for in the second.
  tm.WriteFile("Uni2-VGA16.psf.gz",
               Psf({{9, {'A'}}, {10, {0xFFFE, 'C', 0x0327}}, {11, {'B', 0x00C7, 'D'}}, {12, {'E', 'F'}}}));
  tm.WriteFile("FullGreek-VGA16.psf.gz", Psf({{3, {'A', 0x263A}}, {4, {0x25B6}}, {5, {'D'}}}));
  tm.WriteFile("Lat15-VGA16.psf.gz", "not a font");
  machine::VgaFont font;
  std::string error;
  ASSERT_TRUE(machine::LoadVgaFont(tm.dir(), font, error)) << error;
  auto first = [&](int c) { return font[size_t(c) * 16]; };
  EXPECT_EQ(first('A'), 9);
  EXPECT_EQ(first('B'), 11);
  EXPECT_EQ(first(0x80), 11);  // U+00C7
  EXPECT_EQ(first(0x01), 3);
  EXPECT_EQ(first(0x10), 4);
  EXPECT_EQ(first('D'), 5);
  EXPECT_EQ(first('F'), 12);  // a stand-in where no font has better
  EXPECT_EQ(first('Z'), 0);  // in no font: blank

  std::filesystem::remove(tm.dir() / "Uni2-VGA16.psf.gz");
  std::filesystem::remove(tm.dir() / "FullGreek-VGA16.psf.gz");
  EXPECT_FALSE(machine::LoadVgaFont(tm.dir(), font, error));
  EXPECT_NE(error.find("Uni2-VGA16.psf.gz"), std::string::npos) << error;
  EXPECT_NE(error.find("console-setup-linux"), std::string::npos) << error;
}

// A run over a file the viewer does not recognise leaves its messages on the
// text screen, line by line as they went to the host.
TEST(TextConsole, ViewerMessagesStandOnTheScreen) {
  Screen s;
  s.tm.WriteFile("JUNK.DAT", "not an image");
  std::vector<std::string> args = {"TORVIS", "JUNK.DAT"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  Program program;
  EXPECT_EQ(ViewerMain(program, int(argv.size()), argv.data()), 18);
  std::string fromScreen;
  for (int row = 0; row < 25; ++row) fromScreen += s.Row(row) + "\n";
  std::string host = s.tm.transcript();
  ASSERT_EQ(host.back(), '\a');
  host.pop_back();
  EXPECT_EQ(fromScreen.substr(0, host.size()), host);
  EXPECT_NE(host.find("ERROR -9 VIEWING IMAGE FILE JUNK.DAT\n"), std::string::npos);
}

}  // namespace
