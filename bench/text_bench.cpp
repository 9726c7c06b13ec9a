// The text screen: console output through DOS and the video BIOS, the
// scan-out of 80 x 25 cells, and what loading the font adds to a machine.
#include <benchmark/benchmark.h>

#include <string>

#include "machine/machine.h"
#include "machine/vga/font.h"

namespace {

std::unique_ptr<machine::Machine> QuietMachine() {
  auto m = machine::BuildMachine(machine::MachineConfig{});
  m->consoleSink = nullptr;
  return m;
}

// A full line that scrolls the screen each time.
void BM_ConsoleLine(benchmark::State& st) {
  auto m = QuietMachine();
  const std::string line = std::string(79, 'x') + "\n";
  for (auto _ : st) m->ConsoleWrite(line);
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(line.size()));
}
BENCHMARK(BM_ConsoleLine);

void BM_TextScanOut(benchmark::State& st) {
  auto m = QuietMachine();
  for (int i = 0; i < 25; ++i) m->ConsoleWrite("TORVIS: error opening file LANDSCAPE.GIF \xC9\xCD\xBB\n");
  for (auto _ : st) benchmark::DoNotOptimize(m->video->ScanOut());
  st.SetItemsProcessed(int64_t(st.iterations()) * 720 * 400);
}
BENCHMARK(BM_TextScanOut);

void BM_LoadVgaFont(benchmark::State& st) {
  machine::VgaFont font;
  std::string error;
  for (auto _ : st) benchmark::DoNotOptimize(machine::LoadVgaFont(machine::kConsoleFontDir, font, error));
}
BENCHMARK(BM_LoadVgaFont);

void BM_BuildMachine(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(machine::BuildMachine(machine::MachineConfig{}));
}
BENCHMARK(BM_BuildMachine);

}  // namespace
