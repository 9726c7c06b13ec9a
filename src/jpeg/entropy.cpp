#include "jpeg/entropy.h"

#include "jpeg/stream.h"

namespace jpeg {
namespace {

uint16_t TableComponents(const DecoderState& st) {
  uint16_t n = st.work.colourMode == 1 ? 1 : 3;
  return st.componentCount < n ? st.componentCount : n;
}

StatusCode FetchForReader(void* context, const uint8_t** data, uint16_t* count, uint16_t* unitEnded) {
  auto& st = *static_cast<DecoderState*>(context);
  return FetchUnit(st, *data, *count, *unitEnded);
}

// The scan's geometry as the MCU loop needs it.
StatusCode ConfigureCore(DecoderState& st) {
  CoreState& core = st.core;
  const DecoderParams& p = st.work;
  core.reader.fetcher = UnitFetcher{&FetchForReader, &st};
  core.componentCount = st.componentCount == 1 ? 1 : 3;
  for (int j = 0; j < 3; ++j) core.blocksPerComponent[j] = uint16_t(p.hSampling[j] * p.vSampling[j]);
  if (core.componentCount == 1) {
    // One component: its blocks in MCU order, at most 2 x 2 of them.
    if (core.blocksPerComponent[0] > 4 || p.vSampling[0] > 2) return STATUS_BAD_SAMPLING;
    core.blocksPerComponent[1] = core.blocksPerComponent[2] = 0;
  }
  core.mcuWidth = st.mcuWidth;
  core.mcuHeight = st.mcuHeight;
  core.mcusPerGroup = st.entropySetup.mcusPerGroup;
  core.restartInterval = p.restartInterval;
  core.screen.untiled = !(p.streamKind == STREAM_JTIF && st.tiles.count > 1);
  // Marker streams at 4x1 come from other encoders: each chroma sample serves
  // 4 x 1 pixels. The system's own JTIF files use its 2x2-like layout.
  core.shape = ChooseConvertShape(core.componentCount, p.hSampling[0], p.vSampling[0], st.bytesPerPixel,
                                  p.streamKind == STREAM_MARKERS);
  return 0;
}

}  // namespace

StatusCode PrepareTables(DecoderState& st, uint16_t mode, uint16_t kind) {
  if (kind > TABLE_AC) return STATUS_BAD_TABLE_KIND;
  const EntropySetupBlock& e = st.entropySetup;
  const uint8_t* const* raw = kind == TABLE_QUANT ? e.quantTables : kind == TABLE_DC ? e.dcTables : e.acTables;
  return PrepareTables(st.core.tables, mode, kind, raw, TableComponents(st));
}

void ReleaseEntropyTables(DecoderState& st) { ReleaseEntropyTables(st.core.tables); }

StatusCode StartScan(DecoderState& st) {
  StatusCode rc = ConfigureCore(st);
  if (rc) return rc;
  return StartCoreScan(st.core);
}

}  // namespace jpeg
