// The whole view of a 12-megapixel JFIF on an emulated card: identification,
// decode, colour reduction and the show (or the decode straight into the
// 15-bit screen), and the decode into a 24-bit buffer alone. Peers and peak
// memory: bench/compare-jpeg-view.sh.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "display/vga/display_state.h"
#include "identify/identify.h"
#include "image/image_buffer.h"
#include "jpeg/view_screen.h"
#include "machine/machine.h"
#include "platform/current.h"

namespace {

// BIG.JPG, 4000 x 3000: a corpus photo scaled up and coded by cjpeg.
struct TempDirectory {
  std::filesystem::path path;
  ~TempDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::filesystem::path& PhotoDirectory() {
  static const TempDirectory dir{[] {
    auto d = std::filesystem::temp_directory_path() / ("torvis-view-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    const std::string png = std::string(TORVIS_CORPUS_DIR) + "/reference/jpeg/pil-flower.jpg.png";
    const std::string command = "convert-im6.q16 '" + png + "' -resize '4000x3000!' ppm:- | cjpeg -quality 90 > '" +
                                (d / "BIG.JPG").string() + "'";
    if (std::system(command.c_str()) != 0) std::filesystem::remove(d / "BIG.JPG");
    return d;
  }()};
  return dir.path;
}

class BenchMachine {
 public:
  explicit BenchMachine(const std::string& settings) {
    machine::MachineConfig config;
    std::string error;
    machine::ParseMachineConfig(settings, config, error);
    machine_ = machine::BuildMachine(config);
    machine_->dos().MapDrive(0, PhotoDirectory());
    platform::SetCurrentMachine(machine_.get());
  }
  ~BenchMachine() { platform::SetCurrentMachine(nullptr); }

 private:
  std::unique_ptr<machine::Machine> machine_;
};

void ViewPhoto(benchmark::State& state, const char* settings) {
  if (!std::filesystem::exists(PhotoDirectory() / "BIG.JPG")) return state.SkipWithError("no photo (convert, cjpeg)");
  BenchMachine bench(settings);
  auto compressed = std::make_unique<jpeg::CompressedState>();
  for (auto _ : state) {
    DisplayState display;
    FormatReport report;
    IdentifyFile("BIG.JPG", report);
    StatusCode rc = jpeg::ViewCompressedScreen(display, *compressed, "BIG.JPG", 0, 0);
    if (rc != STATUS_OK) return state.SkipWithError("view failed");
  }
  state.SetItemsProcessed(state.iterations() * 4000 * 3000);
}

void DecodePhoto(benchmark::State& state) {
  if (!std::filesystem::exists(PhotoDirectory() / "BIG.JPG")) return state.SkipWithError("no photo (convert, cjpeg)");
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

BENCHMARK_CAPTURE(ViewPhoto, reduced_et4000_no_hicolor, "hicolor=no")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ViewPhoto, direct_15bit_default, "")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecodePhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
