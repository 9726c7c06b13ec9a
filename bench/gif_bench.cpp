// Decoding large 8-bit GIFs: our reader into an ImageBuffer against giflib's
// decoder on the same file, in one run. Noise (strings of 1 to 3 pixels) and
// the 12-megapixel photo quantised to 252 colours and interlaced (longer
// strings, rows out of order).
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
#include "photo.h"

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

// Rows of the picture in the order the file holds them.
std::vector<uint8_t> FileOrder(const std::vector<uint8_t>& pixels, int width, int height, bool interlaced) {
  if (!interlaced) return pixels;
  std::vector<uint8_t> out;
  out.reserve(pixels.size());
  static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = kStart[pass]; y < height; y += kStep[pass])
      out.insert(out.end(), pixels.begin() + size_t(y) * width, pixels.begin() + size_t(y + 1) * width);
  return out;
}

std::string EncodeGif(const std::vector<uint8_t>& picture, int width, int height, const uint8_t* palette,
                      bool interlaced) {
  const std::vector<uint8_t> pixels = FileOrder(picture, width, height, interlaced);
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
  word(uint16_t(width)), word(uint16_t(height));
  s += char(0xF7), s += char(0), s += char(0);
  s.append(reinterpret_cast<const char*>(palette), 768);
  s += char(0x2C);
  word(0), word(0), word(uint16_t(width)), word(uint16_t(height));
  s += char(interlaced ? 0x40 : 0);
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

std::string NoisyGif() {
  uint8_t palette[768];
  for (int i = 0; i < 256; ++i) palette[3 * i] = uint8_t(i), palette[3 * i + 1] = uint8_t(255 - i), palette[3 * i + 2] = uint8_t(i / 2);
  return EncodeGif(NoisePixels(), kWidth, kHeight, palette, false);
}

// The photo on a 6 x 7 x 6 colour cube, without dithering; empty without the photo.
const std::vector<uint8_t>& PhotoPixels() {
  static const std::vector<uint8_t> pixels = [] {
    const std::vector<uint8_t>& rgb = benchphoto::MirroredPhotoRgb();
    std::vector<uint8_t> out(rgb.size() / 3);
    for (size_t i = 0; i < out.size(); ++i) {
      const unsigned r = rgb[3 * i] * 6 / 256, g = rgb[3 * i + 1] * 7 / 256, b = rgb[3 * i + 2] * 6 / 256;
      out[i] = uint8_t((r * 7 + g) * 6 + b);
    }
    return out;
  }();
  return pixels;
}

std::string PhotoGif() {
  uint8_t palette[768] = {};
  for (unsigned i = 0; i < 252; ++i) {
    palette[3 * i] = uint8_t(i / 42 * 255 / 5);
    palette[3 * i + 1] = uint8_t(i / 6 % 7 * 255 / 6);
    palette[3 * i + 2] = uint8_t(i % 6 * 255 / 5);
  }
  return EncodeGif(PhotoPixels(), benchphoto::kWidth, benchphoto::kHeight, palette, true);
}

struct GifCase {
  const char* name;  // the file's DOS name
  int width, height;
  std::string (*make)();
  const std::vector<uint8_t>& (*pixels)();
};

const std::vector<uint8_t>& NoiseCached() {
  static const std::vector<uint8_t> pixels = NoisePixels();
  return pixels;
}

const GifCase kNoise{"NOISE.GIF", kWidth, kHeight, NoisyGif, NoiseCached};
const GifCase kPhoto{"PHOTO.GIF", benchphoto::kWidth, benchphoto::kHeight, PhotoGif, PhotoPixels};

std::filesystem::path GifDirectory() { return std::filesystem::temp_directory_path() / "torvis-bench"; }

// The case's file, written once per run.
std::filesystem::path GifPath(const GifCase& c) {
  const auto p = GifDirectory() / c.name;
  static std::vector<std::string> written;
  if (std::find(written.begin(), written.end(), c.name) == written.end()) {
    std::filesystem::create_directories(GifDirectory());
    std::ofstream(p, std::ios::binary) << c.make();
    written.push_back(c.name);
  }
  return p;
}

void GifTorvis(benchmark::State& st, const GifCase& c) {
  if (c.pixels().empty()) {
    st.SkipWithError("no photo");
    return;
  }
  const auto path = GifPath(c);
  machine::MachineConfig config;
  auto m = machine::BuildMachine(config);
  m->dos().MapDrive(0, path.parent_path());
  platform::SetCurrentMachine(m.get());
  {
    // The decode must be the picture the file was made from.
    ReaderState state;
    ReaderContext context{state};
    ImageBuffer image{};
    bool same = ReadGif(context, ReaderVariant::Buffer, c.name, image, TARGET_BUFFER, MEM_ANY, 0, 0) == STATUS_OK;
    const std::vector<uint8_t>& pixels = c.pixels();
    std::vector<uint8_t> row(size_t(image.bytesPerRow));
    for (int y = 0; same && y < c.height; ++y) {
      GetImageRow(image, row.data(), int16_t(c.height - 1 - y), uint16_t(row.size()));
      same = std::equal(row.begin(), row.begin() + c.width, pixels.begin() + size_t(y) * c.width);
    }
    FreeImageStorage(image);
    if (!same) st.SkipWithError("decode differs from the picture");
  }
  for (auto _ : st) {
    ReaderState state;
    ReaderContext context{state};
    ImageBuffer image{};
    StatusCode s = ReadGif(context, ReaderVariant::Buffer, c.name, image, TARGET_BUFFER, MEM_ANY, 0, 0);
    FreeImageStorage(image);
    if (s != STATUS_OK) {
      st.SkipWithError("read failed");
      break;
    }
  }
  platform::SetCurrentMachine(nullptr);
  st.SetItemsProcessed(st.iterations() * c.width * c.height);
}
void BM_GifNoiseTorvis(benchmark::State& st) { GifTorvis(st, kNoise); }
void BM_GifPhotoTorvis(benchmark::State& st) { GifTorvis(st, kPhoto); }
BENCHMARK(BM_GifNoiseTorvis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifPhotoTorvis)->Unit(benchmark::kMillisecond);

#ifdef TORVIS_HAVE_GIFLIB
void GifGiflib(benchmark::State& st, const GifCase& c) {
  if (c.pixels().empty()) {
    st.SkipWithError("no photo");
    return;
  }
  const std::string path = GifPath(c).string();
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
  st.SetItemsProcessed(st.iterations() * c.width * c.height);
}
void BM_GifNoiseGiflib(benchmark::State& st) { GifGiflib(st, kNoise); }
void BM_GifPhotoGiflib(benchmark::State& st) { GifGiflib(st, kPhoto); }
BENCHMARK(BM_GifNoiseGiflib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifPhotoGiflib)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
