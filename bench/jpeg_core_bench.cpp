// Decoding speed of the JPEG-family core: whole decodes of a 12-megapixel
// photo (bench/photo.h) to 24-bit rows beside libjpeg-turbo (fast integer IDCT, no fancy
// upsampling, RGB out), and the block stages on a generated block stream.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../tests/jpeg/block_stream.h"
#include "photo.h"
#include "jpeg/stages/colour_convert.h"
#include "jpeg/stages/idct.h"
#include "jpeg/setup.h"
#include "jpeg/stages/transform_workers.h"
#include "jpeg/walk.h"
#include "machine/machine.h"
#include "platform/current.h"
#include "platform/memory.h"

namespace {

using benchphoto::kHeight;
using benchphoto::kWidth;

machine::Machine& Pc() {
  static std::unique_ptr<machine::Machine> m = [] {
    machine::MachineConfig config;
    config.conventionalKb = 640;
    return machine::BuildMachine(config);
  }();
  // Other benchmarks in the same run install machines of their own.
  platform::SetCurrentMachine(m.get());
  return *m;
}

// Prints the hash of the first decode of each layout, to compare builds.
void ReportHash(const char* who, const char* layout, const std::vector<uint8_t>& out) {
  static std::map<std::string, bool> shown;
  const std::string key = std::string(who) + layout;
  if (shown[key] || !std::getenv("TORVIS_BENCH_HASH")) return;
  shown[key] = true;
  std::fprintf(stderr, "hash %s %s %016llx\n", who, layout,
               static_cast<unsigned long long>(benchphoto::Fnv1a(out.data(), out.size())));
}

// Hands the file out of host memory in fills of at most 0xFFE0 bytes.
struct MemorySource {
  const std::vector<uint8_t>* file = nullptr;
  size_t pos = 0;
  static StatusCode Read(void* context, const uint8_t** fill, int32_t position, uint16_t* count, uint16_t* endFlag) {
    auto& s = *static_cast<MemorySource*>(context);
    *endFlag = 0;
    if (position != -1) s.pos = size_t(position);
    size_t n = std::min<size_t>({*count, 0xFFE0, s.file->size() - std::min(s.pos, s.file->size())});
    *fill = s.file->data() + s.pos;
    s.pos += n;
    if (n >= 2 && (*fill)[n - 2] == 0xFF && (*fill)[n - 1] == 0xD9) n -= 2;
    *count = uint16_t(n);
    return 0;
  }
};

// `threads` host threads per decode (1: the single-thread path).
void DecodeOursOn(benchmark::State& state, const char* layout, int h, int v, bool grey, int threads) {
  Pc();
  struct Restore {
    int before = jpeg::DecodeThreads();
    ~Restore() { jpeg::SetDecodeThreads(before); }
  } restore;
  jpeg::SetDecodeThreads(threads);
  const auto& file = benchphoto::Photo(h, v, grey);
  if (file.empty()) return state.SkipWithError("no corpus photo");
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
  auto st = std::make_unique<jpeg::DecoderState>();
  for (auto _ : state) {
    MemorySource src{&file, 0};
    jpeg::DecoderParams params = jpeg::kDecoderParamsTemplate;
    params.streamReadProc = jpeg::ReadProc{&MemorySource::Read, &src};
    params.memoryBudget = 0x40000;
    if (jpeg::SetUpDecoder(*st, params) != 0 || params.bandWidth != kWidth) {
      state.SkipWithError("set-up failed");
      return;
    }
    std::vector<void*> blocks;
    std::vector<platform::FarAddress> rows;
    for (int i = 0; i < params.bandHeight; ++i) {
      blocks.push_back(platform::FarAlloc(kWidth * 3));
      rows.push_back(platform::AddressOf(blocks.back()));
    }
    size_t line = 0;
    jpeg::BandRect visible;
    while (jpeg::DecodeNextBand(*st, rows.data(), visible) == 0 && !visible.empty()) {
      for (int y = visible.top; y <= visible.bottom; ++y, ++line)
        std::memcpy(&out[line * kWidth * 3], platform::FarPointer(rows[y].seg, rows[y].off), kWidth * 3);
    }
    jpeg::ReleaseDecoderTables(*st);
    for (void* b : blocks) platform::FarFree(b);
    if (line != size_t(kHeight)) return state.SkipWithError("short decode");
    ReportHash(threads > 1 ? "torvis-threads" : "torvis", layout, out);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void DecodeOurs(benchmark::State& state, const char* layout, int h, int v, bool grey) {
  DecodeOursOn(state, layout, h, v, grey, 1);
}

// TORVIS_THREADS host threads when it names more than one, else four (what
// the front end picked before one became its default), so the helpers stay
// measured beside one thread.
int BenchThreads() {
  const char* v = std::getenv("TORVIS_THREADS");
  return v && std::atoi(v) > 1 ? std::atoi(v) : 4;
}

void DecodeOursThreads(benchmark::State& state, const char* layout, int h, int v, bool grey) {
  state.counters["threads"] = BenchThreads();
  DecodeOursOn(state, layout, h, v, grey, BenchThreads());
}

void DecodeTurbo(benchmark::State& state, const char* layout, int h, int v, bool grey) {
  const auto& file = benchphoto::Photo(h, v, grey);
  if (file.empty()) return state.SkipWithError("no corpus photo");
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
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
      JSAMPROW row = &out[size_t(d.output_scanline) * kWidth * 3];
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    ReportHash("libjpeg-turbo", layout, out);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

// Entropy decoding, inverse DCT and conversion of 2x1 MCUs from a generated stream.
void BlockStages(benchmark::State& state) {
  Pc();
  constexpr int kMcus = 20000;
  std::mt19937 rng(2);
  jpegtest::HuffmanCodes dcL(jpegtest::AnnexKLuminanceDc()), acL(jpegtest::AnnexKLuminanceAc());
  jpegtest::BitWriter w;
  int16_t coef[64], prediction = 0;
  for (int i = 0; i < kMcus * 4; ++i) {
    jpegtest::RandomBlock(rng, coef, 10);
    jpegtest::EncodeBlock(w, coef, prediction, dcL, acL);
  }
  static std::vector<uint8_t> stream;
  stream = w.Finish();
  jpeg::HuffmanLookup dc, ac;
  const auto& dcs = jpegtest::AnnexKLuminanceDc();
  const auto& acs = jpegtest::AnnexKLuminanceAc();
  jpeg::BuildHuffmanLookup(dcs.data(), dcs.data() + 16, jpeg::kDcLookahead, dc);
  jpeg::BuildHuffmanLookup(acs.data(), acs.data() + 16, jpeg::kAcLookahead, ac);
  uint8_t q[64];
  for (int k = 0; k < 64; ++k) q[k] = uint8_t(2 + k / 4);
  jpeg::DequantTable dq;
  jpeg::ComputeDequantTable(q, dq);
  jpeg::McuWorkspace ws{};
  std::vector<uint8_t> rowsBytes(16 * 3 * 8);
  uint8_t* rows[8];
  for (int i = 0; i < 8; ++i) rows[i] = &rowsBytes[size_t(i) * 48];
  jpeg::ConvertShape shape{jpeg::CONVERT_2X1, 2, 1, 3};
  struct Src {
    bool given = false;
    static StatusCode Fetch(void* c, const uint8_t** d, uint16_t* n, uint16_t* e) {
      auto& s = *static_cast<Src*>(c);
      *d = stream.data();
      *n = s.given ? 0 : uint16_t(std::min<size_t>(stream.size(), 65535));
      s.given = true;
      *e = 1;
      return 0;
    }
  };
  size_t bytesUsed = std::min<size_t>(stream.size(), 65535);
  for (auto _ : state) {
    Src src;
    jpeg::BitReader r;
    r.fetcher = jpeg::UnitFetcher{&Src::Fetch, &src};
    jpeg::RefillInput(r);
    jpeg::ResyncAfterMarker(r);
    int16_t pred[3] = {};
    int mcus = 0;
    while (jpeg::BufferedBytes(r) > 128) {
      for (int b = 0; b < 4; ++b) {
        jpeg::DecodeBlockFast(r, ws.block[b], pred[b < 2 ? 0 : b - 1], dc, ac);
        jpeg::InverseDct(ws.block[b], dq);
      }
      jpeg::ConvertMcu(ws, shape, rows);
      benchmark::DoNotOptimize(rowsBytes.data());
      ++mcus;
    }
    state.counters["mcus"] = mcus;
  }
  state.SetBytesProcessed(state.iterations() * int64_t(bytesUsed));
  jpeg::FreeHuffmanLookup(dc);
  jpeg::FreeHuffmanLookup(ac);
}

void IdctOnly(benchmark::State& state) {
  std::mt19937 rng(4);
  uint8_t q[64];
  for (int k = 0; k < 64; ++k) q[k] = uint8_t(2 + k / 4);
  jpeg::DequantTable dq;
  jpeg::ComputeDequantTable(q, dq);
  std::vector<jpeg::CoefficientBlock> blocks(1024);
  for (auto& b : blocks) jpegtest::RandomBlock(rng, b.c, 10);
  std::vector<jpeg::CoefficientBlock> work = blocks;
  for (auto _ : state) {
    work = blocks;
    for (auto& b : work) jpeg::InverseDct(b, dq);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(blocks.size()));
}

// The fastest of the repetitions: on a busy machine the other figures
// measure the neighbours as much as the decoder.
double Fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// 4:2:0, 4:2:2, 4:4:4 and grey (24-bit rows from both decoders).
BENCHMARK_CAPTURE(DecodeOurs, 2x2, "2x2", 2, 2, false)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(DecodeTurbo, 2x2, "2x2", 2, 2, false)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(DecodeOurs, 2x1, "2x1", 2, 1, false)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(DecodeTurbo, 2x1, "2x1", 2, 1, false)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(DecodeOurs, 1x1, "1x1", 1, 1, false)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(DecodeTurbo, 1x1, "1x1", 1, 1, false)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(DecodeOurs, grey, "grey", 1, 1, true)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(DecodeTurbo, grey, "grey", 1, 1, true)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(DecodeOursThreads, 2x2, "2x2", 2, 2, false)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(DecodeOursThreads, 2x1, "2x1", 2, 1, false)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(DecodeOursThreads, 1x1, "1x1", 1, 1, false)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(DecodeOursThreads, grey, "grey", 1, 1, true)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BlockStages)->Unit(benchmark::kMicrosecond);
BENCHMARK(IdctOnly)->Unit(benchmark::kMicrosecond);

// Prints, after the table, our time over libjpeg-turbo's for each sampling.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // A single run's time, or the median of repetitions.
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
        times_[r.run_name.str()] = r.GetAdjustedRealTime();
      if (r.aggregate_name == "min") fastest_[r.run_name.str()] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* s : {"2x2", "2x1", "1x1", "grey"}) {
      auto turbo = times_.find(std::string("DecodeTurbo/") + s + "/real_time");
      auto turboMin = fastest_.find(std::string("DecodeTurbo/") + s + "/real_time");
      const std::pair<const char*, const char*> forms[] = {{"DecodeOurs/", "one thread"},
                                                           {"DecodeOursThreads/", "host threads"}};
      for (const auto& [who, form] : forms) {
        const std::string name = std::string(who) + s + "/real_time";
        auto ours = times_.find(name);
        if (ours != times_.end() && turbo != times_.end())
          std::printf("%s, %s: TORVIS %.1f ms, libjpeg-turbo %.1f ms, ratio %.2f (below 1: faster)\n", s, form,
                      ours->second, turbo->second, ours->second / turbo->second);
        auto oursMin = fastest_.find(name);
        if (oursMin != fastest_.end() && turboMin != fastest_.end())
          std::printf("%s, %s, fastest runs: TORVIS %.1f ms, libjpeg-turbo %.1f ms, ratio %.2f\n", s, form,
                      oursMin->second, turboMin->second, oursMin->second / turboMin->second);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> fastest_;
};

}  // namespace

int main(int argc, char** argv) {
  // The other decoding benchmarks use the front end's setting; the core
  // cases above choose their own.
  if (const char* v = std::getenv("TORVIS_THREADS")) jpeg::SetDecodeThreads(std::atoi(v));
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
