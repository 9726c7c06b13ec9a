/*
 * Runs ReduceToPalette on whole pictures and checks the 8-bit result by reading it back.
 * MakeSource paints a deep image from a function of x and y, the reduction fills a second buffer,
 * and Indices and KeyOfEntry turn that buffer into palette indices and colour keys to compare with
 * the painted colours. A TestMachine has to exist before image storage is allocated, and the
 * buffers are freed by hand while it is still alive. Counts of live far blocks before or after a
 * run show whether working memory was given back, on success and on failure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "colour/match.h"
#include "colour/palette.h"
#include "colour/reduce.h"
#include "image/image_buffer.h"
#include "platform/memory.h"
#include "support/png.h"
#include "support/test_machine.h"

namespace {

struct Rgb {
  uint8_t r, g, b;
};

using PixelAt = std::function<Rgb(int x, int y)>;

// A deep source image whose pixels `at` gives, stored under `request`.
void MakeSource(ImageBuffer& image, int16_t w, int16_t h, int16_t bpp, uint8_t blueFirst, const PixelAt& at,
                uint16_t request = MEM_ANY) {
  InitImageBuffer(image, w, h, bpp);
  image.blueFirst = blueFirst;
  // A failed ASSERT returns from this helper only, so the calling test still goes on with whatever
  // was stored so far.
  ASSERT_EQ(AllocImageStorage(image, request), 1);
  // Starts as zeros and is reused for each row, so the fourth byte of a 32-bit pixel and any bytes
  // past the last pixel stay 0.
  std::vector<uint8_t> row(image.bytesPerRow, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Rgb c = at(x, y);
      if (bpp == 16) {
        // Five bits per channel with red on top, low byte stored first: {250, 10, 10} gives 31 <<
        // 10 | 1 << 5 | 1 = 0x7C21, stored as 0x21, 0x7C. The blueFirst argument does not affect
        // this layout.
        uint16_t v = uint16_t((c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3));
        row[2 * x] = uint8_t(v);
        row[2 * x + 1] = uint8_t(v >> 8);
        continue;
      }
      uint8_t* p = &row[size_t(x) * size_t(bpp / 8)];
      p[0] = blueFirst ? c.b : c.r;
      p[1] = c.g;
      p[2] = blueFirst ? c.r : c.b;
    }
    ASSERT_EQ(PutImageRow(image, row.data(), int16_t(y), image.bytesPerRow), int32_t(image.bytesPerRow));
  }
}

// Rows are read at their full stored length but only the first width bytes are kept, so pixel (x,
// y) is at y * width + x in the result. The check is an EXPECT because ASSERT cannot be used in a
// function that returns a value.
std::vector<uint8_t> Indices(ImageBuffer& image) {
  std::vector<uint8_t> all, row(image.bytesPerRow);
  for (int y = 0; y < image.height; ++y) {
    EXPECT_EQ(GetImageRow(image, row.data(), int16_t(y), image.bytesPerRow), int32_t(image.bytesPerRow));
    all.insert(all.end(), row.begin(), row.begin() + image.width);
  }
  return all;
}

// Comparing keys rather than bytes allows for the low three bits that palette entries lose: {250,
// 10, 10} and an entry {248, 8, 8} have the same key.
ColourKey KeyOfEntry(const ImageBuffer& image, int i) {
  return ColourKeyOf(image.palette[3 * i], image.palette[3 * i + 1], image.palette[3 * i + 2]);
}

// The four differ in their top five bits, so they have four distinct keys and none can stand in
// for another unnoticed.
const Rgb kFour[] = {{250, 10, 10}, {12, 200, 40}, {30, 30, 230}, {255, 255, 255}};

// Each row starts two colours further on: row 0 runs 0, 1, 2, 3 and row 1 runs 2, 3, 0, 1. A row
// stored in the wrong neighbouring place therefore shows up.
Rgb FourColours(int x, int y) { return kFour[(x + 2 * y) % 4]; }

}  // namespace

TEST(ReduceToPalette, SmallImageMapsEveryPixelToItsOwnColour) {
  TestMachine tm;
  ImageBuffer source;
  MakeSource(source, 7, 5, 24, 1, FourColours);
  // The memcpy and memcmp below run over imageSize bytes from the first row's pointer, which needs
  // the picture to lie in directly addressable memory.
  ASSERT_TRUE(source.flags & IB_CONVENTIONAL);
  source.format = 4;
  source.rowOrder = 0;
  source.posX = 3;
  source.posY = 5;
  source.fileSize = 1234;
  std::strcpy(source.fileName, "PICTURE.TGA");
  std::vector<uint8_t> before(source.imageSize);
  std::memcpy(before.data(), ImageRowPointer(source, 0, 0), before.size());

  ImageBuffer reduced;
  // Set to 1 in source and destination alike, so the 0 expected afterwards can only come from the
  // reduction itself.
  reduced.blueFirst = 1;
  ASSERT_EQ(ReduceToPalette(source, reduced, 256), 1);
  EXPECT_EQ(reduced.bitsPerPixel, 8);
  EXPECT_EQ(reduced.width, 7);
  EXPECT_EQ(reduced.height, 5);
  EXPECT_TRUE(reduced.flags & IB_REDUCED);
  EXPECT_TRUE(reduced.flags & IB_ALLOCATED);
  EXPECT_FALSE(reduced.flags & IB_CONVENTIONAL);  // small enough, but never conventional
  EXPECT_EQ(reduced.blueFirst, 0);
  EXPECT_EQ(reduced.rowOrder, 0);
  EXPECT_EQ(reduced.format, 4);
  EXPECT_EQ(reduced.posX, 3);
  EXPECT_EQ(reduced.posY, 5);
  EXPECT_EQ(reduced.fileSize, 1234u);
  EXPECT_STREQ(reduced.fileName, "PICTURE.TGA");

  std::vector<uint8_t> idx = Indices(reduced);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      Rgb c = FourColours(x, y);
      EXPECT_EQ(KeyOfEntry(reduced, idx[size_t(y) * 7 + x]), ColourKeyOf(c.r, c.g, c.b)) << x << "," << y;
    }
  EXPECT_EQ(std::memcmp(before.data(), ImageRowPointer(source, 0, 0), before.size()), 0);
  FreeImageStorage(reduced);
  FreeImageStorage(source);
  EXPECT_EQ(platform::FarLiveBlocks(), 0u);
}

TEST(ReduceToPalette, OnePixel) {
  TestMachine tm;
  ImageBuffer source, reduced;
  MakeSource(source, 1, 1, 32, 0, [](int, int) { return Rgb{201, 99, 7}; });
  ASSERT_EQ(ReduceToPalette(source, reduced, 256), 1);
  EXPECT_EQ(Indices(reduced), std::vector<uint8_t>{0});
  // Each channel keeps its top five bits: 201 becomes 200, 99 becomes 96 and 7 becomes 0.
  EXPECT_EQ(reduced.palette[0], 200);
  EXPECT_EQ(reduced.palette[1], 96);
  EXPECT_EQ(reduced.palette[2], 0);
  for (int i = 3; i < 768; ++i) ASSERT_EQ(reduced.palette[i], 0) << i;
  FreeImageStorage(reduced);
  FreeImageStorage(source);
  EXPECT_EQ(platform::FarLiveBlocks(), 0u);
}

TEST(ReduceToPalette, SixteenAndTwentyFourBitSourcesGiveOneResult) {
  TestMachine tm;
  // Red and green step by 4, finer than the 16-bit format can hold. At x = 1 the 24-bit source has
  // red 4 and the 16-bit one 0, yet both give the same key, so palettes and indices must match
  // exactly.
  auto at = [](int x, int y) { return Rgb{uint8_t(x * 4), uint8_t(y * 4), uint8_t((x * y) & 0xF8)}; };
  ImageBuffer deep16, deep24, reduced16, reduced24;
  MakeSource(deep16, 64, 64, 16, 0, at);
  MakeSource(deep24, 64, 64, 24, 1, at);
  ASSERT_EQ(ReduceToPalette(deep16, reduced16, 256), 1);
  ASSERT_EQ(ReduceToPalette(deep24, reduced24, 256), 1);
  EXPECT_EQ(std::memcmp(reduced16.palette, reduced24.palette, 768), 0);
  EXPECT_EQ(Indices(reduced16), Indices(reduced24));
  for (ImageBuffer* b : {&deep16, &deep24, &reduced16, &reduced24}) FreeImageStorage(*b);
  EXPECT_EQ(platform::FarLiveBlocks(), 0u);
}

TEST(ReduceToPalette, ShallowSourceIsLeftAlone) {
  TestMachine tm;
  ImageBuffer source, untouched;
  InitImageBuffer(source, 10, 10, 8);
  ASSERT_EQ(AllocImageStorage(source, MEM_ANY), 1);
  // Marker values: the call reports success for an 8-bit source but must not write to the
  // destination, which therefore has no storage to free.
  untouched.width = 77;
  untouched.flags = 0x4000;
  EXPECT_EQ(ReduceToPalette(source, untouched, 256), 1);
  EXPECT_EQ(untouched.width, 77);
  EXPECT_EQ(untouched.flags, 0x4000);
  FreeImageStorage(source);
}

TEST(ReduceToPalette, FewerColoursWantedStillCoverTheImage) {
  // A grey ramp of 32 keys asked for 16 colours: each colour takes in a
  // sixteenth of the pixels, so the brightest greys are represented too.
  TestMachine tm;
  ImageBuffer source, reduced;
  MakeSource(source, 64, 64, 24, 1, [](int x, int y) {
    // The 4096 pixels step through 256 levels, 16 pixels each. Eight levels share a key, so each
    // of the 32 grey keys has 128 pixels, and a sixteenth of the picture is two keys. The top two,
    // 240 and 248, average 244, which meets the limit of 240 below.
    uint8_t v = uint8_t((x + 64 * y) / 16);
    return Rgb{v, v, v};
  });
  ASSERT_EQ(ReduceToPalette(source, reduced, 16), 1);
  int brightest = 0;
  for (int i = 0; i < 16; ++i) brightest = std::max<int>(brightest, reduced.palette[3 * i]);
  EXPECT_GE(brightest, 240);
  for (int i = 3 * 16; i < 768; ++i) ASSERT_EQ(reduced.palette[i], 0) << i;
  for (uint8_t v : Indices(reduced)) ASSERT_LT(v, 16);
  FreeImageStorage(reduced);
  FreeImageStorage(source);
}

TEST(ReduceToPalette, WidestRows) {
  // 16000 pixels of 32 bits: rows of 64000 bytes and their working buffers.
  TestMachine tm;
  ImageBuffer source, reduced;
  MakeSource(source, 16000, 2, 32, 1, [](int x, int y) { return Rgb{uint8_t(x), uint8_t(x >> 6), uint8_t(y * 200)}; },
             MEM_NOT_CONVENTIONAL);
  ASSERT_EQ(source.bytesPerRow, 64000);
  ASSERT_EQ(ReduceToPalette(source, reduced, 256), 1);
  std::vector<uint8_t> idx = Indices(reduced);
  for (int x : {0, 1, 5000, 15999}) {
    // The colour painted in row 1, whose indices begin at 16000. For x = 5000 it is red 136, green
    // 78, blue 200, since the casts keep only the low eight bits.
    Rgb c{uint8_t(x), uint8_t(x >> 6), 200};
    uint8_t i = idx[16000 + size_t(x)];
    int err = std::abs(reduced.palette[3 * i] - c.r) + std::abs(reduced.palette[3 * i + 1] - c.g) +
              std::abs(reduced.palette[3 * i + 2] - c.b);
    EXPECT_LT(err, 64) << x;
  }
  FreeImageStorage(reduced);
  FreeImageStorage(source);
  EXPECT_EQ(platform::FarLiveBlocks(), 0u);
}

TEST(ReduceToPalette, DestinationOnDiskWithoutEmsOrXms) {
  TestMachine tm("ems=0,xms=0");
  ImageBuffer source, reduced;
  MakeSource(source, 20, 20, 24, 1, FourColours);
  ASSERT_EQ(ReduceToPalette(source, reduced, 256), 1);
  EXPECT_TRUE(reduced.flags & IB_DISK);
  std::vector<uint8_t> idx = Indices(reduced);
  for (int i = 0; i < 400; ++i) {
    Rgb c = FourColours(i % 20, i / 20);
    ASSERT_EQ(KeyOfEntry(reduced, idx[size_t(i)]), ColourKeyOf(c.r, c.g, c.b));
  }
  FreeImageStorage(reduced);
  FreeImageStorage(source);
  EXPECT_EQ(platform::FarLiveBlocks(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(tm.dir()));  // the swap file went with it
}

TEST(ReduceToPalette, WorkingMemoryRunningOutReleasesEverything) {
  // The heap filled so that only `room` bytes are left: each working block in
  // turn is the one that cannot be had. The reduced image lives in EMS.
  std::vector<uint32_t> rooms = {0, 1024, 40000, 200000};
  // Adds 225 sizes, 16 bytes apart, from 65536 to 69120.
  for (uint32_t extra = 0; extra < 3600; extra += 16) rooms.push_back(65536 + extra);
  for (uint32_t room : rooms) {
    TestMachine tm;
    ImageBuffer source, reduced;
    MakeSource(source, 30, 30, 24, 0, FourColours);
    // Taken once the source is stored, so blocks the source itself may hold are not mistaken for
    // leaks.
    const size_t baseline = platform::FarLiveBlocks();
    std::vector<void*> filler;
    // The loop condition keeps the unsigned subtraction from wrapping and makes each request at
    // least 65 bytes. Requests are capped at 65536, and a refused one ends the loop, which would
    // otherwise never finish.
    while (platform::FarCoreLeft() > room + 64) {
      uint32_t take = platform::FarCoreLeft() - room;
      void* b = platform::FarAlloc(take > 65536 ? 65536 : take);
      if (!b) break;
      filler.push_back(b);
    }
    StatusCode s = ReduceToPalette(source, reduced, 256);
    // Either outcome is allowed, as it depends on the room left. Success must have put the image
    // in EMS; failure must return -1 and leave no storage flags, so there is nothing to free. The
    // block count after the branch has to hold in both cases.
    if (s == 1) {
      EXPECT_TRUE(reduced.flags & IB_EMS) << room;
      FreeImageStorage(reduced);
    } else {
      EXPECT_EQ(s, -1) << room;
      EXPECT_EQ(reduced.flags & (IB_KIND_BITS | IB_ALLOCATED), 0) << room;
    }
    EXPECT_EQ(platform::FarLiveBlocks(), baseline + filler.size()) << room;
    for (void* b : filler) platform::FarFree(b);
    FreeImageStorage(source);
  }
}

TEST(ReduceToPalette, NoStorageOutsideConventionalMemory) {
  // Conventional memory would hold it, but the reduced image may not go there:
  // with no EMS, no XMS and a swap directory that is a file, the storage
  // failure is the result.
  TestMachine tm("ems=0,xms=0");
  tm.WriteFile("NOTADIR", "x");
  tm.m().environment["TMP"] = "C:\\NOTADIR";
  ImageBuffer source, reduced;
  MakeSource(source, 20, 20, 24, 1, FourColours);
  const size_t baseline = platform::FarLiveBlocks();
  EXPECT_EQ(ReduceToPalette(source, reduced, 256), -1);
  EXPECT_EQ(reduced.flags & (IB_KIND_BITS | IB_ALLOCATED), 0);
  EXPECT_EQ(platform::FarLiveBlocks(), baseline);
  FreeImageStorage(source);
}

TEST(ReduceToPalette, RealPhotoStaysClose) {
  // The corpus flower photo: every channel of the reduced image within a few
  // levels of the original on average, and no pixel far off.
  ReferencePicture photo;
  ASSERT_TRUE(ReadCorpusReference("reference/jpeg/pil-flower.jpg.png", photo));
  const std::vector<uint8_t>& rgb = photo.rgb;
  const int w = photo.width, h = photo.height;

  TestMachine tm;
  ImageBuffer source, reduced;
  MakeSource(source, int16_t(w), int16_t(h), 24, 1, [&](int x, int y) {
    const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
    return Rgb{p[0], p[1], p[2]};
  });
  ASSERT_EQ(ReduceToPalette(source, reduced, 256), 1);
  std::vector<uint8_t> idx = Indices(reduced);
  uint64_t sum = 0;
  int worst = 0;
  for (size_t i = 0; i < idx.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      // Widened to int so that a palette value above the original gives a negative difference
      // before abs. The error is per channel, so the limit on the worst case applies to a single
      // channel and not to a pixel's sum.
      int e = std::abs(int(rgb[3 * i + c]) - int(reduced.palette[3 * idx[i] + c]));
      sum += uint64_t(e);
      worst = std::max(worst, e);
    }
  const double mean = double(sum) / double(idx.size() * 3);
  EXPECT_LT(mean, 6.0) << mean;
  EXPECT_LT(worst, 96) << worst;
  FreeImageStorage(reduced);
  FreeImageStorage(source);
}

// A picture large enough for its rows to be counted on two threads gets the
// palette and the pixels that counting row after row on one gives, with a
// colour common enough for its count to stop at 65535.
TEST(ReduceToPalette, LargePictureCountedOnTwoThreadsAsOnOne) {
  TestMachine tm;
  const int16_t w = 1200, h = 1000;
  auto at = [](int x, int y) {
    // One pixel in 17 of 1,200,000 is about 70,588, which is past the 65535 where a count stops.
    if ((x + y) % 17 == 0) return Rgb{200, 30, 90};  // about 70000 pixels
    return Rgb{uint8_t(x * 7 + y), uint8_t(y * 3), uint8_t((x ^ y) * 5)};
  };
  ImageBuffer source, reduced;
  MakeSource(source, w, h, 24, 1, at);
  ASSERT_EQ(ReduceToPalette(source, reduced, 256), 1);

  auto histogram = std::make_unique<ColourHistogram>();
  std::memset(histogram.get(), 0, sizeof *histogram);
  std::vector<uint8_t> row(source.bytesPerRow);
  for (int16_t y = 0; y < h; ++y) {
    ASSERT_EQ(GetImageRow(source, row.data(), y, source.bytesPerRow), int32_t(source.bytesPerRow));
    AccumulateHistogram555(row.data(), uint32_t(w), 24, *histogram, 1);
  }
  // The rows were counted in colour order, while GeneratePalette walks the histogram by key. The
  // reordering must come once, after the last row and before the palette is made.
  HistogramToKeyOrder(*histogram);
  uint8_t palette[768];
  // The threshold is the pixel count shared among 256 colours: 1,200,000 / 256 = 4687, rounded
  // down.
  const int16_t made = GeneratePalette(uint32_t(w) * h / 256, *histogram, kColourKeyCount, palette, 256, 0);
  ASSERT_EQ(0, std::memcmp(palette, reduced.palette, sizeof palette));
  KeyTable keys;
  BuildKeyTable(keys, palette, uint16_t(made));
  std::vector<uint8_t> map(kColourKeyCount), expected, mapped(w);
  // This map is indexed by colour, not by key, so it has to be paired with
  // MapRowThroughIndexMap555. Only the first made slots of the key table have been filled, hence
  // the count passed along.
  BuildPaletteIndexMap555(keys, uint16_t(made), map.data());
  for (int16_t y = 0; y < h; ++y) {
    GetImageRow(source, row.data(), y, source.bytesPerRow);
    MapRowThroughIndexMap555(map.data(), row.data(), uint32_t(w), 24, mapped.data(), 1);
    expected.insert(expected.end(), mapped.begin(), mapped.end());
  }
  EXPECT_TRUE(Indices(reduced) == expected);
  FreeImageStorage(reduced);
  FreeImageStorage(source);
  EXPECT_EQ(platform::FarLiveBlocks(), 0u);
}
