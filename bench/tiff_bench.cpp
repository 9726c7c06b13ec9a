// A 12-megapixel 24-bit LZW TIFF with the horizontal predictor (4000 x 3000,
// written by libtiff) in strips of 8 rows, of one row, and as one strip:
// decoded by our strip decoder and by libtiff side by side, and read whole
// by ReadTiff into an image buffer. Large strips take the streamed decoder.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/image_buffer.h"
#include "machine/machine.h"
#include "platform/current.h"
#include "readers/frame.h"
#include "readers/tiff_decode.h"

#ifdef TORVIS_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000, kRowsPerStrip = 8;

std::filesystem::path BenchDir() {
  auto dir = std::filesystem::temp_directory_path() / "torvis-bench";
  std::filesystem::create_directories(dir);
  return dir;
}

// A photo-like picture: smooth gradients with a little noise.
std::vector<uint8_t> PictureRow(uint32_t y) {
  std::vector<uint8_t> row(kWidth * 3);
  uint32_t seed = y * 2654435761u;
  for (uint32_t x = 0; x < kWidth; ++x) {
    seed = seed * 1103515245u + 12345u;
    const int noise = int((seed >> 16) & 7) - 3;
    row[3 * x] = uint8_t((x * 255 / kWidth) + noise);
    row[3 * x + 1] = uint8_t((y * 255 / kHeight) + noise);
    row[3 * x + 2] = uint8_t(((x + y) / 23) + noise);
  }
  return row;
}

#ifdef TORVIS_HAVE_LIBTIFF
// The picture in strips of `rows` rows (the whole picture for kHeight).
std::string TiffName(uint32_t rows) {
  return rows == kRowsPerStrip ? "BIG.TIF" : rows == 1 ? "BIGROW.TIF" : "BIGONE.TIF";
}

