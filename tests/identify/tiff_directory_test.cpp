#include "identify/tiff_directory.h"

#include <gtest/gtest.h>

#include <vector>

#include "identify/fixtures.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "support/test_machine.h"

using fixtures::BuildTiff;
using fixtures::TiffEntrySpec;

namespace {

struct Read {
  bool header = false, directory = false;
  TiffHeader h;
  TiffDirectory d;
  std::vector<uint32_t> offsets, byteCounts;  // up to and with the closing 0
};

// Writes the file, reads its header and directory, copies the arrays out and
// releases them; checks that the file is closed and the heap back as it was.
Read ReadFile(TestMachine& tm, const std::string& bytes, TiffDirectory* reuse = nullptr) {
  const size_t files = platform::OpenFileCount(), blocks = platform::FarLiveBlocks();
  tm.WriteFile("T.TIF", bytes);
  Read r;
  const int16_t file = platform::FileOpenRead("T.TIF");
  EXPECT_GT(file, 0);
  TiffDirectory local;
  TiffDirectory& d = reuse ? *reuse : local;
  r.header = ReadTiffHeader(file, r.h);
  if (r.header) r.directory = ReadTiffDirectory(file, r.h, d);
  if (r.directory) {
    EXPECT_NE(d.stripOffsets, nullptr);
    EXPECT_NE(d.stripByteCounts, nullptr);
    for (uint32_t* p = d.stripOffsets; p; ++p) {
      r.offsets.push_back(*p);
      if (*p == 0) break;
    }
    for (uint32_t* p = d.stripByteCounts; p; ++p) {
      r.byteCounts.push_back(*p);
      if (*p == 0) break;
    }
  } else {
    EXPECT_EQ(platform::FarLiveBlocks(), blocks) << "a failed read leaves nothing allocated";
  }
  r.d = d;  // the fields; its array pointers are not used after the release
  ReleaseTiffStrips(d);
  platform::FileClose(file);
  EXPECT_EQ(platform::OpenFileCount(), files);
  EXPECT_EQ(platform::FarLiveBlocks(), blocks);
  return r;
}

std::vector<TiffEntrySpec> GreyStrips(uint16_t width, uint16_t height, std::vector<uint32_t> offsets,
                                      std::vector<uint32_t> counts, uint16_t arrayType = 3) {
  return {{256, 3, {width}},  {257, 3, {height}},        {258, 3, {8}}, {259, 3, {1}}, {262, 3, {1}},
          {273, arrayType, offsets}, {278, 3, {2}}, {279, arrayType, counts}};
}

}  // namespace

TEST(TiffDirectory, BigEndianTwinWithShortStripArraysReadsTheSame) {
  TestMachine tm;
  const auto entries = GreyStrips(20, 10, {300, 340, 380, 420, 460}, {40, 40, 40, 40, 40});
  Read ii = ReadFile(tm, BuildTiff('I', entries));
  Read mm = ReadFile(tm, BuildTiff('M', entries));
  ASSERT_TRUE(ii.directory);
  ASSERT_TRUE(mm.directory);
  EXPECT_EQ(ii.h.byteOrder, 'I');
  EXPECT_EQ(mm.h.byteOrder, 'M');
  EXPECT_EQ(ii.offsets, (std::vector<uint32_t>{300, 340, 380, 420, 460, 0}));
  EXPECT_EQ(ii.byteCounts, (std::vector<uint32_t>{40, 40, 40, 40, 40, 0}));
  EXPECT_EQ(mm.offsets, ii.offsets);
  EXPECT_EQ(mm.byteCounts, ii.byteCounts);
  for (const Read* r : {&ii, &mm}) {
    EXPECT_EQ(r->d.width, 20);
    EXPECT_EQ(r->d.height, 10);
    EXPECT_EQ(r->d.bitsPerPixel, 8);
    EXPECT_EQ(r->d.stripCount, 5);
    EXPECT_EQ(r->d.rowsPerStrip, 2);
    EXPECT_EQ(r->d.photometric, 1);
  }
}

