/*
 * Checks quantiser scaling, the standard table sets and the reading of VORN headers, from small
 * worked cases up to corpus files. Hand-made headers go from Header through Take, which writes
 * them to a file, reads them back and keeps the decoder state, parameters and flags that
 * TakeVornHeader derives. Corpus headers go through CorpusSetUp and are held against the manifest.
 * The scaling tests come first because the baseline comparison relies on quality 50 giving the
 * standard tables unscaled.
 */
#include "jpeg/vorn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "jpeg/markers.h"
#include "jpeg/stream.h"
#include "jpeg/stream_support.h"
#include "platform/files.h"
#include "support/corpus.h"
#include "support/test_machine.h"

using namespace jpegtest;

namespace {

// Returns the first n scaled entries in zigzag order. The check is an EXPECT because gtest's
// ASSERT macros only work in functions returning void.
std::vector<int> Scaled(const uint8_t* base, uint16_t quality, int n = 64) {
  uint8_t out[64];
  EXPECT_EQ(jpeg::ScaleQuantTable(base, quality, out), 0);
  return std::vector<int>(out, out + n);
}

TEST(ScaleQuantTable, QualityScalesTheZigzagTable) {
  // Each entry is base x quality / 50, rounded down: 16 x 25 / 50 = 8, and 11 x 25 / 50 = 5.5
  // gives 5.
  EXPECT_EQ(Scaled(jpeg::kStdLuminanceQuant, 25, 10), (std::vector<int>{8, 5, 6, 7, 6, 5, 8, 7, 6, 7}));
  EXPECT_EQ(Scaled(jpeg::kStdLuminanceQuant, 100, 10), (std::vector<int>{32, 22, 24, 28, 24, 20, 32, 28, 26, 28}));
  EXPECT_EQ(Scaled(jpeg::kStdLuminanceQuant, 1), std::vector<int>(64, 2));  // 16 x 1 / 50 = 0, raised to 2
  std::vector<int> q255 = Scaled(jpeg::kStdChrominanceQuant, 255);
  // The base table is in natural order and the output in zigzag order, so k must be mapped before
  // the two are compared. From a base of 50 up, 50 x 255 / 50 already reaches 255, and 99 would
  // give 504, so larger results are capped to fit a byte.
  for (int k = 0; k < 64; ++k)
    if (jpeg::kStdChrominanceQuant[jpeg::kZigzagToNatural[k]] >= 50) {
      EXPECT_EQ(q255[k], 255) << k;
    }
  EXPECT_EQ(q255[0], 17 * 255 / 50);
  // Quality 50 gives the standard table itself, in zigzag order.
  std::vector<int> q50 = Scaled(jpeg::kStdLuminanceQuant, 50);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(q50[k], jpeg::kStdLuminanceQuant[jpeg::kZigzagToNatural[k]]);
  uint8_t out[64];
  EXPECT_EQ(jpeg::ScaleQuantTable(jpeg::kStdLuminanceQuant, 0, out), STATUS_BAD_QUALITY);
  EXPECT_EQ(jpeg::ScaleQuantTable(jpeg::kStdLuminanceQuant, 256, out), STATUS_BAD_QUALITY);
}

TEST(StandardTables, SetsPerColourMode) {
  // Slots are per component: mode 0 fills three and leaves the fourth null, mode 1 has one, and in
  // mode 3 even the first quantiser is null.
  const jpeg::TablePointers *q = nullptr, *dc = nullptr, *ac = nullptr;
  ASSERT_EQ(jpeg::SelectStandardTables(0, q, dc, ac), 0);
  EXPECT_EQ((*q)[0], jpeg::kStdLuminanceQuant);
  EXPECT_EQ((*q)[2], jpeg::kStdChrominanceQuant);
  EXPECT_EQ((*dc)[1], jpeg::kStdChrominanceDc);
  EXPECT_EQ((*ac)[3], nullptr);
  ASSERT_EQ(jpeg::SelectStandardTables(1, q, dc, ac), 0);
  EXPECT_EQ((*ac)[0], jpeg::kStdLuminanceAc);
  EXPECT_EQ((*ac)[1], nullptr);
  ASSERT_EQ(jpeg::SelectStandardTables(3, q, dc, ac), 0);
  EXPECT_EQ((*q)[0], nullptr);
  EXPECT_EQ(jpeg::SelectStandardTables(4, q, dc, ac), STATUS_BAD_COLOUR_MODE);
}

// A baseline file written at quality 50 carries exactly the standard tables.
TEST(StandardTables, EqualWhatABaselineEncoderWritesAtQuality50) {
  TestMachine machine;
  std::string bytes;
  ASSERT_TRUE(ReadCorpusFile("jpeg/gen-q50-baseline.jpg", bytes));
  MemoryStream m(bytes);
  jpeg::DecoderState st;
  st.work.streamReadProc = m.Proc();
  // The parser writes through these pointers, so they must be aimed at the state's own stores
  // before ParseMarkers runs; the comparisons below read those stores.
  for (int i = 0; i < 4; ++i) st.work.quantTables[i] = st.quantStore[i];
  for (int i = 0; i < 2; ++i) st.work.dcTables[i] = st.dcStore[i], st.work.acTables[i] = st.acStore[i];
  ASSERT_EQ(jpeg::ParseMarkers(st), 0);
  uint8_t lum[64], chrom[64];
  jpeg::ScaleQuantTable(jpeg::kStdLuminanceQuant, 50, lum);
  jpeg::ScaleQuantTable(jpeg::kStdChrominanceQuant, 50, chrom);
  EXPECT_EQ(std::memcmp(st.quantStore[0], lum, 64), 0);
  EXPECT_EQ(std::memcmp(st.quantStore[1], chrom, 64), 0);
  EXPECT_EQ(std::memcmp(st.dcStore[0], jpeg::kStdLuminanceDc, jpeg::kDcTableBytes), 0);
  EXPECT_EQ(std::memcmp(st.dcStore[1], jpeg::kStdChrominanceDc, jpeg::kDcTableBytes), 0);
  EXPECT_EQ(std::memcmp(st.acStore[0], jpeg::kStdLuminanceAc, jpeg::kAcTableBytes), 0);
  EXPECT_EQ(std::memcmp(st.acStore[1], jpeg::kStdChrominanceAc, jpeg::kAcTableBytes), 0);
}

// Header bytes after the magic, little-endian, for hand-made cases.
std::string Header(uint8_t paletteFlag, uint8_t flags, uint8_t descriptor, uint16_t quality) {
  // The result is 24 bytes long, with the width at offset 16 and the quality in the last two.
  // Literals holding zero bytes are given an explicit length, or they would end at the first zero.
  std::string h = "VORN";
  h += char(0), h += char(paletteFlag), h += char(flags);
  h += std::string(5, '\0');           // colour map fields
  h += std::string("\x0A\0\x14\0", 4);  // origin 10, 20
  h += std::string("\x40\0\x30\0", 4);  // 64 x 48
  h += char(24), h += char(descriptor);
  h += char(quality & 0xFF), h += char(quality >> 8);
  return h;
}

struct Taken {
  StatusCode rc;
  jpeg::DecoderState st;
  jpeg::DecoderParams p;
  jpeg::VornDecodeFlags flags;
};

// Puts the bytes through a real file so that the short-file case is exercised too. The scaled
// quantisers land in a local and are not part of the result.
Taken Take(TestMachine& machine, const std::string& bytes) {
  machine.WriteFile("T.VRN", bytes);
  int16_t f = platform::FileOpenRead("T.VRN");
  uint8_t magic[4];
  // ReadVornHeader starts after the magic, so these four bytes must be consumed first.
  platform::FileRead(f, magic, 4);
  jpeg::VornHeader h;
  jpeg::ReadVornHeader(f, h);
  platform::FileClose(f);
  Taken t{};
  jpeg::VornQuantTables q;
  t.rc = jpeg::TakeVornHeader(h, t.st, t.p, q, t.flags);
  return t;
}

TEST(VornHeader, FlagBitsAndDescriptor) {
  TestMachine machine;
  struct Case {
    uint8_t flags, descriptor;
    uint16_t h0, v0, components, topDown, pattern2x2, doubleHeight;
  } cases[] = {
      {0x00, 0x20, 2, 1, 3, 1, 0, 0},  // the template's 2x1, top row first
      {0x22, 0x00, 1, 1, 3, 0, 0, 0},  // 1x1; the low nibble is not used
      {0x10, 0x00, 2, 2, 3, 0, 1, 0},
      {0x30, 0x30, 2, 2, 3, 1, 1, 0},  // 1x1 then 2x2 gives 2x2; 30h counts as top first
      {0x00, 0x10, 2, 1, 3, 0, 0, 0},  // 10h alone is bottom first
      {0xC0, 0x00, 2, 1, 1, 0, 0, 1},  // grey, doubled
  };
  // In these cases flag bit 10h selects 2x2 and wins over 20h, which selects 1x1; with neither,
  // 2x1 remains. Descriptor bit 20h alone decides the row order.
  for (const Case& c : cases) {
    Taken t = Take(machine, Header(0, c.flags, c.descriptor, 25));
    ASSERT_EQ(t.rc, 0);
    EXPECT_EQ(t.p.hSampling[0], c.h0) << int(c.flags);
    EXPECT_EQ(t.p.vSampling[0], c.v0) << int(c.flags);
    EXPECT_EQ(t.st.componentCount, c.components) << int(c.flags);
    EXPECT_EQ(t.st.topDownRows, c.topDown) << int(c.flags);
    EXPECT_EQ(t.st.pattern2x2, c.pattern2x2) << int(c.flags);
    EXPECT_EQ(t.flags.doubleHeight, c.doubleHeight) << int(c.flags);
    EXPECT_EQ(t.p.streamKind, jpeg::STREAM_VORN);
    EXPECT_EQ(t.p.width, 64);
    // The height stays as the header has it, even in the doubled case.
    EXPECT_EQ(t.p.height, 48);
  }
  // The field is 16 bits wide but only 1 to 255 is accepted; 256 has a low byte of 0 and a high
  // byte of 1.
  EXPECT_EQ(Take(machine, Header(0, 0, 0, 256)).rc, STATUS_BAD_QUALITY);
  EXPECT_EQ(Take(machine, Header(0, 0, 0, 0)).rc, STATUS_BAD_QUALITY);
  // A file that ends inside the header leaves the rest 0.
  Taken cut = Take(machine, Header(0, 0, 0, 25).substr(0, 16));
  // Sixteen bytes end just after the origin, so the width is the first field lost.
  EXPECT_EQ(cut.p.width, 0);
}

TEST(VornHeader, CorpusFiles) {
  TestMachine machine;
  int files = 0;
  for (const ManifestRow& row : ReadManifest("MANIFEST.vorn_jtif.tsv")) {
    if (row.file.rfind("vorn/", 0) != 0) continue;
    ++files;
    SCOPED_TRACE(row.file);
    CorpusSetUp s(machine, row.file);
    // The bracketed note gives the flags and the quality.
    size_t at = row.note.find("[flags ");
    ASSERT_NE(at, std::string::npos);
    // Skips the 7 characters of the opening tag and reads two hex digits. The search for the
    // quality starts at the bracket, so the same word earlier in the note is not picked up.
    EXPECT_EQ(s.vorn.flags, std::stoi(row.note.substr(at + 7, 2), nullptr, 16));
    EXPECT_EQ(s.vorn.quality, std::stoi(row.note.substr(row.note.find("quality ", at) + 8)));
    // The manifest gives the height of the finished picture, while a doubled file's header stores
    // half of it.
    uint16_t doubled = s.vornFlags.doubleHeight ? 2 : 1;
    EXPECT_EQ(s.vorn.width, row.width);
    EXPECT_EQ(s.vorn.height * doubled, row.height);
    // This is checked for refused files as well, so the component count must be set even when the
    // quality is rejected.
    EXPECT_EQ(s.st.componentCount == 1 ? 8 : 24, row.bpp);
    EXPECT_EQ(s.vornFlags.paletteImage, s.vorn.paletteFlag == 1);
    if (row.compare == "psnr") {
      EXPECT_EQ(s.rc, 0);
      EXPECT_EQ(s.params.width, row.width);
    } else {
      EXPECT_EQ(s.rc, STATUS_BAD_QUALITY);
    }
  }
  // Keeps the loop from passing on an empty or wrongly filtered manifest.
  EXPECT_EQ(files, 17);
}

TEST(VornHeader, OriginAndPaletteOfCorpusFiles) {
  TestMachine machine;
  CorpusSetUp origin(machine, "vorn/v03_1x1_q50_origin.vrn");
  ASSERT_EQ(origin.rc, 0);
  EXPECT_EQ(origin.vorn.xOrigin, 10);
  EXPECT_EQ(origin.vorn.yOrigin, 20);
  EXPECT_EQ(origin.params.hSampling[0], 1);
  // Entry 0 is the same in natural and zigzag order, so the tables can be compared here without
  // mapping.
  EXPECT_EQ(origin.params.quantTables[0][0], jpeg::kStdLuminanceQuant[0]);  // quality 50: unscaled
  CorpusSetUp palette(machine, "vorn/v04_2x2_bottom_palette.vrn");
  ASSERT_EQ(palette.rc, 0);
  EXPECT_EQ(palette.vorn.paletteFlag, 1);
  EXPECT_EQ(palette.vornFlags.paletteImage, 1);
  EXPECT_EQ(palette.params.vSampling[0], 2);
  EXPECT_EQ(palette.st.mcuHeight, 16);
  CorpusSetUp noPalette(machine, "vorn/v06_2x1_q255_palflag2.vrn");
  // Only a palette flag of exactly 1 marks a palette image; 2 does not.
  EXPECT_EQ(noPalette.vornFlags.paletteImage, 0);
}

}  // namespace
