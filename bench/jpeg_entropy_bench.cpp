// Entropy decoding alone on the 12-megapixel photos of bench/photo.h: every
// block of the scan through DecodeBlockReach, or each MCU's blocks through
// DecodeBlocksReach as the MCU loop calls it (EntropyOursMcu), with
// no inverse DCT or conversion, so changes to the Huffman stage show apart
// from the rest of the decode.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "photo.h"
#include "jpeg/stages/entropy_core.h"
#include "machine/machine.h"
#include "platform/current.h"

namespace {

struct Scan {
  struct Component {
    int blocks = 1;  // per MCU
    jpeg::HuffmanLookup dc, ac;
  };
  std::vector<Component> components;
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t mcus = 0;
  ~Scan() {
    for (auto& c : components) {
      jpeg::FreeHuffmanLookup(c.dc);
      jpeg::FreeHuffmanLookup(c.ac);
    }
  }
};

uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The single baseline scan of a photo coded by libjpeg-turbo (no restarts).
bool ReadScan(const std::vector<uint8_t>& file, Scan& scan) {
  const uint8_t* dht[2][4] = {};
  int hSample[4] = {}, vSample[4] = {}, count = 0, width = 0, height = 0;
  for (size_t i = 2; i + 4 <= file.size();) {
    if (file[i] != 0xFF) return false;
    const uint8_t marker = file[i + 1];
    const size_t length = Be16(&file[i + 2]);
    const uint8_t* body = &file[i + 4];
    if (marker == 0xC0) {
      height = Be16(body + 1);
      width = Be16(body + 3);
      count = body[5];
      for (int c = 0; c < count && c < 4; ++c) {
        hSample[c] = body[6 + 3 * c + 1] >> 4;
        vSample[c] = body[6 + 3 * c + 1] & 15;
      }
    } else if (marker == 0xC4) {
      for (const uint8_t* p = body; p < body + length - 2;) {
        int n = 0;
        for (int k = 0; k < 16; ++k) n += p[1 + k];
        dht[p[0] >> 4][p[0] & 3] = p + 1;
        p += 17 + n;
      }
    } else if (marker == 0xDA) {
      const int n = body[0];
      scan.components.resize(size_t(n));
      int maxH = 1, maxV = 1;
      for (int c = 0; c < count; ++c) maxH = std::max(maxH, hSample[c]), maxV = std::max(maxV, vSample[c]);
      for (int c = 0; c < n; ++c) {
        const uint8_t tables = body[2 + 2 * c];
        auto& comp = scan.components[size_t(c)];
        comp.blocks = n == 1 ? 1 : hSample[c] * vSample[c];
        const uint8_t* d = dht[0][tables >> 4];
        const uint8_t* a = dht[1][tables & 3];
        if (!d || !a || jpeg::BuildHuffmanLookup(d, d + 16, jpeg::kDcLookahead, comp.dc) ||
            jpeg::BuildHuffmanLookup(a, a + 16, jpeg::kAcLookahead, comp.ac))
          return false;
      }
      const int mw = n == 1 ? 8 : 8 * maxH, mh = n == 1 ? 8 : 8 * maxV;
      scan.mcus = size_t((width + mw - 1) / mw) * size_t((height + mh - 1) / mh);
      scan.data = body + length - 2;
      scan.size = file.size() - size_t(scan.data - file.data()) - 2;  // less the end marker
      return true;
    }
    i += 2 + length;
  }
  return false;
}

struct Source {
  const Scan* scan;
  size_t pos = 0;
  // Fills of at most 0xFFE0 bytes, as the decoder's stream gives them.
  static StatusCode Fetch(void* context, const uint8_t** data, uint16_t* count, uint16_t* ended) {
    auto& s = *static_cast<Source*>(context);
    const size_t n = std::min<size_t>(0xFFE0, s.scan->size - s.pos);
    *data = s.scan->data + s.pos;
    *count = uint16_t(n);
    s.pos += n;
    *ended = s.pos == s.scan->size;
    return 0;
  }
};

// perMcu: an MCU's blocks in one DecodeBlocksReach call, as the MCU loop
// takes them; else one DecodeBlockReach call a block.
void EntropyRun(benchmark::State& state, int h, int v, bool grey, bool perMcu) {
  static std::unique_ptr<machine::Machine> m = [] {
    machine::MachineConfig config;
    config.conventionalKb = 640;
    return machine::BuildMachine(config);
  }();
  platform::SetCurrentMachine(m.get());
  const auto& file = benchphoto::Photo(h, v, grey);
  Scan scan;
  if (file.empty() || !ReadScan(file, scan)) return state.SkipWithError("no photo scan");
  std::vector<jpeg::CoefficientBlock> blocks(6);
  uint8_t reaches[6] = {};
  std::vector<jpeg::BlockTarget> targets;
  for (size_t c = 0; c < scan.components.size(); ++c)
    for (int k = 0; k < scan.components[c].blocks && targets.size() < 6; ++k)
      targets.push_back(jpeg::BlockTarget{&blocks[targets.size()], &reaches[targets.size()], &scan.components[c].dc,
                                          &scan.components[c].ac, int(c)});
  for (auto _ : state) {
    Source src{&scan};
    jpeg::BitReader r;
    r.fetcher = jpeg::UnitFetcher{&Source::Fetch, &src};
    if (jpeg::RefillInput(r) || jpeg::ResyncAfterMarker(r)) return state.SkipWithError("scan start");
    int16_t predictions[4] = {};
    jpeg::DcPredictions slots;
    uint32_t reachAll = 0;
    for (size_t mcu = 0; mcu < scan.mcus; ++mcu) {
      int b = 0;
      if (perMcu) {
        int decoded = 0;
        jpeg::DecodeBlocksReach(r, targets.data(), int(targets.size()), slots, decoded);
        for (size_t i = 0; i < targets.size(); ++i) {
          if (int(i) >= decoded)
            jpeg::DecodeBlockReach(r, blocks[i], slots.slot[targets[i].slot], *targets[i].dc, *targets[i].ac, false,
                                   reaches[i]);
          reachAll |= reaches[i];
          std::memset(blocks[i].c, 0, sizeof blocks[i].c);
        }
        continue;
      }
      for (size_t c = 0; c < scan.components.size(); ++c) {
        const auto& comp = scan.components[c];
        for (int k = 0; k < comp.blocks; ++k, ++b) {
          uint8_t reach = 0;
          jpeg::DecodeBlockReach(r, blocks[size_t(b)], predictions[c], comp.dc, comp.ac,
                                 jpeg::BufferedBytes(r) > 128, reach);
          reachAll |= reach;
          std::memset(blocks[size_t(b)].c, 0, sizeof blocks[size_t(b)].c);
        }
      }
    }
    benchmark::DoNotOptimize(reachAll);
    // The scan ends within the last bytes: a misread layout would not.
    if (src.pos != scan.size || jpeg::BufferedBytes(r) > 8) return state.SkipWithError("scan not used up");
  }
  state.SetBytesProcessed(state.iterations() * int64_t(scan.size));
}

void EntropyOurs(benchmark::State& state, int h, int v, bool grey) { EntropyRun(state, h, v, grey, false); }
void EntropyOursMcu(benchmark::State& state, int h, int v, bool grey) { EntropyRun(state, h, v, grey, true); }

// On a busy machine the fastest repetition says most about the code.
double Fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

BENCHMARK_CAPTURE(EntropyOurs, 2x2, 2, 2, false)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(EntropyOurs, 2x1, 2, 1, false)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(EntropyOurs, 1x1, 1, 1, false)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(EntropyOurs, grey, 1, 1, true)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(EntropyOursMcu, 2x2, 2, 2, false)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(EntropyOursMcu, 2x1, 2, 1, false)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(EntropyOursMcu, 1x1, 1, 1, false)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(EntropyOursMcu, grey, 1, 1, true)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);

}  // namespace