TEST(TiffDirectory, LongStripArraysAndRowsPerStripBeyondSixteenBits) {
  TestMachine tm;
  auto entries = GreyStrips(20, 10, {70000, 70200}, {200, 200}, 4);
  entries[6] = {278, 4, {0xFFFFFFFFu}};
  Read r = ReadFile(tm, BuildTiff('M', entries));
  ASSERT_TRUE(r.directory);
  EXPECT_EQ(r.offsets, (std::vector<uint32_t>{70000, 70200, 0}));
  EXPECT_EQ(r.d.stripCount, 2);
  EXPECT_EQ(r.d.rowsPerStrip, -1);
}

TEST(TiffDirectory, TwoShortValuesAreReadFromTheValueField) {
  TestMachine tm;
  for (char order : {'I', 'M'}) {
    Read r = ReadFile(tm, BuildTiff(order, GreyStrips(20, 10, {200, 300}, {100, 100})));
    ASSERT_TRUE(r.directory) << order;
    EXPECT_EQ(r.offsets, (std::vector<uint32_t>{200, 300, 0})) << order;
    EXPECT_EQ(r.byteCounts, (std::vector<uint32_t>{100, 100, 0})) << order;
  }
}

TEST(TiffDirectory, DefaultsWhereTagsAreMissing) {
  TestMachine tm;
  Read r = ReadFile(tm, BuildTiff('I', {{259, 3, {1}}}));
  ASSERT_TRUE(r.directory);
  EXPECT_EQ(r.d.width, 640);
  EXPECT_EQ(r.d.height, 350);
  EXPECT_EQ(r.d.compression, 1);
  EXPECT_EQ(r.d.samplesPerPixel, 1);
  EXPECT_EQ(r.d.rowsPerStrip, -1);
  EXPECT_EQ(r.d.photometric, -1);
  EXPECT_EQ(r.d.rowOrder, 2);
  EXPECT_EQ(r.d.predictor, 1);
  EXPECT_EQ(r.d.colorMapValueCount, 0);
  // No BitsPerSample: one bit per sample, so one strip of (640 x 350 + 7) / 8 bytes;
  // no StripOffsets: no strip at all.
  EXPECT_EQ(r.d.bitsPerSample, 1);
  EXPECT_EQ(r.d.bitsPerPixel, 1);
  EXPECT_EQ(r.byteCounts, (std::vector<uint32_t>{28000, 0}));
  EXPECT_EQ(r.offsets, (std::vector<uint32_t>{0}));
  EXPECT_EQ(r.d.stripCount, 0);
}

TEST(TiffDirectory, MissingByteCountsGiveOneStripOfTheWholeImage) {
  struct Case {
    std::vector<TiffEntrySpec> depth;
    int16_t bits;
    uint32_t bytes;
  };
  const Case cases[] = {
      {{{258, 3, {8}}}, 8, 1000},
      {{{258, 3, {8, 8, 8}}}, 24, 3000},
      {{{258, 3, {4}}}, 4, 500},
      {{{258, 3, {1}}}, 1, 125},
      {{}, 1, 125},
      {{{258, 3, {8}}, {277, 3, {3}}}, 24, 3000},
  };
  TestMachine tm;
  for (const Case& c : cases) {
    std::vector<TiffEntrySpec> entries = {{256, 3, {100}}, {257, 3, {10}}};
    entries.insert(entries.end(), c.depth.begin(), c.depth.end());
    entries.push_back({273, 4, {500}});
    Read r = ReadFile(tm, BuildTiff('I', entries));
    ASSERT_TRUE(r.directory);
    EXPECT_EQ(r.d.bitsPerPixel, c.bits);
    EXPECT_EQ(r.d.stripCount, 1);
    EXPECT_EQ(r.offsets, (std::vector<uint32_t>{500, 0}));
    EXPECT_EQ(r.byteCounts, (std::vector<uint32_t>{c.bytes, 0})) << c.bits;
  }
}

