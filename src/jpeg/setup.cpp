#include "jpeg/setup.h"

#include <cstring>

#include "jpeg/bands.h"
#include "jpeg/entropy.h"
#include "jpeg/jtif.h"
#include "jpeg/markers.h"
#include "jpeg/progressive.h"
#include "jpeg/stream.h"
#include "platform/memory.h"

namespace jpeg {
namespace {

constexpr uint16_t kMaxBlocksPerMcu = 10;
constexpr uint16_t kGroupLimitMcus = 2047;

uint16_t ModeComponents(uint16_t colourMode) { return colourMode == 0 ? 3 : colourMode == 1 ? 1 : 0; }

bool ValidFactor(uint16_t f) { return f == 1 || f == 2 || f == 4; }

StatusCode CheckSampling(DecoderState& st) {
  DecoderParams& p = st.work;
  if (p.colourMode > 3) return STATUS_BAD_COLOUR_MODE;
  // A marker stream's scan of one component codes one block per MCU, in
  // raster order, whatever its frame's factors say. VORN and JTIF scans of one
  // component keep the blocks of their factors in each MCU.
  if (p.streamKind == STREAM_MARKERS && st.componentCount == 1 && ValidFactor(p.hSampling[0]) &&
      ValidFactor(p.vSampling[0]))
    p.hSampling[0] = p.vSampling[0] = 1;
  uint16_t n = ModeComponents(p.colourMode);
  uint16_t maxH = 0, maxV = 0, maxProduct = 0, sum = 0;
  for (uint16_t c = 0; c < n; ++c) {
    uint16_t h = p.hSampling[c], v = p.vSampling[c];
    if (!ValidFactor(h) || !ValidFactor(v)) return STATUS_BAD_SAMPLING;
    if (h > maxH) maxH = h;
    if (v > maxV) maxV = v;
    if (h * v > maxProduct) maxProduct = uint16_t(h * v);
    sum = uint16_t(sum + h * v);
  }
  if (maxProduct != maxH * maxV || sum > kMaxBlocksPerMcu) return STATUS_BAD_SAMPLING;
  st.mcuWidth = uint16_t(8 * maxH);
  st.mcuHeight = uint16_t(8 * maxV);
  return 0;
}

StatusCode CountBits(DecoderState& st) {
  const DecoderParams& p = st.work;
  if (p.outputSpace > 2) return STATUS_BAD_OUTPUT_SPACE;
  uint16_t channels = p.outputSpace == 0 ? 3 : p.outputSpace == 1 ? 1 : 0;
  uint16_t bits = 0;
  for (uint16_t c = 0; c < channels; ++c) bits = uint16_t(bits + p.channelBits[c] + p.channelPad[c]);
  if (bits == 0) return STATUS_BAD_PIXEL_LAYOUT;
  st.bitsPerPixel = bits;
  return 0;
}

// The output layout and sampling pattern against the built-in tables.
StatusCode MatchLayoutAndPattern(DecoderState& st) {
  const DecoderParams& p = st.work;
  if (p.outputSpace > 1) return STATUS_BAD_OUTPUT_SPACE;
  int layout = FindPixelLayout(p.channelBits, p.channelPad);
  if (layout < 0) return STATUS_BAD_PIXEL_LAYOUT;
  st.layoutRow = int16_t(layout);
  st.bytesPerPixel = PixelLayoutTable[layout].bytesPerPixel;
  std::memset(st.blocksPerComponent, 0, sizeof st.blocksPerComponent);
  if (p.colourMode == 0) {
    int pattern = FindSamplingPattern(p.hSampling, p.vSampling);
    if (pattern < 0) return STATUS_BAD_SAMPLING;
    const SamplingPattern& sp = SamplingPatternTable[pattern];
    st.patternRow = int16_t(pattern);
    st.patternComponents = sp.components;
    st.patternMcuWidth = sp.mcuWidth;
    st.patternMcuHeight = sp.mcuHeight;
    st.bytesPerPatternMcuRow = uint16_t(st.bytesPerPixel * sp.mcuWidth);
    for (int c = 0; c < 3; ++c) st.blocksPerComponent[c] = uint16_t(p.hSampling[c] * p.vSampling[c]);
  } else if (p.colourMode == 1) {
    // No pattern to match: one component with the MCU of its own factors.
    st.patternRow = -1;
    st.patternComponents = 1;
    st.patternMcuWidth = st.mcuWidth;
    st.patternMcuHeight = st.mcuHeight;
    st.bytesPerPatternMcuRow = uint16_t(st.bytesPerPixel * st.mcuWidth);
    st.blocksPerComponent[0] = uint16_t(p.hSampling[0] * p.vSampling[0]);
  } else {
    return STATUS_BAD_COLOUR_MODE;
  }
  st.maxBandMcus = uint16_t(kGroupLimitMcus * st.mcuWidth);
  return st.maxBandMcus == 0 ? STATUS_ZERO_BAND_LIMIT : 0;
}

uint16_t HuffmanLength(const uint8_t* table) {
  uint16_t n = 16;
  for (int i = 0; i < 16; ++i) n = uint16_t(n + table[i]);
  return n;
}

bool QuantValid(const uint8_t* table) {
  for (int i = 0; i < 64; ++i)
    if (table[i] == 0) return false;
  return true;
}

// One kind of table: each component's table is checked, and one equal to an
// earlier component's (same pointer, or same length and bytes) shares its
// pointer. Returns the number of distinct tables, or the kind's code.
int MergeKind(const uint8_t** tables, uint16_t components, uint16_t kind) {
  int distinct = 0;
  for (uint16_t c = 0; c < components; ++c) {
    uint16_t length = 64;
    if (kind == TABLE_QUANT) {
      if (!QuantValid(tables[c])) return STATUS_BAD_QUANT_TABLE;
    } else {
      length = HuffmanLength(tables[c]);
      // A table may hold a single code: optimised files have such tables.
      uint16_t most = kind == TABLE_DC ? kDcTableBytes : kAcTableBytes;
      if (length < 17 || length > most) return kind == TABLE_DC ? STATUS_BAD_DC_TABLE : STATUS_BAD_AC_TABLE;
    }
    bool shared = false;
    for (uint16_t e = 0; e < c && !shared; ++e) {
      if (tables[e] == tables[c]) {
        shared = true;
      } else if ((kind == TABLE_QUANT || HuffmanLength(tables[e]) == length) &&
                 std::memcmp(tables[e], tables[c], length) == 0) {
        tables[c] = tables[e];
        shared = true;
      }
    }
    if (!shared) ++distinct;
  }
  return distinct;
}

// Steps 12 to 17 of the set-up, once the headers are read.
StatusCode ValidateAndPrepare(DecoderState& st) {
  DecoderParams& p = st.work;
  StatusCode rc = CheckSampling(st);
  if (rc != 0) return rc;
  if ((rc = CountBits(st)) != 0) return rc;
  if ((rc = MatchLayoutAndPattern(st)) != 0) return rc;
  const bool progressive = st.progressive.active;
  // The coefficient store's working rows stay in conventional memory while
  // the bands are decoded.
  if (progressive && (rc = PrepareProgressiveStore(st)) != 0) return rc;
  if ((rc = PlanBands(st)) != 0) return rc;

  EntropySetupBlock& e = st.entropySetup;
  e = EntropySetupBlock{};
  e.mcusPerGroup = uint16_t(st.bands.bandGroupWidth / st.mcuWidth);
  e.restartInterval = p.restartInterval;
  e.outputSpace = p.outputSpace;
  std::memcpy(e.channelBits, p.channelBits, sizeof e.channelBits);
  std::memcpy(e.channelPad, p.channelPad, sizeof e.channelPad);
  e.colourMode = p.colourMode;
  std::memcpy(e.hSampling, p.hSampling, sizeof e.hSampling);
  std::memcpy(e.vSampling, p.vSampling, sizeof e.vSampling);

  // The tables of the components the frame has: a one-component frame (a grey
  // JFIF file) needs no tables for components it does not code.
  uint16_t components = ModeComponents(p.colourMode);
  if (st.componentCount < components) components = st.componentCount;
  // A progressive frame's Huffman tables change from scan to scan: its
  // scans are decoded with their own, and only quantisation is prepared here.
  const uint16_t lastKind = progressive ? TABLE_QUANT : TABLE_AC;
  for (uint16_t c = 0; c < components; ++c) {
    if (!p.quantTables[c]) return STATUS_BAD_QUANT_TABLE;
    if (progressive) continue;
    if (!p.dcTables[c]) return STATUS_BAD_DC_TABLE;
    if (!p.acTables[c]) return STATUS_BAD_AC_TABLE;
  }
  const uint8_t** kinds[3] = {p.quantTables, p.dcTables, p.acTables};
  for (uint16_t kind = TABLE_QUANT; kind <= lastKind; ++kind) {
    int distinct = MergeKind(kinds[kind], components, kind);
    if (distinct < 0) return StatusCode(distinct);
    if (kind == TABLE_DC && distinct > 2) return STATUS_TOO_MANY_DC_TABLES;
    if (kind == TABLE_AC && distinct > 2) return STATUS_TOO_MANY_AC_TABLES;
    for (uint16_t c = components; c < 4; ++c) kinds[kind][c] = nullptr;
  }
  std::memcpy(e.quantTables, p.quantTables, sizeof e.quantTables);
  std::memcpy(e.dcTables, p.dcTables, sizeof e.dcTables);
  std::memcpy(e.acTables, p.acTables, sizeof e.acTables);

  if (st.maxBandMcus == 0) return STATUS_ZERO_BAND_LIMIT;
  for (uint16_t kind = TABLE_QUANT; kind <= lastKind; ++kind)
    if ((rc = PrepareTables(st, TABLE_MODE_DECOMPRESS, kind)) != 0) return rc;
  if ((rc = StartScan(st)) != 0) return rc;

  if (p.regionLeft >= p.width || p.regionTop >= p.height || (uint32_t(st.bitsPerPixel) * p.regionLeft) % 8 != 0)
    return STATUS_BAD_REGION;
  if (p.regionRight > p.width - 1) p.regionRight = uint16_t(p.width - 1);
  if (p.regionBottom > p.height - 1) p.regionBottom = uint16_t(p.height - 1);
  return 0;
}

}  // namespace

void ReleaseTileTables(DecoderState& st) {
  platform::FarFree(st.tiles.byteCounts);
  platform::FarFree(st.tiles.offsets);
  st.tiles = TileCursors{};
  st.work.tileByteCounts = nullptr;
  st.work.tileOffsets = nullptr;
}

StatusCode ReleaseDecoderTables(DecoderState& st) {
  ReleaseProgressive(st);
  ReleaseTileTables(st);
  ReleaseEntropyTables(st);
  return 0;
}

StatusCode SetUpDecoder(DecoderState& st, DecoderParams& params) {
  if (st.decoderPhase != PHASE_IDLE) return STATUS_DECODER_BUSY;
  ReleaseTileTables(st);
  ReleaseProgressive(st);
  st.frameMarker = 0;
  st.progressive.active = 0;
  st.work = params;
  DecoderParams& p = st.work;
  if (p.streamKind != STREAM_VORN) {
    for (int i = 0; i < 4; ++i) p.quantTables[i] = st.quantStore[i];
    for (int i = 0; i < 2; ++i) p.dcTables[i] = st.dcStore[i], p.acTables[i] = st.acStore[i];
  }
  if (!p.streamReadProc) return STATUS_NO_READ_PROC;
  ResetStreamSource(st.source);

  StatusCode rc = 0;
  switch (p.streamKind) {
    case STREAM_MARKERS: rc = ParseMarkers(st); break;
    case STREAM_JTIF: rc = ParseJtifDirectory(st); break;
    case STREAM_VORN: break;
    default: rc = STATUS_BAD_FORMAT;
  }
  if (rc == 0) {
    if (p.streamKind == STREAM_JTIF && st.tiles.count > 0) {
      rc = PrimeTiles(st);
    } else {
      st.source.unitLimit = 0x0FFFFFFF;
      st.source.readAhead = 65535;
    }
  }
  if (rc == 0) rc = ValidateAndPrepare(st);
  if (rc == 0 && st.progressive.active) rc = DecodeProgressiveScans(st);
  if (rc != 0) {
    // Nothing of a failed set-up stays allocated.
    ReleaseDecoderTables(st);
    return rc;
  }
  params = st.work;
  st.decoderPhase = PHASE_SET_UP;
  return 0;
}

}  // namespace jpeg
