// Reading large TGA files into an ImageBuffer, and showing a large image
// squeezed onto the screen, on the default machine.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "display/vga/display_state.h"
#include "display/vga/screen_output.h"
#include "image/image_buffer.h"
#include "machine/machine.h"
#include "platform/current.h"
#include "readers/frame.h"

namespace {

struct BenchMachine {
  std::unique_ptr<machine::Machine> m;
  std::filesystem::path dir;
  BenchMachine() {
    machine::MachineConfig config;
    m = machine::BuildMachine(config);
    dir = std::filesystem::temp_directory_path() / "torvis-bench";
    std::filesystem::create_directories(dir);
    m->dos().MapDrive(0, dir);
    platform::SetCurrentMachine(m.get());
  }
  ~BenchMachine() { platform::SetCurrentMachine(nullptr); }
};

std::string Header(uint8_t type, uint16_t w, uint16_t h, uint8_t depth) {
  std::string s(18, '\0');
  s[2] = char(type);
  s[12] = char(w & 0xFF), s[13] = char(w >> 8);
  s[14] = char(h & 0xFF), s[15] = char(h >> 8);
  s[16] = char(depth);
  s[17] = 0x20;
  return s;
}

// A 2000 x 1500 24-bit photo-like gradient, raw or run-length coded.
void WriteTga(const std::filesystem::path& p, bool rle) {
  const uint16_t w = 2000, h = 1500;
  std::string s = Header(rle ? 10 : 2, w, h, 24);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w;) {
      if (rle) {
        int n = std::min(1 + (x / 7 + y) % 50, std::min(128, w - x));
        bool run = (x + y) % 3 == 0;
        s += char((run ? 0x80 : 0) | (n - 1));
        for (int i = 0; i < (run ? 1 : n); ++i) s += char(x + i), s += char(y), s += char(x ^ y);
        x += n;
      } else {
        s += char(x), s += char(y), s += char(x ^ y);
        ++x;
      }
    }
  }
  std::ofstream(p, std::ios::binary) << s;
}

void ReadLarge(benchmark::State& st, bool rle) {
  BenchMachine bm;
  WriteTga(bm.dir / "BIG.TGA", rle);
  ReaderState state;
  ReaderContext context{state};
  for (auto _ : st) {
    ImageBuffer image{};
    StatusCode s = ReadTga(context, ReaderVariant::Buffer, "BIG.TGA", image, TARGET_BUFFER, MEM_ANY, 0, 0);
    FreeImageStorage(image);
    if (s != STATUS_OK) {
      st.SkipWithError("read failed");
      break;
    }
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * 2000 * 1500 * 3);
}

void BM_ReadTgaRaw(benchmark::State& st) { ReadLarge(st, false); }
void BM_ReadTgaRle(benchmark::State& st) { ReadLarge(st, true); }

void BM_ShowSqueezed(benchmark::State& st) {
  BenchMachine bm;
  DisplayState display;
  ImageBuffer image{};
  InitImageBuffer(image, 1600, 1200, 8);
  image.format = 4;
  AllocImageStorage(image, MEM_ANY);
  std::vector<uint8_t> row(1600);
  for (int y = 0; y < 1200; ++y) {
    for (int x = 0; x < 1600; ++x) row[x] = uint8_t(x + y);
    PutImageRow(image, row.data(), int16_t(y), 1600);
  }
  for (auto _ : st) benchmark::DoNotOptimize(ShowImageBuffer(display, image, 640, 480));
  FreeImageStorage(image);
  st.SetItemsProcessed(int64_t(st.iterations()) * 1600 * 1200);
}

BENCHMARK(BM_ReadTgaRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTgaRle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowSqueezed)->Unit(benchmark::kMillisecond);

}  // namespace
