// The decoder's set-up: marker parsing and table checks for a JFIF header,
// and the directory, table blocks and tile lists of a JTIF file with many tiles.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "jpeg/setup.h"
#include "jpeg/vorn.h"
#include "machine/machine.h"
#include "platform/current.h"

namespace {

struct Memory {
  std::string data;
  size_t pos = 0;
  static StatusCode Read(void* c, const uint8_t** fill, int32_t position, uint16_t* count, uint16_t* endFlag) {
    auto* m = static_cast<Memory*>(c);
    *endFlag = 0;
    if (position >= 0) m->pos = size_t(position);
    size_t n = m->pos < m->data.size() ? std::min<size_t>(*count, m->data.size() - m->pos) : 0;
    *fill = reinterpret_cast<const uint8_t*>(m->data.data()) + m->pos;
    *count = uint16_t(n);
    m->pos += n;
    return 0;
  }
};

std::string Be16(uint16_t v) { return std::string{char(v >> 8), char(v & 0xFF)}; }
std::string Le16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
std::string Le32(uint32_t v) { return Le16(uint16_t(v)) + Le16(uint16_t(v >> 16)); }
std::string Seg(uint8_t code, const std::string& p) { return std::string{'\xFF', char(code)} + Be16(uint16_t(p.size() + 2)) + p; }
std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

std::string JfifHeader() {
  uint8_t lum[64], chrom[64];
  jpeg::ScaleQuantTable(jpeg::kStdLuminanceQuant, 75, lum);
  jpeg::ScaleQuantTable(jpeg::kStdChrominanceQuant, 75, chrom);
  std::string s = "\xFF\xD8" + Seg(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
  s += Seg(0xDB, '\x00' + Bytes(lum, 64) + '\x01' + Bytes(chrom, 64));
  s += Seg(0xC0, std::string("\x08", 1) + Be16(2048) + Be16(2048) + std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10));
  s += Seg(0xC4, '\x00' + Bytes(jpeg::kStdLuminanceDc, 28) + '\x10' + Bytes(jpeg::kStdLuminanceAc, 178) + '\x01' +
                     Bytes(jpeg::kStdChrominanceDc, 28) + '\x11' + Bytes(jpeg::kStdChrominanceAc, 178));
  s += Seg(0xDA, std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 10));
  return s + std::string(64, '\x55') + "\xFF\xD9";
}

// 4096 tiles of 32 x 32 for a 2048 x 2048 picture, tables after the tiles.
std::string ManyTiles() {
  const uint16_t w = 2048, h = 2048, tile = 32;
  const uint32_t tiles = (w / tile) * (h / tile);
  const uint32_t base = 8 + 2 + 21 * 12 + 4;
  std::string data;
  auto place = [&](const std::string& b) {
    uint32_t at = base + uint32_t(data.size());
    data += b;
    return at;
  };
  std::string offsets, counts;
  for (uint32_t t = 0; t < tiles; ++t) offsets += Le32(place(std::string(24, '\x55'))), counts += Le32(24);
  uint8_t lum[64];
  jpeg::ScaleQuantTable(jpeg::kStdLuminanceQuant, 75, lum);
  std::string q, dc, ac;
  for (int c = 0; c < 3; ++c) {
    q += Le32(place(Bytes(lum, 64)));
    dc += Le32(place(Bytes(jpeg::kStdLuminanceDc, 28)));
    ac += Le32(place(Bytes(jpeg::kStdLuminanceAc, 178)));
  }
  uint32_t qp = place(q), dcp = place(dc), acp = place(ac), bits = place(std::string(6, '\x08'));
  uint32_t xr = place(Le32(72) + Le32(1)), off = place(offsets), cnt = place(counts);
  struct E { uint16_t tag, type; uint32_t count, value; } dir[] = {
      {254, 4, 1, 0}, {256, 4, 1, w}, {257, 4, 1, h}, {258, 3, 3, bits}, {259, 4, 1, 6}, {262, 3, 1, 6},
      {277, 3, 1, 3}, {282, 5, 1, xr}, {283, 5, 1, xr}, {284, 3, 1, 1}, {296, 3, 1, 2}, {322, 3, 1, tile},
      {323, 3, 1, tile}, {324, 4, tiles, off}, {325, 4, tiles, cnt}, {512, 3, 1, 0}, {515, 3, 1, 0},
      {519, 4, 3, qp}, {520, 4, 3, dcp}, {521, 4, 3, acp}, {274, 3, 1, 1}};
  std::string s = std::string("II*\0", 4) + Le32(8) + Le16(21);
  for (const E& e : dir) s += Le16(e.tag) + Le16(e.type) + Le32(e.count) + Le32(e.value);
  return s + Le32(0) + data;
}

void BM_SetUp(benchmark::State& state, uint16_t kind) {
  auto m = machine::BuildMachine(machine::MachineConfig{});
  platform::SetCurrentMachine(m.get());
  Memory mem{kind == jpeg::STREAM_JTIF ? ManyTiles() : JfifHeader()};
  jpeg::DecoderState st;
  for (auto _ : state) {
    mem.pos = 0;
    jpeg::DecoderParams p = jpeg::kDecoderParamsTemplate;
    p.streamKind = kind;
    p.memoryBudget = 400000;
    p.streamReadProc = jpeg::ReadProc{&Memory::Read, &mem};
    if (jpeg::SetUpDecoder(st, p) != 0) state.SkipWithError("set-up failed");
    jpeg::ReleaseDecoderTables(st);
    st.decoderPhase = jpeg::PHASE_IDLE;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mem.data.size()));
  platform::SetCurrentMachine(nullptr);
}
BENCHMARK_CAPTURE(BM_SetUp, jfif_header, uint16_t(jpeg::STREAM_MARKERS));
BENCHMARK_CAPTURE(BM_SetUp, jtif_4096_tiles, uint16_t(jpeg::STREAM_JTIF));

}  // namespace
