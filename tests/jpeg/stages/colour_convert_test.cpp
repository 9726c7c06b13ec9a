/*
 * Checks the conversion of a decoded MCU, held as luma blocks followed by one Cb and one Cr block,
 * into rows of pixels. The first tests pin down the building blocks: the chroma tables, which give
 * two colour terms for each ten-bit chroma index, and the clamp that turns a sum into a byte. The
 * next ones convert workspaces with known samples and read single pixels back, covering grey
 * levels, extremes and the way chroma spreads over each layout. The last ones hold the vector
 * forms against the scalar form or the tables, at the levels this processor can run.
 */
#include "jpeg/stages/colour_convert.h"

#include "jpeg/stages/mcu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using jpeg::ChromaTableCb;
using jpeg::ChromaTableCr;
using jpeg::ConvertShape;
using jpeg::McuWorkspace;

// Wraps a signed chroma value into the 1024-entry tables as ten-bit two's complement: -1 becomes
// 1023 and -512 becomes 512.
uint16_t Index(int s) { return uint16_t(s & 1023); }

// A Cb entry holds the blue term and then its green term, a Cr entry the green term and then the
// red one. Terms are in 1/128 of a level and one index step is a quarter level, so red grows by
// 1.402 * 32 = 44.864 a step. The 64 found at index 0 is half a level for rounding: index 1 gives
// 64 + 44.864, cut to 108.
TEST(ChromaTables, ExampleEntries) {
  EXPECT_EQ(ChromaTableCb[Index(1)].first, 120);
  EXPECT_EQ(ChromaTableCb[Index(1)].second, 53);
  EXPECT_EQ(ChromaTableCb[Index(-1)].first, 7);
  EXPECT_EQ(ChromaTableCb[Index(-1)].second, 74);
  EXPECT_EQ(ChromaTableCr[Index(1)].first, -22);
  EXPECT_EQ(ChromaTableCr[Index(1)].second, 108);
  EXPECT_EQ(ChromaTableCr[Index(-1)].first, 22);
  EXPECT_EQ(ChromaTableCr[Index(-1)].second, 19);
  EXPECT_EQ(ChromaTableCb[0].first, 64);
  EXPECT_EQ(ChromaTableCr[0].second, 64);
  // The 8.8 sample's top ten bits index the table.
  EXPECT_EQ(jpeg::ChromaIndex(int16_t(64)), 1);
  EXPECT_EQ(jpeg::ChromaIndex(int16_t(-64)), 1023);
}

TEST(ChromaTables, CorrectedRedTerms) {
  // At these eight indices 44.864 * s is a whole number, and the entry lies one nearer zero than
  // the exact sum: 125 gives 64 + 5608 = 5672 but the table holds 5671, and -125 gives -5544 but
  // the table holds -5543. A table filled by plain arithmetic would miss them.
  const int s[8] = {125, 250, 375, 500, -125, -250, -375, -500};
  const int red[8] = {5671, 11279, 16887, 22495, -5543, -11151, -16759, -22367};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ChromaTableCr[Index(s[i])].second, red[i]) << s[i];
  EXPECT_EQ(ChromaTableCr[Index(124)].second, 5627);  // 64 + 5563.136
}

// The result is the sum divided by 128 and limited to 0..255. Sums may exceed 32767, so the
// argument has to be wider than 16 bits: 61000 squeezed into a signed 16-bit value would turn
// negative and come out as 0, not 255.
TEST(Clamp, TellsOverflowDirectionsApart) {
  EXPECT_EQ(jpeg::ClampSample(-1), 0);
  EXPECT_EQ(jpeg::ClampSample(-30000), 0);
  EXPECT_EQ(jpeg::ClampSample(0), 0);
  EXPECT_EQ(jpeg::ClampSample(127), 0);
  EXPECT_EQ(jpeg::ClampSample(128), 1);
  EXPECT_EQ(jpeg::ClampSample(32767), 255);
  EXPECT_EQ(jpeg::ClampSample(32768), 255);
  EXPECT_EQ(jpeg::ClampSample(61000), 255);
}

// Fills the luma blocks with one value, Cb and Cr with theirs.
McuWorkspace Flat(int lumaBlocks, int16_t y, int16_t cb, int16_t cr) {
  McuWorkspace ws{};
  for (int b = 0; b < lumaBlocks; ++b)
    for (auto& v : ws.block[b].c) v = y;
  // The chroma blocks come straight after the luma blocks, so their place depends on the layout:
  // blocks 1 and 2 for 1x1, blocks 4 and 5 for 2x2.
  for (auto& v : ws.block[lumaBlocks].c) v = cb;
  for (auto& v : ws.block[lumaBlocks + 1].c) v = cr;
  return ws;
}

