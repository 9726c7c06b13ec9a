#pragma once
// Entropy decoding: derived tables and the scan start used by the set-up.
#include <cstdint>

#include "jpeg/decoder_state.h"

namespace jpeg {

enum TableKind : uint16_t { TABLE_QUANT = 0, TABLE_DC = 1, TABLE_AC = 2 };
enum TableMode : uint16_t { TABLE_MODE_COMPRESS = 1, TABLE_MODE_DECOMPRESS = 2 };

// Builds the derived tables of one kind from st.entropySetup. Returns 0, -1
// (out of memory) or -32 (bad kind).
StatusCode PrepareTables(DecoderState& st, uint16_t mode, uint16_t kind);

// Frees every derived table; safe to call when none exist.
void ReleaseEntropyTables(DecoderState& st);

// Scan start: refill, resynchronise, reset the DC predictions, clear the
// per-scan counters. Returns 0 or a status code.
StatusCode StartScan(DecoderState& st);

}  // namespace jpeg
