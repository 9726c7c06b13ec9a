// CMYK and YCCK JPEG (Adobe, inks inverted) of a 12-megapixel photo
// (bench/photo.h): our whole decode to a 24-bit image beside libjpeg-turbo's
// decode of the same file (fast integer IDCT, no fancy upsampling) with the
// inks turned into RGB as djpeg's PPM writer does, in one run.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "image/image_buffer.h"
#include "jpeg/driver.h"
#include "machine/machine.h"
#include "photo.h"
#include "platform/current.h"

namespace {

using benchphoto::kHeight;
using benchphoto::kWidth;

// The photo as inverted inks: K from the brightest channel, C, M, Y so that
// C x K / 255 gives the channel back.
std::vector<uint8_t> EncodeInks(bool ycck) {
  const auto& rgb = benchphoto::MirroredPhotoRgb();
  // Without a photo the result is empty, and both benchmarks skip on that.
  if (rgb.empty()) return {};
  std::vector<uint8_t> inks(size_t(kWidth) * kHeight * 4);
  for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
    const uint8_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    const uint8_t k = std::max({r, g, b});
    // For (200, 100, 50) K is 200 and the inks are 255, 127 and 63; DecodeTurbo's formula turns
    // them back into 200, 100 and 49, the last one off through truncation. Black has K = 0, which
    // would divide by zero, so its inks are set to 255, meaning none in this inverted form.
    inks[4 * i] = k ? uint8_t(r * 255 / k) : 255;
    inks[4 * i + 1] = k ? uint8_t(g * 255 / k) : 255;
    inks[4 * i + 2] = k ? uint8_t(b * 255 / k) : 255;
    inks[4 * i + 3] = k;
  }
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With a null buffer the library allocates the output itself. `out` and `size` are final only
  // after jpeg_finish_compress, and the buffer is then ours to free.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = kWidth;
  c.image_height = kHeight;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  // Has to follow jpeg_set_defaults, which chooses a file colour space of its own from
  // in_color_space.
  jpeg_set_colorspace(&c, ycck ? JCS_YCCK : JCS_CMYK);
  jpeg_set_quality(&c, 85, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = &inks[size_t(c.next_scanline) * kWidth * 4];
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> file(out, out + size);
  free(out);
  return file;
}

// The same JPEG twice over: DecodeOurs reads it as a file in `dir`, DecodeTurbo from `bytes`.
struct InkFile {
  std::filesystem::path dir;
  std::vector<uint8_t> bytes;
};

const InkFile& Inks(bool ycck) {
  static InkFile files[2];
  InkFile& f = files[ycck];
  if (f.bytes.empty()) {
    f.bytes = EncodeInks(ycck);
    // Both files are called INKS.JPG, so each colour space has its own directory, ending in 0 for
    // CMYK and 1 for YCCK.
    f.dir = std::filesystem::temp_directory_path() / ("torvis-bench-inks-" + std::to_string(ycck));
    std::filesystem::create_directories(f.dir);
    std::ofstream(f.dir / "INKS.JPG", std::ios::binary)
        .write(reinterpret_cast<const char*>(f.bytes.data()), std::streamsize(f.bytes.size()));
  }
  return f;
}

// Both callers pass RGB rows from the top down, so the hashes of the two decoders can be compared
// directly.
void ReportHash(const char* who, const char* layout, const std::vector<uint8_t>& out) {
  if (!std::getenv("TORVIS_BENCH_HASH")) return;
  std::fprintf(stderr, "hash %s %s %016llx\n", who, layout,
               static_cast<unsigned long long>(benchphoto::Fnv1a(out.data(), out.size())));
}

void DecodeOurs(benchmark::State& state, bool ycck) {
  const InkFile& f = Inks(ycck);
  if (f.bytes.empty()) return state.SkipWithError("no corpus photo");
  machine::MachineConfig config;
  std::string error;
  machine::ParseMachineConfig("ems=16384,xms=65535", config, error);
  auto m = machine::BuildMachine(config);
  m->dos().MapDrive(0, f.dir);
  // The directory is mapped and the machine installed before the loop, since the decoder is given
  // only a bare file name.
  platform::SetCurrentMachine(m.get());
  bool hashed = false;
  for (auto _ : state) {
    auto st = std::make_unique<jpeg::CompressedState>();
    ImageBuffer image{};
    if (jpeg::DecodeCompressedToImage(*st, "INKS.JPG", image) != STATUS_OK) return state.SkipWithError("refused");
    if (!hashed && std::getenv("TORVIS_BENCH_HASH")) {
      // The copy for the hash is made once per call and with the clock stopped, so it stays out of
      // the decode time.
      state.PauseTiming();
      std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3), row(size_t(image.bytesPerRow));
      for (int y = 0; y < kHeight; ++y) {
        GetImageRow(image, row.data(), int16_t(kHeight - 1 - y), uint32_t(row.size()));
        // The image holds its bottom row first and its pixels as B, G, R. Row y is therefore
        // fetched as kHeight - 1 - y, and byte 2 - k supplies channel k.
        for (int x = 0; x < kWidth; ++x)
          for (int k = 0; k < 3; ++k) out[(size_t(y) * kWidth + x) * 3 + k] = row[size_t(x) * 3 + 2 - k];
      }
      ReportHash("torvis", ycck ? "ycck" : "cmyk", out);
      hashed = true;
      state.ResumeTiming();
    }
    FreeImageStorage(image);
  }
  // `m` is destroyed on return, so it must not stay the current machine.
  platform::SetCurrentMachine(nullptr);
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void DecodeTurbo(benchmark::State& state, bool ycck) {
  const InkFile& f = Inks(ycck);
  if (f.bytes.empty()) return state.SkipWithError("no corpus photo");
  // Allocated once outside the loop, so the timing covers decoding and not the buffers.
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3), inks(size_t(kWidth) * 4);
  for (auto _ : state) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, f.bytes.data(), f.bytes.size());
    jpeg_read_header(&d, TRUE);
    // These settings belong between jpeg_read_header, which fills in defaults, and
    // jpeg_start_decompress, which acts on them.
    d.dct_method = JDCT_IFAST;
    d.do_fancy_upsampling = FALSE;
    // The library turns YCCK into CMYK but not into RGB, so both files leave it as inks and the
    // loop below does the rest.
    d.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      uint8_t* o = &out[size_t(d.output_scanline) * kWidth * 3];
      JSAMPROW row = inks.data();
      jpeg_read_scanlines(&d, &row, 1);
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t k = inks[4 * x + 3];
        // Adding 127 rounds to the nearest value: ink 127 with K 200 gives 25527 / 255 = 100.
        for (int c = 0; c < 3; ++c) o[3 * x + c] = uint8_t((inks[4 * x + c] * k + 127) / 255);
      }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    ReportHash("libjpeg-turbo", ycck ? "ycck" : "cmyk", out);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

BENCHMARK_CAPTURE(DecodeOurs, cmyk, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(DecodeTurbo, cmyk, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(DecodeOurs, ycck, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(DecodeTurbo, ycck, true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
