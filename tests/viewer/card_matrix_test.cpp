// Every card at every memory size, with and without a high-colour DAC, shows
// a picture of each format and depth through the whole viewer: each screen
// holds the picture, fitted or squeezed as its mode should, at the bottom
// left, and nothing else but the background.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "machine/vga/vga_card.h"
#include "readers/gif_fixture.h"
#include "readers/tga_fixture.h"
#include "readers/tiff_codec.h"
#include "readers/tiff_fixture.h"
#include "support/corpus.h"
#include "support/png.h"
#include "support/screen_compare.h"
#include "support/test_machine.h"
#include "support/viewer_run.h"

namespace {

constexpr int kWidth = 400, kHeight = 300;

// Smooth colours, so that a picture drawn a pixel off still matches while
// wrong colours, a wrapped screen or an unscaled view do not.
std::array<uint8_t, 3> Smooth(int x, int y) {
  return {uint8_t(x * 255 / (kWidth - 1)), uint8_t(y * 255 / (kHeight - 1)),
          uint8_t(255 - (x + y) * 255 / (kWidth + kHeight - 2))};
}

// 256 colours in 16 x 16 blocks of the same ramp.
std::vector<uint8_t> BlockPalette() {
  std::vector<uint8_t> p(768);
  for (int i = 0; i < 256; ++i) {
    p[3 * i] = uint8_t((i >> 4) * 17);
    p[3 * i + 1] = uint8_t((i & 15) * 17);
    p[3 * i + 2] = uint8_t(255 - ((i >> 4) + (i & 15)) * 8);
  }
  return p;
}
uint8_t BlockIndex(int x, int y) { return uint8_t((x * 16 / kWidth) << 4 | (y * 16 / kHeight)); }

ReferencePicture Reference(bool mapped) {
  ReferencePicture r;
  r.width = kWidth;
  r.height = kHeight;
  const std::vector<uint8_t> palette = BlockPalette();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      if (mapped) {
        const uint8_t* c = &palette[3 * BlockIndex(x, y)];
        r.rgb.insert(r.rgb.end(), c, c + 3);
      } else {
        auto c = Smooth(x, y);
        r.rgb.insert(r.rgb.end(), c.begin(), c.end());
      }
    }
  return r;
}

void Put16(std::string& s, uint32_t v) { s += char(v), s += char(v >> 8); }
void Put32(std::string& s, uint32_t v) { Put16(s, v & 0xFFFF), Put16(s, v >> 16); }

std::string Bmp24() {
  const uint32_t rowBytes = (kWidth * 3 + 3) & ~3u;
  std::string s = "BM";
  Put32(s, 54 + rowBytes * kHeight);
  Put32(s, 0);
  Put32(s, 54);
  Put32(s, 40);
  Put32(s, kWidth);
  Put32(s, kHeight);
  Put16(s, 1);
  Put16(s, 24);
  for (int i = 0; i < 6; ++i) Put32(s, 0);
  for (int y = kHeight - 1; y >= 0; --y) {
    for (int x = 0; x < kWidth; ++x) {
      auto c = Smooth(x, y);
      s += char(c[2]), s += char(c[1]), s += char(c[0]);
    }
    s.append(rowBytes - kWidth * 3, '\0');
  }
  return s;
}

std::string Pcx8() {
  std::string s(128, '\0');
  s[0] = 10, s[1] = 5, s[2] = 1, s[3] = 8;
  auto word = [&](int at, uint16_t v) { s[at] = char(v), s[at + 1] = char(v >> 8); };
  word(8, kWidth - 1);
  word(10, kHeight - 1);
  s[65] = 1;
  word(66, kWidth);
  word(68, 1);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth;) {
      uint8_t v = BlockIndex(x, y);
      int run = 1;
      while (x + run < kWidth && run < 63 && BlockIndex(x + run, y) == v) ++run;
      if (run > 1 || v >= 0xC0) s += char(0xC0 | run);
      s += char(v);
      x += run;
    }
  s += char(12);
  const std::vector<uint8_t> palette = BlockPalette();
  s.append(palette.begin(), palette.end());
  return s;
}

std::string Gif8() {
  GifParts g;
  g.width = kWidth;
  g.height = kHeight;
  g.global = BlockPalette();
  std::vector<uint8_t> pixels;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) pixels.push_back(BlockIndex(x, y));
  g.data = LiteralStream(8, pixels);
  return g.Bytes();
}

std::string TiffLzw24() {
  std::vector<uint8_t> rgb;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      auto c = Smooth(x, y);
      rgb.insert(rgb.end(), c.begin(), c.end());
    }
  TiffFixture f = TiffFixture::Image(kWidth, kHeight, {8, 8, 8}, 2);
  f.Short(259, 5);  // LZW
  f.Short(278, kHeight);
  f.strips.push_back(Bytes(EncodeTiffLzw(rgb)));
  return f.Build();
}

struct Picture {
  std::string name;
  std::string bytes;  // made here, or empty for a corpus file
  std::string corpusFile;
  ReferencePicture reference;
  // Mean error per channel allowed: the DAC's 6 bits, 15-bit screens and
  // JPEG decoding stay near 2.5; 24-bit pictures reduced to 256 colours near 6.5.
  double limit = 4;
};

