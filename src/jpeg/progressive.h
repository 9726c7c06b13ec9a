#pragma once
// Progressive JPEG (frame marker FF C2): the set-up notes where every scan of
// the file lies, and the band walk decodes them together one MCU row at a
// time; a file whose scans cannot all wait at once has them decoded into the
// coefficient store during the set-up instead. Either way each MCU's blocks
// go through the same dequantisation, inverse DCT and colour conversion as a
// baseline scan.
#include <cstdint>

#include "jpeg/stages/coefficient_store.h"
#include "platform/status.h"

namespace jpeg {

struct DecoderState;
struct PendingScans;

constexpr uint16_t kProgressiveTableBytes = 16 + 256;
constexpr uint16_t kMaxScanHeaderBytes = 12;  // four components, then Ss, Se, Ah/Al

struct ProgressiveState {
  uint8_t active = 0;  // the frame is progressive
  // Huffman tables by class and number (0..3), as the stream defined them.
  uint8_t dcRaw[4][kProgressiveTableBytes] = {};
  uint8_t acRaw[4][kProgressiveTableBytes] = {};
  uint8_t dcDefined[4] = {};
  uint8_t acDefined[4] = {};
  // The scan header the marker parser stopped at (after its length).
  uint8_t scanHeader[kMaxScanHeaderBytes] = {};
  uint16_t scanHeaderBytes = 0;
  uint16_t scans = 0;  // decoded so far
  // The AC coefficients (each block's DC place stays 0) and, apart, the DC
  // values: DC scans move a 64th of the data.
  CoefficientStore store;
  CoefficientStore dcStore;
  // When every scan of the file can wait at once, they are decoded together
  // one MCU row at a time as the band walk reaches it, into one MCU row of
  // blocks (DC in place) in conventional memory, and the stores are not used.
  int16_t* rowBlocks = nullptr;
  uint64_t* rowSets = nullptr;  // after the blocks: each one's AC positions set, in zig-zag order
  uint32_t rowBlocksBytes = 0;
  uint32_t rowBlocksFirst[kStoreComponents] = {};   // block offset of each component's rows
  uint32_t rowBlocksAcross[kStoreComponents] = {};  // blocks to each component's block row
  uint32_t nextRow = 0;                            // the MCU row decoded next
  // Block b of a component's part of an MCU: its column and row there.
  uint8_t blockColumn[kStoreComponents][16] = {};
  uint8_t blockRow[kStoreComponents][16] = {};
  uint8_t blocksWide[kStoreComponents] = {};  // the component's blocks across an MCU
  uint16_t storeShift = 0;                         // working rows of the stores, if they are needed
  uint16_t storeSlots = 0;
  PendingScans* streamed = nullptr;  // the scans decoded row by row (host memory)
};

// Obtains one MCU row of blocks for the frame (before the bands are planned)
// or, when that cannot be had, the coefficient stores, with the largest
// working rows that leave a full-width band; takes from st.work.memoryBudget
// what the larger of the two would hold beyond the heap's spare room, so
// that the stores can still replace the row later. Returns 0 or a status
// code (nothing held then).
StatusCode PrepareProgressiveStore(DecoderState& st);

// A DHT segment of a progressive frame (after its marker): tables go to their
// own class and number. Returns 0 or a status code.
StatusCode ParseProgressiveHuffman(DecoderState& st);

// Called when the frame header turns out progressive: tables defined before
// it are taken over.
void BeginProgressiveFrame(DecoderState& st);

// Notes the scan the set-up started and every scan after it and binds the
// MCU loop to them, decoded MCU row by MCU row; when they cannot all wait at
// once (or the walk is not in MCU row order), decodes them into the stores
// instead and binds the MCU loop to the stores. The data ending early (a
// truncated file) ends the scans: what was decoded is shown. Returns 0 or a
// status code.
StatusCode DecodeProgressiveScans(DecoderState& st);

// Frees the stores, the MCU row and the scans; the MCU loop goes back to
// entropy decoding.
void ReleaseProgressive(DecoderState& st);

}  // namespace jpeg
