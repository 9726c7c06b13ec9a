/*
 * Checks the PNG output by writing generated pictures and reading them back with a separate
 * reader, ReadReferencePng, then comparing sizes and colours. WriteRgbPng is tested as a single
 * call on whole 8-bit RGB pictures. PngWriter is driven through Encode, which follows the order
 * the writer needs: text first, then rows, then Finish. The pixel data comes from a seeded
 * generator, so each run sees the same bytes.
 */
#include "api/png_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/png.h"

// Pictures of every shape round-trip through a standard PNG reader: narrow
// ones (a pixel and less than one filter step), flat, smooth and noisy rows,
// so every filter kind is chosen somewhere.
TEST(PngFile, PicturesReadBackExactly) {
  const std::string path = (std::filesystem::temp_directory_path() / "torvis-png-file-test.png").string();
  struct Size {
    uint32_t w, h;
  };
  uint32_t seed = 1;
  for (Size s : {Size{1, 1}, Size{2, 3}, Size{3, 1}, Size{17, 9}, Size{640, 48}}) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    std::vector<uint8_t> rgb(size_t(s.w) * s.h * 3);
    for (uint32_t y = 0; y < s.h; ++y)
      for (uint32_t x = 0; x < s.w * 3; ++x) {
        // A linear congruential step that relies on 32-bit unsigned wraparound. Noise is taken
        // from bit 16 upwards because the low bits of such a generator repeat with short periods.
        seed = seed * 1103515245u + 12345u;
        // Four row types in turn: flat 200, a ramp rising by 3 a byte, an exclusive-or pattern and
        // noise. x counts bytes here, not pixels, so the ramp also runs across the channels.
        uint8_t v = y % 4 == 0 ? 200 : y % 4 == 1 ? uint8_t(x * 3 + y) : y % 4 == 2 ? uint8_t(x ^ y) : uint8_t(seed >> 16);
        rgb[size_t(y) * s.w * 3 + x] = v;
      }
    std::string error;
    ASSERT_TRUE(api::WriteRgbPng(path, s.w, s.h, rgb.data(), &error)) << error;
    ReferencePicture back;
    ASSERT_TRUE(ReadReferencePng(path, back));
    EXPECT_EQ(uint32_t(back.width), s.w);
    EXPECT_EQ(uint32_t(back.height), s.h);
    EXPECT_TRUE(back.rgb == rgb);
  }
  std::string error;
  EXPECT_FALSE(api::WriteRgbPng(path, 0, 4, nullptr, &error));
  // The temporary vector lives until the call returns, so its three bytes, one RGB pixel, stay
  // valid; only the path can make this call fail.
  EXPECT_FALSE(api::WriteRgbPng("/nonexistent-dir/x.png", 1, 1, std::vector<uint8_t>(3).data(), &error));
  EXPECT_FALSE(error.empty());
  std::filesystem::remove(path);
}

namespace {

struct Kind {
  api::PngKind kind;
  uint8_t depth;
  uint32_t w, h;  // large enough for several pieces
};

// Rows of one byte a pixel (the value at `depth`) or three.
std::vector<uint8_t> MakeRows(const Kind& k, uint32_t& seed) {
  // Grey and palette rows keep one byte a pixel even at depths below 8, so packing the bits is
  // left to the writer.
  const size_t channels = k.kind == api::PngKind::Rgb ? 3 : 1;
  std::vector<uint8_t> rows(size_t(k.w) * k.h * channels);
  for (uint32_t y = 0; y < k.h; ++y)
    for (size_t x = 0; x < k.w * channels; ++x) {
      seed = seed * 1103515245u + 12345u;
      const uint8_t v = y % 3 == 0 ? uint8_t(x / 7 + y) : y % 3 == 1 ? uint8_t(x ^ (y * 5)) : uint8_t(seed >> 16);
      // The mask keeps samples within the depth: at depth 2 a value of 0xB7 becomes 3. For palette
      // pictures this also keeps the index inside the entries that depth can address.
      rows[size_t(y) * k.w * channels + x] = k.depth == 8 ? v : uint8_t(v & ((1u << k.depth) - 1));
    }
  return rows;
}

// Collects the writer's output in a string so that runs with different thread counts can be
// compared byte for byte.
std::string Encode(const api::PngLayout& layout, const std::vector<uint8_t>& rows, size_t stride, unsigned threads,
                   bool text = false) {
  std::string png;
  api::PngWriter w(layout, [&](const uint8_t* d, size_t n) {
    png.append(reinterpret_cast<const char*>(d), n);
    return true;
  }, threads);
  if (text) {
    EXPECT_TRUE(w.AddText("Source", "a picture.gif"));
  }
  // Rows in uneven batches, as a reader hands them on.
  for (uint32_t y = 0; y < layout.height;) {
    // Batches of 1 to 5 rows, cut short at the bottom: from row 0 they hold 1, 2, 4, 3 and 1 rows,
    // and so on.
    const uint32_t n = std::min<uint32_t>(layout.height - y, 1 + y % 5);
    EXPECT_TRUE(w.WriteRows(rows.data() + stride * y, n, stride)) << w.error();
    y += n;
  }
  EXPECT_TRUE(w.Finish()) << w.error();
  return png;
}

}  // namespace

