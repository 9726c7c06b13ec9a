// Colour reduction of a 12-megapixel photo: our palette generation and
// matching, and ImageMagick's `convert -colors 256 +dither` on the same pixels.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "colour/match.h"
#include "colour/palette.h"
#include "colour/reduce.h"
#include "image/image_buffer.h"
#include "machine/machine.h"
#include "platform/current.h"
#include "platform/memory.h"
#include "photo.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

// Blue, green, red per pixel, top row first: a corpus photo scaled up
// bilinearly, so the colours are a photo's.
struct Photo {
  std::vector<uint8_t> bgr;
  std::string error;
};

const Photo& TestPhoto() {
  static Photo photo = [] {
    Photo p;
    // The mirrored corpus photo of the decoding benchmarks, blue first.
    const std::vector<uint8_t>& rgb = benchphoto::MirroredPhotoRgb();
    if (rgb.empty() || kWidth != benchphoto::kWidth || kHeight != benchphoto::kHeight) {
      p.error = "cannot read the corpus photo";
      return p;
    }
    p.bgr.resize(rgb.size());
    for (size_t i = 0; i < rgb.size(); i += 3) {
      p.bgr[i] = rgb[i + 2];
      p.bgr[i + 1] = rgb[i + 1];
      p.bgr[i + 2] = rgb[i];
    }
    return p;
  }();
  return photo;
}

// A machine with room for the photo outside conventional memory.
class BenchMachine {
 public:
  BenchMachine() {
    machine::MachineConfig config;
    std::string error;
    machine::ParseMachineConfig("ems=16384,xms=65535", config, error);
    machine_ = machine::BuildMachine(config);
    platform::SetCurrentMachine(machine_.get());
  }
  ~BenchMachine() { platform::SetCurrentMachine(nullptr); }

 private:
  std::unique_ptr<machine::Machine> machine_;
};

double MeanError(const std::vector<uint8_t>& bgr, const uint8_t* indices, const uint8_t* palette) {
  uint64_t sum = 0;
  const size_t n = bgr.size() / 3;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = palette + 3 * indices[i];
    sum += uint64_t(std::abs(bgr[3 * i + 2] - p[0]) + std::abs(bgr[3 * i + 1] - p[1]) + std::abs(bgr[3 * i] - p[2]));
  }
  return double(sum) / double(n * 3);
}

