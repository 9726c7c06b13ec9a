#pragma once
// SetUpDecoder: a filled-in DecoderParams becomes a validated, ready state.
#include "jpeg/decoder_state.h"

namespace jpeg {

// Returns 0 with st.decoderPhase 2 and `params` completed from the stream, or a
// status code with `params` as it was and nothing left allocated.
StatusCode SetUpDecoder(DecoderState& st, DecoderParams& params);

// Frees the JTIF tile lists and clears their cursors.
void ReleaseTileTables(DecoderState& st);

// The tile lists and the derived entropy tables.
StatusCode ReleaseDecoderTables(DecoderState& st);

}  // namespace jpeg
