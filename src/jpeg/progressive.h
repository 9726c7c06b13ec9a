#pragma once
// Progressive JPEG (frame marker FF C2): every scan of the file is decoded
// into the coefficient store during the set-up; the band walk then takes each
// MCU's blocks from the store through the same dequantisation, inverse DCT
// and colour conversion as a baseline scan.
#include <cstdint>

#include "jpeg/coefficient_store.h"
#include "platform/status.h"

namespace jpeg {

struct DecoderState;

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
};

// Obtains the coefficient stores for the frame (before the bands are
// planned), with the largest working rows that leave a full-width band, and
// takes from st.work.memoryBudget what they hold beyond the heap's spare
// room. Returns 0 or a status code (nothing held then).
StatusCode PrepareProgressiveStore(DecoderState& st);

// A DHT segment of a progressive frame (after its marker): tables go to their
// own class and number. Returns 0 or a status code.
StatusCode ParseProgressiveHuffman(DecoderState& st);

// Called when the frame header turns out progressive: tables defined before
// it are taken over.
void BeginProgressiveFrame(DecoderState& st);

// Decodes the scan the set-up started and every scan after it into the
// store, then binds the MCU loop to the store. The data ending early (a
// truncated file) ends the scans: what was decoded is shown. Returns 0 or a
// status code.
StatusCode DecodeProgressiveScans(DecoderState& st);

// Frees the store; the MCU loop goes back to entropy decoding.
void ReleaseProgressive(DecoderState& st);

}  // namespace jpeg
