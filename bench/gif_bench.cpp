// Decoding a large noisy 8-bit GIF: our reader into an ImageBuffer against
// giflib's decoder on the same file, in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "image/image_buffer.h"
#include "machine/machine.h"
#include "platform/current.h"
#include "readers/frame.h"

#ifdef TORVIS_HAVE_GIFLIB
#include <gif_lib.h>
#endif

namespace {

constexpr int kWidth = 2400, kHeight = 1800;  // 4.3 megapixels

// Codes of a stream as the decoder counts them; written with a clear code
// every 3800 codes so most codes are 12 bits wide.
struct CodeWriter {
  std::string bytes;
  uint32_t bits = 0;
  unsigned count = 0;
  void Put(unsigned code, unsigned size) {
    bits |= uint32_t(code) << count;
    count += size;
    while (count >= 8) {
      bytes += char(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
  }
};

// Noise with short repeats: most codes name strings of 1 to 3 pixels, the
// way noisy photographs compress.
std::vector<uint8_t> NoisePixels() {
  std::mt19937 random(11);
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (random() % 4 == 0 && i) ? pixels[i - 1] : uint8_t(random());
  return pixels;
}

std::string NoisyGif() {
  const std::vector<uint8_t> pixels = NoisePixels();
  // A plain LZW encoder with a dictionary of (prefix, pixel) pairs.
  CodeWriter w;
  const unsigned clear = 256, end = 257;
  std::vector<int32_t> dict(size_t(4096) * 256, -1);
  unsigned next = 258, size = 9;
  w.Put(clear, size);
  int32_t prefix = pixels[0];
  for (size_t i = 1; i < pixels.size(); ++i) {
    const uint8_t c = pixels[i];
    int32_t& slot = dict[size_t(prefix) * 256 + c];
    if (slot >= 0) {
      prefix = slot;
      continue;
    }
    w.Put(unsigned(prefix), size);
    if (next < 4096) {
      slot = int32_t(next++);
      if (next > (1u << size) && size < 12) ++size;
    } else {
      w.Put(clear, size);
      std::fill(dict.begin(), dict.end(), -1);
      next = 258;
      size = 9;
    }
    prefix = c;
  }
  w.Put(unsigned(prefix), size);
  w.Put(end, size);
  if (w.count) w.bytes += char(w.bits & 0xFF);

  std::string s = "GIF89a";
  auto word = [&](uint16_t v) { s += char(v & 0xFF), s += char(v >> 8); };
  word(kWidth), word(kHeight);
  s += char(0xF7), s += char(0), s += char(0);
  for (int i = 0; i < 256; ++i) s += char(i), s += char(255 - i), s += char(i / 2);
  s += char(0x2C);
  word(0), word(0), word(kWidth), word(kHeight);
  s += char(0);
  s += char(8);
  for (size_t i = 0; i < w.bytes.size(); i += 255) {
    size_t n = std::min<size_t>(255, w.bytes.size() - i);
    s += char(n);
    s += w.bytes.substr(i, n);
  }
  s += char(0);
  s += char(0x3B);
  return s;
}

const std::filesystem::path& GifPath() {
  static const std::filesystem::path path = [] {
    auto dir = std::filesystem::temp_directory_path() / "torvis-bench";
    std::filesystem::create_directories(dir);
    auto p = dir / "NOISE.GIF";
    std::ofstream(p, std::ios::binary) << NoisyGif();
    return p;
  }();
  return path;
}

void BM_GifNoiseTorvis(benchmark::State& st) {
  const auto path = GifPath();
  machine::MachineConfig config;
  auto m = machine::BuildMachine(config);
  m->dos().MapDrive(0, path.parent_path());
  platform::SetCurrentMachine(m.get());
  {
    // The decode must be the picture the file was made from.
    ReaderState state;
    ReaderContext context{state};
    ImageBuffer image{};
    bool same = ReadGif(context, ReaderVariant::Buffer, "NOISE.GIF", image, TARGET_BUFFER, MEM_ANY, 0, 0) == STATUS_OK;
    const std::vector<uint8_t> pixels = NoisePixels();
    std::vector<uint8_t> row(size_t(image.bytesPerRow));
    for (int y = 0; same && y < kHeight; ++y) {
      GetImageRow(image, row.data(), int16_t(kHeight - 1 - y), uint16_t(row.size()));
      same = std::equal(row.begin(), row.begin() + kWidth, pixels.begin() + size_t(y) * kWidth);
    }
    FreeImageStorage(image);
    if (!same) st.SkipWithError("decode differs from the picture");
  }
  for (auto _ : st) {
    ReaderState state;
    ReaderContext context{state};
    ImageBuffer image{};
    StatusCode s = ReadGif(context, ReaderVariant::Buffer, "NOISE.GIF", image, TARGET_BUFFER, MEM_ANY, 0, 0);
    FreeImageStorage(image);
    if (s != STATUS_OK) {
      st.SkipWithError("read failed");
      break;
    }
  }
  platform::SetCurrentMachine(nullptr);
  st.SetItemsProcessed(st.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_GifNoiseTorvis)->Unit(benchmark::kMillisecond);

#ifdef TORVIS_HAVE_GIFLIB
void BM_GifNoiseGiflib(benchmark::State& st) {
  const std::string path = GifPath().string();
  for (auto _ : st) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif || DGifSlurp(gif) != GIF_OK) {
      st.SkipWithError("giflib failed");
      if (gif) DGifCloseFile(gif, &error);
      break;
    }
    benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
    DGifCloseFile(gif, &error);
  }
  st.SetItemsProcessed(st.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_GifNoiseGiflib)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
