#pragma once
// Baseline entropy decoding: derived tables per distinct raw table, DC
// predictions, and one 8 x 8 block of quantised coefficients per call.
#include <cstdint>

#include "jpeg/stages/bit_reader.h"
#include "jpeg/stages/dequant.h"
#include "jpeg/stages/huffman.h"
#include "platform/status.h"

namespace jpeg {

// 64 signed 16-bit values: after decoding, entry 0 is the DC value and entry k
// the coefficient at zig-zag position k; after the inverse DCT, samples in
// natural order.
struct alignas(32) CoefficientBlock {
  int16_t c[64];
};

constexpr int kDcSlots = 6;

// Predictions of one scan, slot j for scan component position j.
struct DcPredictions {
  int16_t slot[kDcSlots] = {};
};
inline void ResetDcPredictions(DcPredictions& p) {
  for (auto& s : p.slot) s = 0;
}

enum TableKind : uint16_t { TABLE_QUANT = 0, TABLE_DC = 1, TABLE_AC = 2 };
enum TableMode : uint16_t { TABLE_MODE_COMPRESS = 1, TABLE_MODE_DECOMPRESS = 2 };
constexpr int kTableSlots = 4;
constexpr int kMaxRawTableBytes = 16 + kMaxHuffmanCodes;

// A derived table and the raw bytes it was built from, so that a later frame
// or tile that declares the same table keeps it.
struct DerivedSlot {
  uint16_t rawLength = 0;  // 0: the slot is free
  uint8_t raw[kMaxRawTableBytes] = {};
  DequantTable* dequant = nullptr;
  // 2^shift of each entry of `dequant`, for the vector inverse DCT.
  alignas(16) int16_t dequantScale[64] = {};
  HuffmanLookup huffman;
};

struct EntropyTables {
  DerivedSlot slots[3][kTableSlots];
  // Per component: the slot of its quantisation, DC and AC table.
  uint8_t componentSlot[3][kTableSlots] = {};
};

// Builds the derived tables of one kind for the components' raw tables
// (`raw[c]` for c < components): identical raw tables share one derived table,
// unchanged ones from an earlier call are kept, the rest are freed. Returns 0,
// -1 (no memory; what this call allocated is freed), -32 (kind outside 0..2 or
// a mode other than decompression), -49/-50/-51 (a missing or unusable table).
StatusCode PrepareTables(EntropyTables& tables, int mode, int kind, const uint8_t* const raw[4],
                         int components);
void ReleaseEntropyTables(EntropyTables& tables);

inline const HuffmanLookup& DcLookupOf(const EntropyTables& t, int component) {
  return t.slots[TABLE_DC][t.componentSlot[TABLE_DC][component]].huffman;
}
inline const HuffmanLookup& AcLookupOf(const EntropyTables& t, int component) {
  return t.slots[TABLE_AC][t.componentSlot[TABLE_AC][component]].huffman;
}
inline const DequantTable* DequantOf(const EntropyTables& t, int component) {
  return t.slots[TABLE_QUANT][t.componentSlot[TABLE_QUANT][component]].dequant;
}
inline const int16_t* DequantScaleOf(const EntropyTables& t, int component) {
  return t.slots[TABLE_QUANT][t.componentSlot[TABLE_QUANT][component]].dequantScale;
}

// One block. A run that passes position 63 ends the block there; nothing is
// written outside it. Returns 0 or an error of the byte source.
StatusCode DecodeBlock(BitReader& r, CoefficientBlock& block, int16_t& prediction,
                       const HuffmanLookup& dc, const HuffmanLookup& ac);
// The same results; loads eight bytes at a time while they are buffered.
StatusCode DecodeBlockFast(BitReader& r, CoefficientBlock& block, int16_t& prediction,
                           const HuffmanLookup& dc, const HuffmanLookup& ac);

// The MCU loop's form of the same decoding: the coefficients go to their
// natural positions (row by row) in a block that must be all zero on entry;
// `dcOnly` tells that no AC coefficient was set. `fast` picks the loading of
// DecodeBlockFast.
StatusCode DecodeBlockNatural(BitReader& r, CoefficientBlock& block, int16_t& prediction,
                              const HuffmanLookup& dc, const HuffmanLookup& ac, bool fast, bool& dcOnly);
// The same, with `reach` the OR of the natural positions of the AC
// coefficients set: 0 for a DC-only block; kReachLowerRows clear when rows
// 4..7 hold none, kReachRightColumns clear when columns 4..7 hold none.
constexpr uint8_t kReachRightColumns = 4, kReachLowerRows = 32;
StatusCode DecodeBlockReach(BitReader& r, CoefficientBlock& block, int16_t& prediction, const HuffmanLookup& dc,
                            const HuffmanLookup& ac, bool fast, uint8_t& reach);

// One block of a DecodeBlocksReach call: where its coefficients go (all zero
// on entry), its DC prediction slot, its tables and where its reach goes.
struct BlockTarget {
  CoefficientBlock* block;
  uint8_t* reach;
  const HuffmanLookup* dc;
  const HuffmanLookup* ac;
  int slot;
};
// The blocks in order, as that many DecodeBlockReach calls would decode them,
// until the reader stops (at a marker or the end of the data): `decoded` tells
// how many were, the rest are left to the caller block by block. On an error
// the block it met holds part of its coefficients.
StatusCode DecodeBlocksReach(BitReader& r, const BlockTarget* targets, int count, DcPredictions& predictions,
                             int& decoded);

// Restart handling before an MCU. `mcusDecoded` counts the MCUs of the scan so
// far. A marker is taken once the data before it is used up, at a restart
// point (any point without an interval). Returns 0 or an error; `abandonRow`
// is set when, with no restart interval, a marker was taken: the rest of the
// MCU row is not decoded.
StatusCode CheckRestartSlow(BitReader& r, DcPredictions& predictions, uint16_t restartInterval,
                            uint32_t mcusDecoded, bool& abandonRow);
inline StatusCode CheckRestart(BitReader& r, DcPredictions& predictions, uint16_t restartInterval,
                               uint32_t mcusDecoded, bool& abandonRow) {
  // Nearly always: more than 32 bits ahead and no marker met, so the marker
  // flag is clear.
  if (r.bits > 32 && !r.markerMet) {
    abandonRow = false;
    return 0;
  }
  return CheckRestartSlow(r, predictions, restartInterval, mcusDecoded, abandonRow);
}

}  // namespace jpeg