std::filesystem::path BigTiff(uint32_t rows = kRowsPerStrip) {
  const auto p = BenchDir() / TiffName(rows);
  if (std::filesystem::exists(p)) return p;
  TIFF* t = TIFFOpen(p.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
  for (uint32_t y = 0; y < kHeight; ++y) {
    std::vector<uint8_t> row = PictureRow(y);
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  TIFFClose(t);
  return p;
}

// The file's strips as stored, for decoding from memory.
std::vector<std::vector<uint8_t>> RawStrips() {
  std::vector<std::vector<uint8_t>> strips;
  TIFF* t = TIFFOpen(BigTiff().c_str(), "r");
  const uint32_t n = TIFFNumberOfStrips(t);
  for (uint32_t s = 0; s < n; ++s) {
    std::vector<uint8_t> raw(TIFFRawStripSize(t, s));
    TIFFReadRawStrip(t, s, raw.data(), tmsize_t(raw.size()));
    strips.push_back(std::move(raw));
  }
  TIFFClose(t);
  return strips;
}

// libtiff: every strip decoded (predictor undone) into one buffer, made
// before the timing so that the 36 MB of the one-strip file cost it nothing.
void LibtiffLzw(benchmark::State& st, uint32_t rows) {
  const std::string path = BigTiff(rows).string();
  TIFF* probe = TIFFOpen(path.c_str(), "r");
  std::vector<uint8_t> strip(size_t(TIFFStripSize(probe)));
  TIFFClose(probe);
  for (auto _ : st) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    const uint32_t n = TIFFNumberOfStrips(t);
    for (uint32_t s = 0; s < n; ++s) benchmark::DoNotOptimize(TIFFReadEncodedStrip(t, s, strip.data(), -1));
    TIFFClose(t);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kWidth * kHeight);
}
void BM_LibtiffLzwPredictor12MP(benchmark::State& st) { LibtiffLzw(st, kRowsPerStrip); }
void BM_LibtiffLzwPredictor12MPRowStrips(benchmark::State& st) { LibtiffLzw(st, 1); }
void BM_LibtiffLzwPredictor12MPOneStrip(benchmark::State& st) { LibtiffLzw(st, kHeight); }
BENCHMARK(BM_LibtiffLzwPredictor12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffLzwPredictor12MPRowStrips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffLzwPredictor12MPOneStrip)->Unit(benchmark::kMillisecond);

struct BenchMachine {
  std::unique_ptr<machine::Machine> m;
  explicit BenchMachine(const std::string& settings) {
    machine::MachineConfig config;
    std::string error;
    machine::ParseMachineConfig(settings, config, error);
    m = machine::BuildMachine(config);
    m->dos().MapDrive(0, BenchDir());
    platform::SetCurrentMachine(m.get());
  }
  ~BenchMachine() { platform::SetCurrentMachine(nullptr); }
};

// The same strips through our decoder and the predictor, from memory.
void BM_TorvisLzwPredictor12MP(benchmark::State& st) {
  const std::vector<std::vector<uint8_t>> strips = RawStrips();
  BenchMachine bm("");
  const uint32_t rowLength = kWidth * 3, outputSize = kRowsPerStrip * rowLength + 10;
  TiffLzwState lzw;
  StartTiffLzw(lzw, outputSize);
  std::vector<uint8_t> output(outputSize), row(rowLength);
  for (auto _ : st) {
    for (const auto& strip : strips) {
      DecodeTiffLzwStrip(lzw, strip.data(), uint32_t(strip.size()), output.data(), outputSize);
      for (uint32_t r = 0; r < kRowsPerStrip; ++r) UndoPredictor24(kWidth, output.data() + r * rowLength, row.data());
      benchmark::DoNotOptimize(row.data());
    }
  }
  StopTiffLzw(lzw);
  st.SetItemsProcessed(int64_t(st.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_TorvisLzwPredictor12MP)->Unit(benchmark::kMillisecond);

// The streaming decoder that takes strips too large for memory, a row at a time.
void BM_TorvisLzwStreamed12MP(benchmark::State& st) {
  const std::vector<std::vector<uint8_t>> strips = RawStrips();
  BenchMachine bm("");
  const uint32_t rowLength = kWidth * 3;
  TiffLzwStream stream;
  OpenTiffLzwStream(stream);
  std::vector<uint8_t> row(rowLength);
  for (auto _ : st) {
    for (const auto& strip : strips) {
      TiffByteInput input;
      MemoryTiffByteInput(input, strip.data(), uint32_t(strip.size()));
      StartTiffLzwStrip(stream, input, uint32_t(strip.size()));
      for (uint32_t r = 0; r < kRowsPerStrip; ++r) {
        ReadTiffLzwStream(stream, row.data(), rowLength);
        UndoPredictor24(kWidth, row.data(), row.data());
      }
      benchmark::DoNotOptimize(row.data());
    }
  }
  CloseTiffLzwStream(stream);
  st.SetItemsProcessed(int64_t(st.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_TorvisLzwStreamed12MP)->Unit(benchmark::kMillisecond);

// The whole reader: file, strips, rows into XMS storage on the emulated PC.
void ReadTiffLzw(benchmark::State& st, uint32_t rows) {
  BigTiff(rows);
  const std::string name = TiffName(rows);
  BenchMachine bm("xms=65535");
  ReaderState state;
  ReaderContext context{state};
  for (auto _ : st) {
    ImageBuffer image{};
    StatusCode s = ReadTiff(context, ReaderVariant::Buffer, name.c_str(), image, TARGET_BUFFER, MEM_ANY, 0, 0);
    if (s != STATUS_OK) st.SkipWithError("ReadTiff failed");
    FreeImageStorage(image);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kWidth * kHeight);
}
void BM_ReadTiffLzwPredictor12MP(benchmark::State& st) { ReadTiffLzw(st, kRowsPerStrip); }
void BM_ReadTiffLzwPredictor12MPRowStrips(benchmark::State& st) { ReadTiffLzw(st, 1); }
void BM_ReadTiffLzwPredictor12MPOneStrip(benchmark::State& st) { ReadTiffLzw(st, kHeight); }
BENCHMARK(BM_ReadTiffLzwPredictor12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTiffLzwPredictor12MPRowStrips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTiffLzwPredictor12MPOneStrip)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
