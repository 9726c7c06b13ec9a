// The C API's decode of a 12-megapixel JPEG beside torvis-topng's own (a
// fresh machine with a scratch directory, then the same reading into RGB),
// at one and at four decoding threads.
#include <benchmark/benchmark.h>

#include <fstream>

#include "api/picture.h"
#include "lib/machines.h"
#include "photo.h"
#include "platform/current.h"
#include "torvis/torvis.h"

namespace {

// The photo as a file (4:2:0, the common camera layout), written once.
const std::string& PhotoFile() {
  static benchphoto::TempDirectory dir{std::filesystem::temp_directory_path() / "torvis-api-bench"};
  static std::string path = [] {
    std::filesystem::create_directories(dir.path);
    const std::vector<uint8_t>& jpeg = benchphoto::Photo(2, 2, false);
    std::string p = (dir.path / "photo.jpg").string();
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    return p;
  }();
  return path;
}

void TopngDecode(benchmark::State& state) {
  torvis_set_decode_threads(int(state.range(0)));
  tools::MachineMaker maker;
  std::string error;
  if (!maker.ReadEnvironment(error)) state.SkipWithError(error.c_str());
  const std::string& path = PhotoFile();
  for (auto _ : state) {
    tools::ScratchDir scratch;
    auto machine = maker.Build(scratch.path());
    platform::SetCurrentMachine(machine.get());
    machine::Picture picture;
    if (api::ReadPicture(path, picture).code != 1) state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(picture.rgb.data());
    platform::SetCurrentMachine(nullptr);
  }
}

void CApiDecode(benchmark::State& state) {
  torvis_set_decode_threads(int(state.range(0)));
  const std::string& path = PhotoFile();
  for (auto _ : state) {
    torvis_picture picture;
    if (torvis_decode_file(path.c_str(), &picture) != 0) state.SkipWithError(torvis_last_reason());
    benchmark::DoNotOptimize(picture.pixels);
    torvis_picture_free(&picture);
  }
}

// The same photo's bytes from memory.
void CApiDecodeMemory(benchmark::State& state) {
  torvis_set_decode_threads(int(state.range(0)));
  const std::vector<uint8_t>& jpeg = benchphoto::Photo(2, 2, false);
  for (auto _ : state) {
    torvis_picture picture;
    if (torvis_decode_memory(jpeg.data(), jpeg.size(), &picture) != 0) state.SkipWithError(torvis_last_reason());
    benchmark::DoNotOptimize(picture.pixels);
    torvis_picture_free(&picture);
  }
}

}  // namespace

BENCHMARK(CApiDecodeMemory)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TopngDecode)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CApiDecode)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
