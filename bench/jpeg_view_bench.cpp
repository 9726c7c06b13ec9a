// The whole view of a 12-megapixel JFIF on an emulated card: identification,
// decode, colour reduction and the show (or the decode straight into the
// 15-bit screen), and the decode into a 24-bit buffer alone. Peers and peak
// memory: bench/compare-jpeg-view.sh.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "display/vga/display_state.h"
#include "identify/identify.h"
#include "image/image_buffer.h"
#include "viewer/view_compressed.h"
#include "machine/machine.h"
#include "photo.h"
#include "platform/current.h"

namespace {

// BIG.JPG, 4000 x 3000: the mirrored corpus photo at 4:2:0 (bench/photo.h).
using benchphoto::TempDirectory;

const std::filesystem::path& PhotoDirectory() {
  static const TempDirectory dir{[] {
    auto d = std::filesystem::temp_directory_path() / ("torvis-view-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    const auto& file = benchphoto::Photo(2, 2, false);
    if (!file.empty()) {
      std::ofstream out(d / "BIG.JPG", std::ios::binary);
      out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    return d;
  }()};
  return dir.path;
}

// Swap files on a RAM disk (R:, in /dev/shm), as a DOS user with one would
// set TMP; empty when there is none.
const std::filesystem::path& RamDisk() {
  static const TempDirectory dir{[] {
    std::error_code ec;
    auto d = std::filesystem::path("/dev/shm") / ("torvis-view-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(d, ec);
    return ec ? std::filesystem::path() : d;
  }()};
  return dir.path;
}

class BenchMachine {
 public:
  explicit BenchMachine(const std::string& settings, bool ramDisk = false) {
    machine::MachineConfig config;
    std::string error;
    machine::ParseMachineConfig(settings, config, error);
    machine_ = machine::BuildMachine(config);
    machine_->dos().MapDrive(0, PhotoDirectory());
    if (ramDisk && !RamDisk().empty()) {
      machine_->dos().MapDrive('R', RamDisk());
      machine_->environment["TMP"] = "R:\\";
    }
    platform::SetCurrentMachine(machine_.get());
  }
  ~BenchMachine() { platform::SetCurrentMachine(nullptr); }
  machine::Machine& m() { return *machine_; }

 private:
  std::unique_ptr<machine::Machine> machine_;
};

void ViewPhoto(benchmark::State& state, const char* settings, bool ramDisk) {
  if (!std::filesystem::exists(PhotoDirectory() / "BIG.JPG")) return state.SkipWithError("no corpus photo");
  if (ramDisk && RamDisk().empty()) return state.SkipWithError("no /dev/shm");
  BenchMachine bench(settings, ramDisk);
  auto compressed = std::make_unique<jpeg::CompressedState>();
  for (auto _ : state) {
    DisplayState display;
    FormatReport report;
    IdentifyFile("BIG.JPG", report);
    StatusCode rc = viewer::ViewCompressedScreen(display, *compressed, "BIG.JPG", 0, 0);
    if (rc != STATUS_OK) return state.SkipWithError("view failed");
  }
  if (std::getenv("TORVIS_BENCH_HASH")) {
    // The screen as shown, through the DAC: the same hash means the same palette and pixels.
    const machine::Picture screen = bench.m().video->ScanOut();
    std::fprintf(stderr, "hash view %s %dx%d %016llx\n", settings, int(screen.width), int(screen.height),
                 static_cast<unsigned long long>(benchphoto::Fnv1a(screen.rgb.data(), screen.rgb.size())));
  }
  state.SetItemsProcessed(state.iterations() * 4000 * 3000);
}

void DecodePhoto(benchmark::State& state) {
  if (!std::filesystem::exists(PhotoDirectory() / "BIG.JPG")) return state.SkipWithError("no corpus photo");
  BenchMachine bench("ems=65535,xms=0");
  auto compressed = std::make_unique<jpeg::CompressedState>();
  for (auto _ : state) {
    ImageBuffer image{};
    if (jpeg::DecodeCompressedToImage(*compressed, "BIG.JPG", image) != STATUS_OK)
      return state.SkipWithError("decode failed");
    FreeImageStorage(image);
  }
  state.SetItemsProcessed(state.iterations() * 4000 * 3000);
}

// The 36 MB picture outgrows EMS and XMS: its rows go to a swap file in TMP.
BENCHMARK_CAPTURE(ViewPhoto, reduced_et4000_no_hicolor, "hicolor=no", false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(ViewPhoto, reduced_et4000_no_hicolor_tmp_on_ram_disk, "hicolor=no", true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(ViewPhoto, direct_15bit_default, "", false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecodePhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
