// Screen writes through the chipsets' bank routines, and the card's scan-out.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "display/vga/banks.h"
#include "display/vga/video_modes.h"
#include "machine/machine.h"
#include "platform/current.h"

namespace {

struct Screen {
  explicit Screen(const std::string& card, VideoMode mode) {
    machine::MachineConfig config;
    config.card = card;
    m = machine::BuildMachine(config);
    platform::SetCurrentMachine(m.get());
    SelectVideoMode(state, mode);
    kind = 0;
    NominalSize(mode, width, height);
    ChooseModeForImage(state, kind, width, height);
  }
  ~Screen() { platform::SetCurrentMachine(nullptr); }
  std::unique_ptr<machine::Machine> m;
  DisplayState state;
  int16_t kind, width, height;
};

// A whole screen of rows, one bank routine call per row.
void BM_WriteBankedScreen(benchmark::State& st, const char* card, VideoMode mode) {
  Screen s(card, mode);
  std::vector<uint8_t> row(size_t(s.width), 0x5A);
  for (auto _ : st)
    for (int y = 0; y < s.height; ++y) WriteBankedRow(s.state, row.data(), y, 0, s.width, s.width, s.height);
  st.SetBytesProcessed(int64_t(st.iterations()) * s.width * s.height);
}
BENCHMARK_CAPTURE(BM_WriteBankedScreen, et4000_1024, "et4000", VIDEO_1024x768);
BENCHMARK_CAPTURE(BM_WriteBankedScreen, trident_1024, "trident", VIDEO_1024x768);
BENCHMARK_CAPTURE(BM_WriteBankedScreen, video7_800, "video7", VIDEO_800x600);
BENCHMARK_CAPTURE(BM_WriteBankedScreen, everex_1024, "everex", VIDEO_1024x768);
BENCHMARK_CAPTURE(BM_WriteBankedScreen, ct_800, "ct", VIDEO_800x600);

void BM_ScanOut(benchmark::State& st) {
  Screen s("et4000", VIDEO_1024x768);
  for (auto _ : st) benchmark::DoNotOptimize(s.m->video->ScanOut());
  st.SetItemsProcessed(int64_t(st.iterations()) * s.width * s.height);
}
BENCHMARK(BM_ScanOut);

// The mode choice runs the whole detection each time.
void BM_ChooseModeForImage(benchmark::State& st) {
  Screen s("seq6", VIDEO_800x600);  // the last chipset tested: every probe runs
  for (auto _ : st) {
    int16_t kind = 0, w = 800, h = 600;
    ChooseModeForImage(s.state, kind, w, h);
  }
}
BENCHMARK(BM_ChooseModeForImage);

}  // namespace
