// Writing a 12-megapixel photograph as a PNG file: our writer (adaptive
// filters, deflated in pieces) against libpng at its default settings, the
// way the screens were written before, on the same pixels in one run.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api/png_file.h"

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000;

// The corpus photograph's reference decode, tiled (every other copy mirrored,
// so the seams stay smooth) to 4000 x 3000.
const std::vector<uint8_t>& Photo() {
  static const std::vector<uint8_t> photo = [] {
    std::vector<uint8_t> out;
    const std::string path = std::string(TORVIS_CORPUS_DIR) + "/reference/jpeg/gen-641x479.jpg.png";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_read_struct(&png, &info, nullptr);
      std::fclose(f);
      return std::vector<uint8_t>();
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    png_read_update_info(png, info);
    const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    std::vector<uint8_t> src(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y) png_read_row(png, src.data() + size_t(y) * w * 3, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    out.resize(size_t(kWidth) * kHeight * 3);
    for (uint32_t y = 0; y < kHeight; ++y) {
      const uint32_t ty = y % (2 * h), sy = ty < h ? ty : 2 * h - 1 - ty;
      for (uint32_t x = 0; x < kWidth; ++x) {
        const uint32_t tx = x % (2 * w), sx = tx < w ? tx : 2 * w - 1 - tx;
        for (int c = 0; c < 3; ++c) out[(size_t(y) * kWidth + x) * 3 + c] = src[(size_t(sy) * w + sx) * 3 + c];
      }
    }
    return out;
  }();
  return photo;
}

void BM_WritePng12Mpx(benchmark::State& state) {
  const auto& rgb = Photo();
  if (rgb.empty()) return state.SkipWithError("corpus photograph missing");
  size_t bytes = 0;
  for (auto _ : state) {
    std::string png = api::EncodeRgbPng(kWidth, kHeight, rgb.data());
    bytes = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["png_bytes"] = double(bytes);
}
BENCHMARK(BM_WritePng12Mpx)->Unit(benchmark::kMillisecond)->Iterations(3);

// The writer on N host threads, rows handed over one at a time as a decoder
// gives them; the file's bytes are the same for every N.
void BM_WritePngThreads12Mpx(benchmark::State& state) {
  const auto& rgb = Photo();
  if (rgb.empty()) return state.SkipWithError("corpus photograph missing");
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    api::PngWriter writer({kWidth, kHeight, api::PngKind::Rgb, 8, nullptr},
                          [&](const uint8_t*, size_t n) { return bytes += n, true; }, unsigned(state.range(0)));
    for (uint32_t y = 0; y < kHeight; ++y) writer.WriteRows(rgb.data() + size_t(y) * kWidth * 3, 1, 0);
    if (!writer.Finish()) return state.SkipWithError(writer.error().c_str());
  }
  state.counters["png_bytes"] = double(bytes);
}
BENCHMARK(BM_WritePngThreads12Mpx)->Arg(1)->Arg(4)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

void WriteToString(png_structp png, png_bytep data, png_size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

void BM_LibpngDefault12Mpx(benchmark::State& state) {
  const auto& rgb = Photo();
  if (rgb.empty()) return state.SkipWithError("corpus photograph missing");
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, WriteToString, nullptr);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < kHeight; ++y) png_write_row(png, rgb.data() + size_t(y) * kWidth * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["png_bytes"] = double(bytes);
}
BENCHMARK(BM_LibpngDefault12Mpx)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
