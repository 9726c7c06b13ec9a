#pragma once
// Entropy decoding over the decoder state: derived tables and the scan start
// used by the set-up and the band walk.
#include <cstdint>

#include "jpeg/decoder_state.h"
#include "jpeg/stages/entropy_core.h"

namespace jpeg {

// Builds the derived tables of one kind from st.entropySetup. Returns 0, -1
// (out of memory) or -32 (bad kind).
StatusCode PrepareTables(DecoderState& st, uint16_t mode, uint16_t kind);

// Frees every derived table; safe to call when none exist.
void ReleaseEntropyTables(DecoderState& st);

// Scan start: refill, resynchronise, reset the DC predictions, clear the
// per-scan counters. Returns 0 or a status code.
StatusCode StartScan(DecoderState& st);

}  // namespace jpeg