// Starts filled with 0xEE, so a byte the conversion never wrote can be recognised. The row
// pointers lead into this object's own bytes; a copy of an Image would keep pointing into the one
// it was copied from.
struct Image {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t*> rows;
  int stride;
  Image(int w, int h, int bpp) : bytes(size_t(w) * h * bpp, 0xEE), rows(h), stride(w * bpp) {
    for (int i = 0; i < h; ++i) rows[i] = bytes.data() + size_t(i) * stride;
  }
  const uint8_t* at(int x, int y, int bpp) const { return bytes.data() + size_t(y) * stride + x * bpp; }
};

TEST(ConvertMcu, MidGreyInEveryLayout) {
  struct Member {
    jpeg::ConvertMember m;
    int luma, w, h;
  } members[] = {{jpeg::CONVERT_1X1, 1, 8, 8},
                 {jpeg::CONVERT_2X1, 2, 16, 8},
                 {jpeg::CONVERT_2X2, 4, 16, 16},
                 {jpeg::CONVERT_4X1, 4, 32, 8},
                 {jpeg::CONVERT_4X1_STANDARD, 4, 32, 8}};
  for (const auto& m : members) {
    for (int bpp = 2; bpp <= 4; ++bpp) {
      // Samples are signed 8.8 values centred on mid-grey, so zero in all three components must
      // come out as level 128.
      McuWorkspace ws = Flat(m.luma, 0, 0, 0);
      Image img(m.w, m.h, bpp);
      ConvertShape shape{m.m, 1, 1, uint16_t(bpp)};
      jpeg::ConvertMcu(ws, shape, img.rows.data());
      for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
          const uint8_t* p = img.at(x, y, bpp);
          if (bpp == 2) {
            // Level 128 keeps its top five bits, 128 / 8 = 16, and 0x0421 has a one at the bottom
            // of each 5-bit field, which gives 0x4210, low byte first.
            ASSERT_EQ(p[0] | (p[1] << 8), 16 * 0x0421) << int(m.m);
          } else {  // blue, green, red
            ASSERT_EQ(p[0], 128);
            ASSERT_EQ(p[1], 128);
            ASSERT_EQ(p[2], 128);
            if (bpp == 4) { ASSERT_EQ(p[3], 0xEE) << "the fourth byte is not written"; }
          }
        }
    }
  }
  for (int bpp = 1; bpp <= 4; ++bpp) {
    McuWorkspace ws = Flat(1, 0, 0, 0);
    Image img(8, 8, bpp);
    jpeg::ConvertMcu(ws, ConvertShape{jpeg::CONVERT_GREY, 1, 1, uint16_t(bpp)}, img.rows.data());
    // With two bytes a pixel just the low byte, 0x10, is compared.
    EXPECT_EQ(img.at(3, 3, bpp)[0], bpp == 2 ? uint8_t(16 * 0x0421) : 128);
  }
}

TEST(ConvertMcu, ExtremeSumsClampTowardTheirSide) {
  // Y at +127.97 with Cr at its maximum: red beyond 16 bits, still 255.
  McuWorkspace ws = Flat(1, 32767, 0, 32767);
  Image img(8, 8, 3);
  jpeg::ConvertMcu(ws, ConvertShape{jpeg::CONVERT_1X1, 1, 1, 3}, img.rows.data());
  EXPECT_EQ(img.at(0, 0, 3)[2], 255);
  // Y at -128 with Cb at its minimum: blue 0.
  ws = Flat(1, -32768, -32768, 0);
  jpeg::ConvertMcu(ws, ConvertShape{jpeg::CONVERT_1X1, 1, 1, 3}, img.rows.data());
  EXPECT_EQ(img.at(0, 0, 3)[0], 0);
}

// Dark samples keep their level: black stays black and sample 10 stays 10.
TEST(ConvertMcu, SamplesBelowMidGreyConvertToTheirLevel) {
  for (int sample : {0, 10, 100, 127, 128, 200, 255}) {
    // Level to 8.8 sample: 10 becomes (10 - 128) * 256 = -30208, and 0 becomes -32768, the lowest
    // value the type holds.
    McuWorkspace ws = Flat(1, int16_t((sample - 128) * 256), 0, 0);
    Image img(8, 8, 3);
    jpeg::ConvertMcu(ws, ConvertShape{jpeg::CONVERT_1X1, 1, 1, 3}, img.rows.data());
    for (int c = 0; c < 3; ++c) EXPECT_EQ(img.at(5, 5, 3)[c], sample) << sample;
  }
}

// Marks each chroma sample with its own value and reads back which sample a
// pixel took: the blue byte grows with Cb.
int CbSampleAt(const Image& img, int x, int y) { return img.at(x, y, 3)[0]; }