std::vector<Picture> Pictures() {
  std::vector<Picture> p;
  const std::vector<uint8_t> palette = BlockPalette();
  p.push_back({"MAPPED.TGA", MappedTga(kWidth, kHeight, palette.data(), BlockIndex), "", Reference(true)});
  p.push_back({"TRUE.TGA", TrueColourTga(kWidth, kHeight, Smooth), "", Reference(false), 8});
  p.push_back({"PICTURE.GIF", Gif8(), "", Reference(true)});
  p.push_back({"TRUE.BMP", Bmp24(), "", Reference(false), 8});
  p.push_back({"PICTURE.PCX", Pcx8(), "", Reference(true)});
  p.push_back({"LZW.TIF", TiffLzw24(), "", Reference(false), 8});
  for (const char* file : {"jpeg/pil-imageops_pad_h_0.jpg", "jpeg/gen-grey.jpg"}) {
    Picture j;
    j.name = std::string(file).substr(5);
    j.corpusFile = file;
    ReadCorpusReference(std::string("reference/") + file + ".png", j.reference);
    p.push_back(std::move(j));
  }
  return p;
}

void ExpectScreenShows(const machine::Picture& screen, const std::array<uint8_t, 3>& background,
                       const Picture& p, int w, int h, const std::string& what) {
  ScreenMatch m = MatchScreen(screen, p.reference, w, h, background);
  EXPECT_LT(m.meanError, p.limit) << what << ": mean error per channel";
  EXPECT_EQ(m.strays, 0) << what << ": pixels outside the picture";
}

struct Size {
  int width, height;
};

// The screen a card gives: its mode for the class asked for where the memory
// holds it, else its next smaller mode, else the VGA's 320 x 200.
struct CardScreens {
  const char* card;
  Size at256;                  // every class: 640 x 480 needs 300 KB
  Size normal, v800;           // 512 KB and up
  Size v1024at512, v1024at1024;
};

constexpr Size k320{320, 200}, k350{640, 350}, k400{640, 400}, k480{640, 480}, k600{800, 600}, k768{1024, 768};

constexpr CardScreens kScreens[] = {
    {"vga", k320, k320, k320, k320, k320},           {"seq6", k320, k320, k320, k320, k320},
    {"et3000", k350, k480, k600, k600, k600},        {"et4000", k320, k480, k600, k600, k768},
    {"ati", k400, k480, k600, k600, k768},           {"paradise", k320, k480, k600, k600, k600},
    {"video7", k320, k480, k600, k600, k600},        {"trident", k320, k480, k600, k600, k768},
    {"ahead-a", k320, k480, k600, k600, k600},       {"ahead-b", k320, k480, k600, k600, k768},
    {"ct", k320, k480, k600, k600, k600},            {"compaq", k320, k480, k480, k480, k480},
    {"everex", k320, k480, k600, k600, k768},        {"genoa", k350, k480, k600, k600, k600},
    {"ncr", k400, k480, k600, k600, k600},           {"oak", k320, k480, k600, k600, k600},
    {"xga", k320, k480, k480, k480, k768},           {"vesa", k400, k480, k600, k600, k768},
};

Size ScreenFor(const std::string& card, int vram, const std::string& option) {
  for (const CardScreens& c : kScreens) {
    if (card != c.card) continue;
    if (option == "/V320") return k320;
    if (vram == 256) return c.at256;
    if (option == "/V800") return c.v800;
    if (option == "/V1024") return vram == 512 ? c.v1024at512 : c.v1024at1024;
    return c.normal;
  }
  return {0, 0};
}

class CardMatrix : public ::testing::TestWithParam<const char*> {};

TEST_P(CardMatrix, EveryPictureFitsItsScreen) {
  const std::string card = GetParam();
  const std::vector<Picture> pictures = Pictures();
  for (int vram : {256, 512, 1024})
    for (const char* hicolor : {"no", "yes"}) {
      const std::string settings = "card=" + card + ",vram=" + std::to_string(vram) + ",hicolor=" + hicolor;
      TestMachine tm(settings);
      for (const Picture& p : pictures) {
        if (p.corpusFile.empty()) tm.WriteFile(p.name, p.bytes);
        else tm.WriteFile(p.name, CorpusBytes(p.corpusFile));
      }
      auto* vga = tm.m().FindDevice<machine::VgaCard>();
      for (const char* option : {"", "/V320", "/V800", "/V1024"})
        for (const Picture& p : pictures) {
          // The other classes with one picture drawn as it is read and one
          // shown from memory.
          if (*option && p.name != "MAPPED.TGA" && p.name != "TRUE.BMP") continue;
          SCOPED_TRACE(settings + " " + p.name + " " + option);
          // One run of the viewer per picture: each is the first of its run.
          machine::Picture screen;
          std::array<uint8_t, 3> background{};
          bool shown = false;
          tm.m().onWaitBegins = [&](uint16_t, const std::string&, bool) {
            shown = true;
            screen = tm.m().video->ScanOut();
            background = ScreenBackground(*vga);
          };
          std::vector<std::string> args = {p.name, "/T0"};
          if (*option) args.push_back(option);
          RunViewer(args);
          if (!shown) {
            ADD_FAILURE() << "not shown";
            continue;
          }
          const machine::Picture& s = screen;
          const Size want = ScreenFor(card, vram, option);
          EXPECT_EQ(s.width, want.width);
          EXPECT_EQ(s.height, want.height);
          // A picture larger than the screen is squeezed to it, its width
          // to whole 1/256 steps.
          int w = p.reference.width, h = p.reference.height;
          if (w > s.width || h > s.height) {
            w = s.width * 256 / p.reference.width * p.reference.width / 256;
            h = s.height;
          }
          ExpectScreenShows(screen, background, p, w, h, p.name);
        }
    }
}

// Every card but the EGA, which has no 256-colour mode to draw in.
INSTANTIATE_TEST_SUITE_P(Cards, CardMatrix,
                         ::testing::Values("vga", "et3000", "ati", "paradise", "video7", "trident", "et4000",
                                           "ahead-a", "ahead-b", "ct", "compaq", "everex", "genoa", "ncr", "oak",
                                           "xga", "vesa", "seq6"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
