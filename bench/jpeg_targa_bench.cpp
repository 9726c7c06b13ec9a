// JPEG-family files straight into the TARGA board: a 12-megapixel JFIF shrunk
// to the 512 x 480 frame, and a 512 x 480 one shown as it is, on 16- and
// 32-bit boards; beside them the decode of the small one into a 24-bit buffer.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "display/targa/targa_setup.h"
#include "photo.h"
#include "image/image_buffer.h"
#include "viewer/view_compressed.h"
#include "viewer/view_compressed_targa.h"
#include "machine/machine.h"
#include "platform/current.h"

namespace {

using benchphoto::TempDirectory;

// BIG.JPG 4000 x 3000 and FRAME.JPG 512 x 480: a corpus photo scaled and
// coded by cjpeg.
const std::filesystem::path& PhotoDirectory() {
  static const TempDirectory dir{[] {
    auto d = std::filesystem::temp_directory_path() / ("torvis-targa-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    const std::string png = std::string(TORVIS_CORPUS_DIR) + "/reference/jpeg/pil-flower.jpg.png";
    for (auto [name, size] : {std::pair{"BIG.JPG", "4000x3000!"}, std::pair{"FRAME.JPG", "512x480!"}}) {
      const std::string command = "convert-im6.q16 '" + png + "' -resize '" + size + "' ppm:- | cjpeg -quality 90 > '" +
                                  (d / name).string() + "'";
      if (std::system(command.c_str()) != 0) std::filesystem::remove(d / name);
    }
    return d;
  }()};
  return dir.path;
}

class BenchMachine {
 public:
  explicit BenchMachine(const std::string& settings, const char* targaset) {
    machine::MachineConfig config;
    std::string error;
    machine::ParseMachineConfig(settings, config, error);
    machine_ = machine::BuildMachine(config);
    machine_->dos().MapDrive(0, PhotoDirectory());
    machine_->environment["TARGASET"] = targaset;
    platform::SetCurrentMachine(machine_.get());
  }
  ~BenchMachine() { platform::SetCurrentMachine(nullptr); }

 private:
  std::unique_ptr<machine::Machine> machine_;
};

void ViewOnBoard(benchmark::State& state, const char* file, const char* settings, const char* targaset,
                 int64_t pixels) {
  if (!std::filesystem::exists(PhotoDirectory() / file)) return state.SkipWithError("no photo (convert, cjpeg)");
  BenchMachine bench(settings, targaset);
  TargaConfig targa;
  if (InitTargaBoard(targa) != 1) return state.SkipWithError("no board");
  auto compressed = std::make_unique<jpeg::CompressedState>();
  for (auto _ : state)
    if (viewer::ViewCompressedTarga(targa, *compressed, file, -1, -1) != STATUS_OK)
      return state.SkipWithError("view failed");
  state.SetItemsProcessed(state.iterations() * pixels);
}

void DecodeFrameToBuffer(benchmark::State& state) {
  if (!std::filesystem::exists(PhotoDirectory() / "FRAME.JPG")) return state.SkipWithError("no photo (convert, cjpeg)");
  BenchMachine bench("", "");
  auto compressed = std::make_unique<jpeg::CompressedState>();
  for (auto _ : state) {
    ImageBuffer image{};
    if (jpeg::DecodeCompressedToImage(*compressed, "FRAME.JPG", image) != STATUS_OK)
      return state.SkipWithError("decode failed");
    FreeImageStorage(image);
  }
  state.SetItemsProcessed(state.iterations() * 512 * 480);
}

BENCHMARK_CAPTURE(ViewOnBoard, big_shrunk_16bit, "BIG.JPG", "targa=16", "", 4000 * 3000)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ViewOnBoard, big_shrunk_32bit, "BIG.JPG", "targa=32", "T32", 4000 * 3000)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ViewOnBoard, frame_16bit, "FRAME.JPG", "targa=16", "", 512 * 480)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ViewOnBoard, frame_32bit, "FRAME.JPG", "targa=32", "T32", 512 * 480)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecodeFrameToBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
