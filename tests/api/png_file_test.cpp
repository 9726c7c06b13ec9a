#include "api/png_file.h"

#include <gtest/gtest.h>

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
        seed = seed * 1103515245u + 12345u;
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
  EXPECT_FALSE(api::WriteRgbPng("/nonexistent-dir/x.png", 1, 1, std::vector<uint8_t>(3).data(), &error));
  EXPECT_FALSE(error.empty());
  std::filesystem::remove(path);
}