McuWorkspace Numbered(int lumaBlocks) {
  McuWorkspace ws{};
  // Steps of one level around zero keep blue between about 71 and 183. Nothing is clamped there,
  // and neighbouring samples differ by about 1.77 levels, so each of the 64 gives its own blue
  // byte.
  for (int i = 0; i < 64; ++i) ws.block[lumaBlocks].c[i] = int16_t((i - 32) * 256);
  return ws;
}

TEST(ConvertMcu, ChromaReplicationFollowsTheLayout) {
  auto sample = [](const Image& img, int x, int y) { return CbSampleAt(img, x, y); };
  {
    McuWorkspace ws = Numbered(4);
    Image img(16, 16, 3);
    jpeg::ConvertMcu(ws, ConvertShape{jpeg::CONVERT_2X2, 2, 2, 3}, img.rows.data());
    Image ref(16, 16, 3);
    McuWorkspace one = Numbered(1);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(sample(img, 0, 2 * i), sample(img, 0, 2 * i + 1)) << "lines 2i and 2i+1 share a chroma row";
      EXPECT_EQ(sample(img, 2 * i, 4), sample(img, 2 * i + 1, 4));
    }
    EXPECT_NE(sample(img, 0, 0), sample(img, 0, 2));
    (void)one;
  }
  {
    // 4x1 of the system's own files: pixels 16..31 of line 0 take chroma row 4.
    McuWorkspace ws = Numbered(4);
    Image img(32, 8, 3);
    jpeg::ConvertMcu(ws, ConvertShape{jpeg::CONVERT_4X1, 4, 1, 3}, img.rows.data());
    // The 2x2 layout serves as the reference: the right half of a 4x1 line must equal the lower
    // half of the 2x2 picture. Pixel (16, 0) matches (0, 8), whose chroma row is 8 / 2 = 4.
    McuWorkspace ws2 = Numbered(4);
    Image same(16, 16, 3);
    jpeg::ConvertMcu(ws2, ConvertShape{jpeg::CONVERT_2X2, 2, 2, 3}, same.rows.data());
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        ASSERT_EQ(sample(img, x, y), sample(same, x, y));
        ASSERT_EQ(sample(img, 16 + x, y), sample(same, x, 8 + y)) << x << "," << y;
      }
  }
  {
    // 4x1 of other encoders: chroma sample (k, i) serves pixels 4k..4k+3 of line i.
    McuWorkspace ws = Numbered(4);
    Image img(32, 8, 3);
    jpeg::ConvertMcu(ws, ConvertShape{jpeg::CONVERT_4X1_STANDARD, 4, 1, 3}, img.rows.data());
    // In 1x1 each pixel has its own chroma sample, so this picture shows the samples themselves;
    // pixel 13 of a line must match column 13 / 4 = 3.
    McuWorkspace one = Numbered(1);
    Image ref(8, 8, 3);
    jpeg::ConvertMcu(one, ConvertShape{jpeg::CONVERT_1X1, 1, 1, 3}, ref.rows.data());
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 32; ++x) ASSERT_EQ(sample(img, x, y), sample(ref, x / 4, y)) << x << "," << y;
  }
}

TEST(ConvertMcu, GreyWithSeveralBlocksKeepsMcuOrder) {
  McuWorkspace ws{};
  // Blocks run left to right and then down, with levels 0, 40, 80 and 120, so a swapped pair shows
  // up in one of the four corners read below.
  for (int b = 0; b < 4; ++b)
    for (auto& v : ws.block[b].c) v = int16_t((b * 40 - 128) * 256);
  Image img(16, 16, 1);
  jpeg::ConvertMcu(ws, ConvertShape{jpeg::CONVERT_GREY, 2, 2, 1}, img.rows.data());
  EXPECT_EQ(img.at(0, 0, 1)[0], 0);
  EXPECT_EQ(img.at(8, 0, 1)[0], 40);
  EXPECT_EQ(img.at(0, 8, 1)[0], 80);
  EXPECT_EQ(img.at(15, 15, 1)[0], 120);
}

}  // namespace