// Every kind and depth reads back as the colours it stands for, in pictures
// cut into several pieces, and the file's bytes do not depend on the number
// of threads.
TEST(PngWriter, EveryKindReadsBackTheSameWhateverTheThreads) {
  const std::string path = (std::filesystem::temp_directory_path() / "torvis-png-writer-test.png").string();
  using api::PngKind;
  uint8_t palette[256 * 3];
  for (int i = 0; i < 256 * 3; ++i) palette[i] = uint8_t(i * 37 + 11);
  uint32_t seed = 7;
  // Several widths do not fill their last byte: 20001 pixels at depth 1 take 2501 bytes, the last
  // holding a single pixel.
  for (Kind k : {Kind{PngKind::Rgb, 8, 1200, 700}, Kind{PngKind::Rgb, 8, 3, 5}, Kind{PngKind::Grey, 8, 2100, 1100},
                 Kind{PngKind::Grey, 4, 3001, 777}, Kind{PngKind::Grey, 2, 9, 4}, Kind{PngKind::Grey, 1, 20001, 500},
                 Kind{PngKind::Palette, 8, 1500, 1500}, Kind{PngKind::Palette, 4, 333, 40},
                 Kind{PngKind::Palette, 2, 5, 3}, Kind{PngKind::Palette, 1, 16385, 700}}) {
    SCOPED_TRACE(std::to_string(int(k.kind)) + "/" + std::to_string(k.depth) + " " + std::to_string(k.w));
    const std::vector<uint8_t> rows = MakeRows(k, seed);
    const size_t stride = k.kind == PngKind::Rgb ? size_t(k.w) * 3 : k.w;
    const api::PngLayout layout{k.w, k.h, k.kind, k.depth, palette};
    const std::string one = Encode(layout, rows, stride, 1, true);
    EXPECT_EQ(Encode(layout, rows, stride, 4, true), one);
    EXPECT_EQ(Encode(layout, rows, stride, 16, true), one);
    // The length of 24 is given because the keyword ends in a zero byte, at which a plain C string
    // would stop.
    EXPECT_NE(one.find(std::string("tEXtSource\0a picture.gif", 24)), std::string::npos);
    // The unnamed stream is closed at the end of this statement, so the file is complete before it
    // is read back.
    std::ofstream(path, std::ios::binary) << one;
    ReferencePicture back;
    ASSERT_TRUE(ReadReferencePng(path, back));
    ASSERT_EQ(uint32_t(back.width), k.w);
    ASSERT_EQ(uint32_t(back.height), k.h);
    std::vector<uint8_t> want(size_t(k.w) * k.h * 3);
    // Grey samples are scaled to the full 8-bit range: at depth 2 top is 3, so a sample of 2
    // becomes 170.
    const unsigned top = (1u << k.depth) - 1;
    for (size_t i = 0; i < size_t(k.w) * k.h; ++i)
      for (int c = 0; c < 3; ++c)
        want[3 * i + c] = k.kind == PngKind::Rgb    ? rows[3 * i + c]
                          : k.kind == PngKind::Grey ? uint8_t(rows[i] * 255 / top)
                                                    : palette[3 * rows[i] + c];
    EXPECT_TRUE(back.rgb == want);
  }
  std::filesystem::remove(path);
}

TEST(PngWriter, RefusalsAndFailuresAreReported) {
  const api::PngLayout layout{4, 3, api::PngKind::Rgb, 8, nullptr};
  const std::vector<uint8_t> rows(4 * 3 * 3, 9);
  auto keep = [](const uint8_t*, size_t) { return true; };
  {
    api::PngWriter w(layout, keep);
    // Refused in turn: an empty keyword, a leading space, 80 characters where PNG allows 79, and a
    // zero byte inside the text.
    EXPECT_FALSE(w.AddText("", "x"));
    EXPECT_FALSE(w.AddText(" lead", "x"));
    EXPECT_FALSE(w.AddText(std::string(80, 'k'), "x"));
    EXPECT_FALSE(w.AddText("Key", std::string("a\0b", 3)));
    EXPECT_TRUE(w.WriteRows(rows.data(), 2, 12));
    EXPECT_FALSE(w.AddText("Late", "after the rows"));
    EXPECT_FALSE(w.Finish()) << "a row is missing";
    EXPECT_FALSE(w.error().empty());
  }
  {
    api::PngWriter w(layout, keep);
    // Four rows are offered to a picture of three.
    EXPECT_FALSE(w.WriteRows(rows.data(), 4, 12));
  }
  {
    api::PngWriter w(layout, [](const uint8_t*, size_t) { return false; });
    // The result is not checked here, since the test only requires the sink's failure to be known
    // by Finish.
    w.WriteRows(rows.data(), 3, 12);
    EXPECT_FALSE(w.Finish());
    EXPECT_FALSE(w.error().empty());
  }
  // A zero width, a grey depth of 3 and a palette picture without a palette. The constructor
  // returns no status, so the refusal has to show in WriteRows and again in Finish.
  for (const api::PngLayout& bad : {api::PngLayout{0, 3}, api::PngLayout{3, 3, api::PngKind::Grey, 3},
                                         api::PngLayout{3, 3, api::PngKind::Palette, 8, nullptr}}) {
    api::PngWriter w(bad, keep);
    EXPECT_FALSE(w.WriteRows(rows.data(), 1, 12));
    EXPECT_FALSE(w.Finish());
  }
}