TEST(TiffDirectory, RgbHasThreeSamplesOfEightBits) {
  TestMachine tm;
  Read r = ReadFile(tm, BuildTiff('I', {{256, 4, {30}}, {257, 4, {20}}, {258, 3, {8, 8, 8}}, {262, 3, {2}},
                                        {273, 4, {400}}, {277, 3, {3}}, {279, 4, {1800}}}));
  ASSERT_TRUE(r.directory);
  EXPECT_EQ(r.d.samplesPerPixel, 3);
  EXPECT_EQ(r.d.bitsPerPixel, 24);
  EXPECT_EQ(r.d.width, 30);
  EXPECT_EQ(r.d.height, 20);
}

TEST(TiffDirectory, BitsPerSampleStartsFromItsDefaultAtEveryRead) {
  TestMachine tm;
  TiffDirectory d;
  Read bilevel = ReadFile(tm, BuildTiff('I', {{258, 3, {1}}, {273, 4, {100}}}), &d);
  ASSERT_TRUE(bilevel.directory);
  EXPECT_EQ(bilevel.d.bitsPerPixel, 1);
  // The multi-value entry leaves bits per sample as it was: 8, not the 1 of the file before.
  Read rgb = ReadFile(tm, BuildTiff('I', {{258, 3, {8, 8, 8}}, {273, 4, {100}}}), &d);
  ASSERT_TRUE(rgb.directory);
  EXPECT_EQ(rgb.d.bitsPerSample, 8);
  EXPECT_EQ(rgb.d.bitsPerPixel, 24);
}

TEST(TiffDirectory, BitsPerSampleOnlyTakesTheListedSingleValues) {
  TestMachine tm;
  for (uint32_t bits : {2u, 16u, 32u}) {
    Read r = ReadFile(tm, BuildTiff('I', {{258, 3, {bits}}, {273, 4, {100}}}));
    ASSERT_TRUE(r.directory);
    EXPECT_EQ(r.d.bitsPerPixel, 8) << bits;
  }
}

TEST(TiffDirectory, OrientationGivesRowOrder) {
  const std::pair<int, int16_t> cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 0}, {4, 0}, {5, 2}, {6, 2}, {7, 0}, {8, 0}};
  TestMachine tm;
  for (auto [orientation, rowOrder] : cases) {
    std::vector<TiffEntrySpec> entries = {{273, 4, {100}}};
    if (orientation) entries.push_back({274, 3, {uint32_t(orientation)}});
    Read r = ReadFile(tm, BuildTiff('M', entries));
    ASSERT_TRUE(r.directory);
    EXPECT_EQ(r.d.rowOrder, rowOrder) << "orientation " << orientation;
  }
}

TEST(TiffDirectory, ColorMapAndOtherTags) {
  TestMachine tm;
  Read r = ReadFile(tm, BuildTiff('I', {{259, 3, {32773}},
                                        {262, 3, {3}},
                                        {273, 4, {100}},
                                        {317, 3, {2}},
                                        {320, 3, {}, 768, 0x80001234u},
                                        {33432, 2, {}, 5, 0},    // ASCII: ignored
                                        {256, 1, {}, 1, 77}}));  // BYTE: ignored
  ASSERT_TRUE(r.directory);
  EXPECT_EQ(r.d.compression, 32773);
  EXPECT_EQ(r.d.photometric, 3);
  EXPECT_EQ(r.d.predictor, 2);
  EXPECT_EQ(r.d.colorMapOffset, 0x1234u);
  EXPECT_EQ(r.d.colorMapValueCount, 768);
  EXPECT_EQ(r.d.colorMapEntries, 256);
  EXPECT_EQ(r.d.width, 640);
}

TEST(TiffDirectory, StripCountNeverExceedsEitherArray) {
  TestMachine tm;
  Read r = ReadFile(tm, BuildTiff('I', GreyStrips(20, 10, {300, 400}, {50, 50, 50, 50, 50}, 4)));
  ASSERT_TRUE(r.directory);
  EXPECT_EQ(r.d.stripCount, 2);
  // A repeated tag replaces the earlier array (and nothing leaks: checked in ReadFile).
  auto entries = GreyStrips(20, 10, {300, 400}, {50, 50}, 4);
  entries.push_back({273, 4, {500, 600, 700}});
  r = ReadFile(tm, BuildTiff('I', entries));
  ASSERT_TRUE(r.directory);
  EXPECT_EQ(r.offsets, (std::vector<uint32_t>{500, 600, 700, 0}));
  EXPECT_EQ(r.d.stripCount, 2);
}