namespace {

// The vector levels this processor runs, each checked against the scalar form.
std::vector<jpeg::VectorLevel> Levels() {
  std::vector<jpeg::VectorLevel> levels;
  // Relies on the levels being declared in rising order. On a processor with neither level the
  // list is empty, and the tests that loop over it compare nothing.
  for (auto l : {jpeg::VectorLevel::kSsse3, jpeg::VectorLevel::kAvx2})
    if (l <= jpeg::BestVectorLevel()) levels.push_back(l);
  return levels;
}

// Every chroma value takes the same terms on the vector paths as in the tables.
TEST(ConvertMcu, VectorPathCoversEveryChromaValue) {
  for (auto level : Levels())
    for (int start = 0; start < 1024; start += 64) {
      McuWorkspace ws{};
      for (int i = 0; i < 64; ++i) {
        // Sixteen rounds of 64 samples visit all 1024 indices, Cb upwards and Cr downwards: at
        // start 64, i = 3 gives indices 67 and 956. The low six bits of Cb vary as well, because
        // they must have no influence.
        ws.block[1].c[i] = int16_t(uint16_t((start + i) << 6) | uint16_t(i & 63));
        ws.block[2].c[i] = int16_t(uint16_t((1023 - start - i) << 6));
      }
      for (int16_t y : {int16_t(-32768), int16_t(-5000), int16_t(0), int16_t(7000), int16_t(32767)}) {
        for (auto& v : ws.block[0].c) v = y;
        ConvertShape shape{jpeg::CONVERT_1X1, 1, 1, 3};
        Image a(8, 8, 3), b(8, 8, 3);
        jpeg::ConvertMcuAt(level, ws, shape, a.rows.data());
        jpeg::ConvertMcuScalar(ws, shape, b.rows.data());
        ASSERT_TRUE(a.bytes == b.bytes) << start << " " << y << " at level " << int(level);
      }
    }
}

TEST(ConvertMcu, VectorAndScalarFormsAgreeByteForByte) {
  // The fixed seed makes a failing trial repeatable.
  std::mt19937 rng(8);
  const jpeg::ConvertMember members[] = {jpeg::CONVERT_GREY, jpeg::CONVERT_1X1, jpeg::CONVERT_2X1, jpeg::CONVERT_2X2,
                                         jpeg::CONVERT_4X1, jpeg::CONVERT_4X1_STANDARD};
  for (int trial = 0; trial < 300; ++trial) {
    McuWorkspace ws;
    for (auto& b : ws.block)
      for (auto& v : b.c) v = int16_t(trial % 3 == 0 ? int16_t(rng()) : int16_t(int(rng() % 20000) - 10000));
    for (auto m : members)
      for (int bpp = 1; bpp <= 4; ++bpp)
        for (auto level : Levels())
          // Grey MCUs of one to four blocks across and down.
          for (int across = 1; across <= (m == jpeg::CONVERT_GREY ? 4 : 1); ++across) {
            ConvertShape shape = jpeg::ChooseConvertShape(m == jpeg::CONVERT_GREY ? 1 : 3, 2, 2, uint16_t(bpp), false);
            shape.member = m;
            if (m == jpeg::CONVERT_GREY) {
              shape.lumaAcross = uint8_t(across);
              // Three blocks across are combined with two down, the other widths with one, which
              // gives grey MCUs of 1, 2, 6 and 4 blocks.
              shape.lumaDown = uint8_t(across == 3 ? 2 : 1);
            }
            // 32 x 16 holds the widest and the tallest shape tried. Smaller MCUs leave 0xEE around
            // them, so a byte written outside by just one of the forms counts as a difference.
            Image a(32, 16, bpp), b(32, 16, bpp);
            jpeg::ConvertMcuAt(level, ws, shape, a.rows.data());
            jpeg::ConvertMcuScalar(ws, shape, b.rows.data());
            ASSERT_TRUE(a.bytes == b.bytes)
                << int(m) << " at " << bpp << " bytes, level " << int(level) << ", trial " << trial;
          }
  }
}

}  // namespace

namespace {

// Every 16-bit sample takes each of its four terms exactly as the tables give
// them, at every level (the AVX2 form computes them without the tables).
TEST(ChromaTerms, EveryLevelMatchesTheTablesForEverySample) {
  for (auto level : Levels()) {
    for (int start = -32768; start < 32768; start += 16) {
      int16_t cb[16], cr[16];
      for (int i = 0; i < 16; ++i) {
        cb[i] = int16_t(start + i);
        // Equals the bitwise complement of the Cb sample, so -32768 is paired with 32767. Over the
        // whole loop Cr also takes all 65536 values, and the two inputs are never equal, which
        // would hide a mix-up between them.
        cr[i] = int16_t(-1 - (start + i));  // the other half of the range in the same call
      }
      jpeg::ChromaTerms cbTerms[16], crTerms[16];
      jpeg::ChromaTermsAt(level, cb, cr, cbTerms, crTerms);
      for (int i = 0; i < 16; ++i) {
        const auto& b = ChromaTableCb[jpeg::ChromaIndex(cb[i])];
        const auto& r = ChromaTableCr[jpeg::ChromaIndex(cr[i])];
        ASSERT_EQ(cbTerms[i].first, b.first) << "blue, sample " << cb[i] << ", level " << int(level);
        ASSERT_EQ(cbTerms[i].second, b.second) << "Cb green, sample " << cb[i] << ", level " << int(level);
        ASSERT_EQ(crTerms[i].first, r.first) << "Cr green, sample " << cr[i] << ", level " << int(level);
        ASSERT_EQ(crTerms[i].second, r.second) << "red, sample " << cr[i] << ", level " << int(level);
      }
    }
  }
}

}  // namespace
