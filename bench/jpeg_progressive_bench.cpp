// A 12-megapixel progressive JPEG (cjpeg -progressive) decoded into a 24-bit
// buffer on the default machine, whose EMS and XMS are too small for the
// picture (it goes to a swap file), and on a machine with EMS enough for it;
// its scans are decoded together row by row. The same picture with more
// scans than can wait at once goes through the coefficient store (a swap
// file on the default machine). libjpeg-turbo decodes the first file from
// memory as the yardstick (fast integer IDCT, no fancy upsampling, as our
// decoder works).
#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "photo.h"
#include "image/image_buffer.h"
#include "viewer/view_compressed.h"
#include "machine/machine.h"
#include "platform/current.h"

namespace {

using benchphoto::TempDirectory;

// PROG.JPG, 4000 x 3000: a corpus photo scaled up and coded by cjpeg; BASE.JPG
// the same picture coded baseline, for the cost of the buffer path alone;
// MANY.JPG in 15 scans (DC per component, narrow bands, refinements).
const std::filesystem::path& PhotoDirectory() {
  static const TempDirectory dir{[] {
    auto d = std::filesystem::temp_directory_path() / ("torvis-progressive-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    const std::string png = std::string(TORVIS_CORPUS_DIR) + "/reference/jpeg/pil-flower.jpg.png";
    const std::string ppm = (d / "BIG.PPM").string();
    const std::string scans = (d / "SCANS.TXT").string();
    std::ofstream(scans) << "0: 0 0 0 2; 1 2: 0 0 0 1; 0: 1 2 0 3; 0: 3 9 0 3; 0: 10 63 0 2; 1: 1 63 0 1;\n"
                            "2: 1 63 0 1; 0: 0 0 2 1; 0: 1 9 3 2; 0: 1 63 2 1; 1 2: 0 0 1 0; 0: 0 0 1 0;\n"
                            "0: 1 63 1 0; 1: 1 63 1 0; 2: 1 63 1 0;\n";
    const std::string command = "convert-im6.q16 '" + png + "' -resize '4000x3000!' ppm:'" + ppm + "' && cjpeg -progressive -quality 90 '" +
                                ppm + "' > '" + (d / "PROG.JPG").string() + "' && cjpeg -quality 90 '" + ppm + "' > '" +
                                (d / "BASE.JPG").string() + "' && cjpeg -scans '" + scans + "' -quality 90 '" + ppm +
                                "' > '" + (d / "MANY.JPG").string() + "'";
    if (std::system(command.c_str()) != 0) std::filesystem::remove(d / "PROG.JPG");
    std::filesystem::remove(ppm);
    std::filesystem::remove(scans);
    return d;
  }()};
  return dir.path;
}

void DecodeOurs(benchmark::State& state, const char* settings, const char* file) {
  if (!std::filesystem::exists(PhotoDirectory() / "PROG.JPG")) return state.SkipWithError("no photo (convert, cjpeg)");
  machine::MachineConfig config;
  std::string error;
  machine::ParseMachineConfig(settings, config, error);
  auto pc = machine::BuildMachine(config);
  pc->dos().MapDrive(0, PhotoDirectory());
  platform::SetCurrentMachine(pc.get());
  auto compressed = std::make_unique<jpeg::CompressedState>();
  for (auto _ : state) {
    ImageBuffer image{};
    if (jpeg::DecodeCompressedToImage(*compressed, file, image) != STATUS_OK) {
      platform::SetCurrentMachine(nullptr);
      return state.SkipWithError("decode failed");
    }
    FreeImageStorage(image);
  }
  platform::SetCurrentMachine(nullptr);
  state.SetItemsProcessed(state.iterations() * 4000 * 3000);
}

void DecodeTurbo(benchmark::State& state) {
  if (!std::filesystem::exists(PhotoDirectory() / "PROG.JPG")) return state.SkipWithError("no photo (convert, cjpeg)");
  std::ifstream in(PhotoDirectory() / "PROG.JPG", std::ios::binary);
  std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<unsigned char> out(size_t(4000) * 3000 * 3);
  for (auto _ : state) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), file.size());
    jpeg_read_header(&d, TRUE);
    d.dct_method = JDCT_IFAST;
    d.do_fancy_upsampling = FALSE;
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = &out[size_t(d.output_scanline) * 4000 * 3];
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 4000 * 3000);
}

BENCHMARK_CAPTURE(DecodeOurs, default_machine_swap_file, "", "PROG.JPG")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(DecodeOurs, ems_64mb, "ems=65535,xms=0", "PROG.JPG")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(DecodeOurs, many_scans_store_swap_file, "", "MANY.JPG")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(DecodeOurs, baseline_default_machine, "", "BASE.JPG")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecodeTurbo)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