std::string ImageMagickConvert() {
  if (const char* env = std::getenv("TORVIS_IMAGEMAGICK")) return env;
  // /usr/local may hold a stand-in that only turns PNG into PPM.
  for (const char* p : {"/usr/bin/convert-im6.q16", "/usr/bin/magick", "/usr/bin/convert"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

// ImageMagick on the same pixels, timed once: seconds (0 when it cannot run)
// and the mean error per channel of what it made.
struct PeerResult {
  double seconds = 0, meanError = 0;
  std::string error;
};

const PeerResult& ImageMagickResult() {
  static PeerResult result = [] {
    PeerResult r;
    const Photo& photo = TestPhoto();
    std::string convert = ImageMagickConvert();
    if (convert.empty() || !photo.error.empty()) {
      r.error = convert.empty() ? "ImageMagick not found (set TORVIS_IMAGEMAGICK)" : photo.error;
      return r;
    }
    auto dir = std::filesystem::temp_directory_path();
    const std::string in = (dir / ("torvis-bench-" + std::to_string(getpid()) + ".bgr")).string();
    const std::string out = in + ".out.rgb";
    {
      FILE* f = std::fopen(in.c_str(), "wb");
      std::fwrite(photo.bgr.data(), 1, photo.bgr.size(), f);
      std::fclose(f);
    }
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string command = "'" + convert + "' -size " + size + " -depth 8 bgr:'" + in +
                                "' -colors 256 +dither -depth 8 rgb:'" + out + "'";
    auto start = std::chrono::steady_clock::now();
    int rc = std::system(command.c_str());
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<uint8_t> rgb(photo.bgr.size());
    FILE* f = rc == 0 ? std::fopen(out.c_str(), "rb") : nullptr;
    if (!f || std::fread(rgb.data(), 1, rgb.size(), f) != rgb.size()) {
      r.error = "convert failed";
      r.seconds = 0;
    } else {
      uint64_t sum = 0;
      for (size_t i = 0; i < rgb.size(); i += 3)
        sum += uint64_t(std::abs(photo.bgr[i + 2] - rgb[i]) + std::abs(photo.bgr[i + 1] - rgb[i + 1]) +
                        std::abs(photo.bgr[i] - rgb[i + 2]));
      r.meanError = double(sum) / double(rgb.size());
    }
    if (f) std::fclose(f);
    std::remove(in.c_str());
    std::remove(out.c_str());
    return r;
  }();
  return result;
}

// The colour work alone, on rows in host memory: histogram, palette, key
// table and mapping.
void BM_ColourCore12MP(benchmark::State& state) {
  const Photo& photo = TestPhoto();
  if (!photo.error.empty()) return state.SkipWithError(photo.error.c_str());
  BenchMachine bench;
  std::vector<uint8_t> indices(size_t(kWidth) * kHeight);
  std::vector<uint8_t> palette(768);
  auto hist = std::make_unique<ColourHistogram>();
  auto keys = std::make_unique<KeyTable>();
  std::vector<uint8_t> map(kColourKeyCount);
  for (auto _ : state) {
    std::memset(hist.get(), 0, sizeof *hist);
    for (int y = 0; y < kHeight; ++y)
      AccumulateHistogram555(&photo.bgr[size_t(y) * kWidth * 3], kWidth, 24, *hist, 1);
    HistogramToKeyOrder(*hist);
    int16_t n = GeneratePalette(uint32_t(kWidth) * kHeight >> 8, *hist, kColourKeyCount, palette.data(), 256, 0);
    BuildKeyTable(*keys, palette.data(), uint16_t(n));
    BuildPaletteIndexMap555(*keys, uint16_t(n), map.data());
    for (int y = 0; y < kHeight; ++y)
      MapRowThroughIndexMap555(map.data(), &photo.bgr[size_t(y) * kWidth * 3], kWidth, 24, &indices[size_t(y) * kWidth],
                            1);
    benchmark::DoNotOptimize(indices.data());
  }
  state.counters["mean_error"] = MeanError(photo.bgr, indices.data(), palette.data());
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_ColourCore12MP)->Unit(benchmark::kMillisecond);

// Matching by the search itself, pixel by pixel, for comparison with the map.
void BM_MapRowBySearch(benchmark::State& state) {
  const Photo& photo = TestPhoto();
  if (!photo.error.empty()) return state.SkipWithError(photo.error.c_str());
  BenchMachine bench;
  auto hist = std::make_unique<ColourHistogram>();
  for (int y = 0; y < kHeight; ++y) AccumulateHistogram(&photo.bgr[size_t(y) * kWidth * 3], kWidth, 24, *hist, 1);
  std::vector<uint8_t> palette(768), out(kWidth);
  int16_t n = GeneratePalette(uint32_t(kWidth) * kHeight >> 8, *hist, kColourKeyCount, palette.data(), 256, 0);
  KeyTable keys{};
  BuildKeyTable(keys, palette.data(), uint16_t(n));
  int y = 0;
  for (auto _ : state) {
    MapRowToPalette(keys, &photo.bgr[size_t(y) * kWidth * 3], kWidth, 24, out.data(), uint16_t(n), 1);
    benchmark::DoNotOptimize(out.data());
    y = (y + 1) % kHeight;
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
}
BENCHMARK(BM_MapRowBySearch);

}  // namespace

namespace {

void BM_ImageMagickColors256(benchmark::State& state) {
  const PeerResult& peer = ImageMagickResult();
  if (!peer.error.empty()) return state.SkipWithError(peer.error.c_str());
  for (auto _ : state) state.SetIterationTime(peer.seconds);
  state.counters["mean_error"] = peer.meanError;
}
BENCHMARK(BM_ImageMagickColors256)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The whole reduction as the viewer runs it: the photo in an ImageBuffer
// outside conventional memory, reduced into a second one. Reports how many
// times faster than ImageMagick it is, and both mean errors per channel.
void BM_ReduceToPalette12MP(benchmark::State& state) {
  const Photo& photo = TestPhoto();
  if (!photo.error.empty()) return state.SkipWithError(photo.error.c_str());
  BenchMachine bench;
  ImageBuffer source;
  InitImageBuffer(source, kWidth, kHeight, 24);
  source.blueFirst = 1;
  if (AllocImageStorage(source, MEM_ANY) != 1) return state.SkipWithError("no storage for the photo");
  for (int y = 0; y < kHeight; ++y) PutImageRow(source, &photo.bgr[size_t(y) * kWidth * 3], int16_t(y), kWidth * 3);
  ImageBuffer reduced;
  std::vector<uint8_t> indices(size_t(kWidth) * kHeight);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    FreeImageStorage(reduced);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    if (ReduceToPalette(source, reduced, 256) != 1) {
      state.SkipWithError("reduction failed");
      break;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  for (int y = 0; y < kHeight; ++y) GetImageRow(reduced, &indices[size_t(y) * kWidth], int16_t(y), kWidth);
  state.counters["mean_error"] = MeanError(photo.bgr, indices.data(), reduced.palette);
  FreeImageStorage(reduced);
  FreeImageStorage(source);
  const PeerResult& peer = ImageMagickResult();
  if (peer.error.empty()) {
    state.counters["imagemagick_s"] = peer.seconds;
    state.counters["imagemagick_mean_error"] = peer.meanError;
    if (seconds > 0) state.counters["times_faster"] = peer.seconds * double(state.iterations()) / seconds;
  }
}
BENCHMARK(BM_ReduceToPalette12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
