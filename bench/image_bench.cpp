// Sequential row writes and reads of a large 24-bit image through each
// storage kind, and the host's own file throughput beside them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "image/image_buffer.h"
#include "machine/machine.h"
#include "platform/current.h"
#include "platform/memory.h"

namespace {

struct StorageBench {
  std::unique_ptr<machine::Machine> m;
  std::filesystem::path dir;
  explicit StorageBench(const char* settings) {
    machine::MachineConfig config;
    std::string error;
    machine::ParseMachineConfig(settings, config, error);
    m = machine::BuildMachine(config);
    dir = std::filesystem::temp_directory_path() / ("torvis-image-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    m->dos().MapDrive(0, dir);
    platform::SetCurrentMachine(m.get());
  }
  ~StorageBench() {
    platform::SetCurrentMachine(nullptr);
    m.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

struct Kind {
  const char* settings;
  uint16_t request;
  int16_t height;  // of a 4000-pixel 24-bit image
};

// Conventional storage holds at most 65535 bytes and the largest EMS
// configuration 32 MiB, so those two run on shorter images.
const Kind kKinds[] = {
    {"", MEM_ANY, 5},                 // conventional
    {"ems=32768", 0x40, 2700},        // EMS
    {"xms=65535", 0x20, 3000},        // XMS
    {"", 0x80, 3000},                 // swap file
};

void RowPass(benchmark::State& state, bool write, bool backward) {
  const Kind& k = kKinds[state.range(0)];
  StorageBench b(k.settings);
  ImageBuffer ib;
  InitImageBuffer(ib, 4000, k.height, 24);
  if (AllocImageStorage(ib, k.request) != STATUS_OK) {
    state.SkipWithError("no storage");
    return;
  }
  auto* row = static_cast<uint8_t*>(platform::FarAlloc(ib.bytesPerRow));
  std::memset(row, 0x5A, ib.bytesPerRow);
  for (int16_t r = 0; r < ib.height; ++r) PutImageRow(ib, row, r, ib.bytesPerRow);
  for (auto _ : state) {
    for (int16_t i = 0; i < ib.height; ++i) {
      int16_t r = backward ? int16_t(ib.height - 1 - i) : i;
      int32_t n = write ? PutImageRow(ib, row, r, ib.bytesPerRow) : GetImageRow(ib, row, r, ib.bytesPerRow);
      benchmark::DoNotOptimize(n);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * ib.imageSize);
  state.SetLabel((ib.flags & IB_CONVENTIONAL) ? "conventional"
                 : (ib.flags & IB_EMS)        ? "EMS"
                 : (ib.flags & IB_XMS)        ? "XMS"
                                              : "swap file");
  platform::FarFree(row);
  FreeImageStorage(ib);
}

// What a reader pays: storage obtained (a swap file zero-filled), every row
// written once, storage released.
void BM_LoadImage(benchmark::State& state) {
  const Kind& k = kKinds[state.range(0)];
  StorageBench b(k.settings);
  ImageBuffer ib;
  InitImageBuffer(ib, 4000, k.height, 24);
  auto* row = static_cast<uint8_t*>(platform::FarAlloc(ib.bytesPerRow));
  std::memset(row, 0x5A, ib.bytesPerRow);
  for (auto _ : state) {
    if (AllocImageStorage(ib, k.request) != STATUS_OK) {
      state.SkipWithError("no storage");
      break;
    }
    for (int16_t r = 0; r < ib.height; ++r) benchmark::DoNotOptimize(PutImageRow(ib, row, r, ib.bytesPerRow));
    FreeImageStorage(ib);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * ib.imageSize);
  platform::FarFree(row);
}
BENCHMARK(BM_LoadImage)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_RowWrites(benchmark::State& state) { RowPass(state, true, false); }
void BM_RowReads(benchmark::State& state) { RowPass(state, false, false); }
void BM_RowReadsBackward(benchmark::State& state) { RowPass(state, false, true); }
BENCHMARK(BM_RowWrites)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowReads)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowReadsBackward)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The host writing and reading the same 36 MB in 32 KiB requests.
void BM_HostFile(benchmark::State& state) {
  const bool write = state.range(0) == 1;
  auto path = std::filesystem::temp_directory_path() / ("torvis-host-bench-" + std::to_string(getpid()));
  const size_t total = size_t(4000) * 3 * 3000;
  std::vector<uint8_t> chunk(32768, 0x5A);
  std::FILE* f = std::fopen(path.c_str(), "w+b");
  for (size_t done = 0; done < total; done += chunk.size()) std::fwrite(chunk.data(), 1, chunk.size(), f);
  for (auto _ : state) {
    std::fseek(f, 0, SEEK_SET);
    for (size_t done = 0; done < total; done += chunk.size()) {
      size_t n = write ? std::fwrite(chunk.data(), 1, chunk.size(), f) : std::fread(chunk.data(), 1, chunk.size(), f);
      benchmark::DoNotOptimize(n);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
  std::fclose(f);
  std::filesystem::remove(path);
}
BENCHMARK(BM_HostFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
