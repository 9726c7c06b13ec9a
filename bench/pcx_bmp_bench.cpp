// Reading large PCX and BMP files into an ImageBuffer on the default machine.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "image/image_buffer.h"
#include "machine/machine.h"
#include "platform/current.h"
#include "readers/frame.h"

namespace {

constexpr int kWidth = 2400, kHeight = 1800;

std::string Le(uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xFF);
  return s;
}

// Photo-like rows: short runs between literal stretches.
uint8_t Sample(int x, int y, int c) { return uint8_t(((x / (1 + (y + c) % 5)) * 7 + y * 3 + c * 40) & 0xFF); }

std::string Pcx(int planes) {
  std::string s(128, '\0');
  s[0] = 10, s[1] = 5, s[2] = 1, s[3] = 8;
  s.replace(8, 2, Le(kWidth - 1, 2));
  s.replace(10, 2, Le(kHeight - 1, 2));
  s[65] = char(planes);
  s.replace(66, 2, Le(kWidth, 2));
  for (int y = 0; y < kHeight; ++y)
    for (int c = 0; c < planes; ++c)
      for (int x = 0; x < kWidth;) {
        const uint8_t v = Sample(x, y, c);
        int n = 1;
        while (x + n < kWidth && n < 63 && Sample(x + n, y, c) == v) ++n;
        if (n > 1 || v >= 0xC0) s += char(0xC0 | n);
        s += char(v);
        x += n;
      }
  if (planes == 1) {
    s += char(12);
    for (int i = 0; i < 768; ++i) s += char(i);
  }
  return s;
}

std::string Bmp24() {
  const uint32_t stride = (kWidth * 3 + 3) / 4 * 4;
  std::string s = "BM" + Le(54 + stride * kHeight, 4) + Le(0, 4) + Le(54, 4) + Le(40, 4) + Le(kWidth, 4) +
                  Le(kHeight, 4) + Le(1, 2) + Le(24, 2) + std::string(24, '\0');
  std::string row(stride, '\0');
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) row[size_t(3 * x + c)] = char(Sample(x, y, c));
    s += row;
  }
  return s;
}

struct Files {
  std::filesystem::path dir;
  Files() {
    dir = std::filesystem::temp_directory_path() / "torvis-bench";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "BIG8.PCX", std::ios::binary) << Pcx(1);
    std::ofstream(dir / "BIG24.PCX", std::ios::binary) << Pcx(3);
    std::ofstream(dir / "BIG24.BMP", std::ios::binary) << Bmp24();
  }
};
const Files& TheFiles() {
  static const Files files;
  return files;
}

template <class Read>
void ReadLoop(benchmark::State& st, Read read, const char* name) {
  const Files& files = TheFiles();
  machine::MachineConfig config;
  auto m = machine::BuildMachine(config);
  m->dos().MapDrive(0, files.dir);
  platform::SetCurrentMachine(m.get());
  for (auto _ : st) {
    ReaderState state;
    ReaderContext context{state};
    ImageBuffer image{};
    StatusCode s = read(context, ReaderVariant::Buffer, name, image, TARGET_BUFFER, MEM_ANY, 0, 0);
    FreeImageStorage(image);
    if (s != STATUS_OK) {
      st.SkipWithError("read failed");
      break;
    }
  }
  platform::SetCurrentMachine(nullptr);
  st.SetItemsProcessed(st.iterations() * kWidth * kHeight);
}

void BM_Pcx8Large(benchmark::State& st) { ReadLoop(st, ReadPcx, "BIG8.PCX"); }
void BM_Pcx24Large(benchmark::State& st) { ReadLoop(st, ReadPcx, "BIG24.PCX"); }
void BM_Bmp24Large(benchmark::State& st) { ReadLoop(st, ReadBmp, "BIG24.BMP"); }
BENCHMARK(BM_Pcx8Large)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcx24Large)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bmp24Large)->Unit(benchmark::kMillisecond);

}  // namespace