TEST(TiffDirectory, RefusedHeaders) {
  TestMachine tm;
  const std::string good = BuildTiff('I', {{273, 4, {100}}});
  auto with = [&](size_t at, const std::string& bytes) {
    std::string f = good;
    f.replace(at, bytes.size(), bytes);
    return f;
  };
  const std::string cases[] = {
      with(0, "IM"),                          // mixed byte order
      with(0, "ii"),                          // not "II"
      with(2, fixtures::Bytes({43, 0})),      // version
      with(2, fixtures::Bytes({0, 42})),      // version in the other order
      with(4, fixtures::Bytes({0xFF, 0xFF, 0, 0})),        // directory beyond the end
      with(4, fixtures::Bytes({0xFF, 0xFF, 0xFF, 0xFF})),  // far beyond
      with(4, fixtures::Bytes({uint8_t(good.size() - 1), 0, 0, 0})),  // count cut off
      with(8, fixtures::Bytes({0xFF, 0xFF})),  // entries beyond the end
      with(8, fixtures::Bytes({2, 0})),        // one entry too many
      good.substr(0, 7),
  };
  for (const std::string& f : cases) {
    Read r = ReadFile(tm, f);
    EXPECT_FALSE(r.header);
  }
  EXPECT_TRUE(ReadFile(tm, good).directory);
}

TEST(TiffDirectory, RefusedDirectories) {
  TestMachine tm;
  const std::vector<TiffEntrySpec> cases[] = {
      {{273, 4, {}, 3, 0x7FFFFFF0u}},          // array beyond the end of the file
      {{279, 3, {}, 40, 200}},                 // array running past the end
      {{273, 4, {}, 70000, 30}},               // more strips than the count can hold
      {{256, 4, {40000}}},                     // width beyond the 16-bit field
      {{257, 4, {0x10000}}},                   // height beyond it
      {{277, 3, {5000}}},                      // samples x bits beyond it
      {{320, 3, {}, 0x10000, 100}},            // colour map count beyond it
  };
  for (const auto& entries : cases) {
    Read r = ReadFile(tm, BuildTiff('I', entries, std::string(200, '\0')));
    EXPECT_TRUE(r.header);
    EXPECT_FALSE(r.directory) << entries[0].tag;
  }
}

TEST(TiffDirectory, FailedArrayReleasesTheOneBefore) {
  TestMachine tm;
  Read r = ReadFile(tm, BuildTiff('I', {{273, 4, {100, 200, 300}}, {279, 4, {}, 3, 0x7FFFFFF0u}}));
  EXPECT_FALSE(r.directory);  // ReadFile checks the heap is back as it was
}

TEST(TiffDirectory, NoMemoryForTheStripArrays) {
  TestMachine tm("conventional=64");
  std::vector<uint32_t> offsets(20000, 8);
  Read r = ReadFile(tm, BuildTiff('I', {{273, 4, offsets}}));
  EXPECT_TRUE(r.header);
  EXPECT_FALSE(r.directory);
}

TEST(TiffDirectory, ShortAndLongInBothByteOrders) {
  TestMachine tm;
  tm.WriteFile("V.BIN", fixtures::Bytes({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11}));
  const int16_t file = platform::FileOpenRead("V.BIN");
  bool ok = false;
  EXPECT_EQ(ReadTiffShort(file, 'I', &ok), 0x3412);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ReadTiffShort(file, 'M', &ok), 0x5678);
  EXPECT_EQ(ReadTiffLong(file, 'I'), 0xF0DEBC9Au);
  EXPECT_EQ(ReadTiffLong(file, 'M', &ok), 0x11000000u);  // one byte left: the rest read as 0
  EXPECT_FALSE(ok);
  platform::FileClose(file);
}
