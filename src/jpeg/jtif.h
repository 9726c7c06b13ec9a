#pragma once
// The JTIF directory (a little-endian TIFF with JPEG compression in a fixed
// layout) and the tile cursors the band walk moves with.
#include "jpeg/decoder_state.h"

namespace jpeg {

// Reads the directory and the blocks it points to into st.work and allocates
// the tile lists. Returns 0 or a status code.
StatusCode ParseJtifDirectory(DecoderState& st);

// Positions the source at the first tile and makes it the current data unit.
StatusCode PrimeTiles(DecoderState& st);

// Moves to the next tile when the walk enters it. The caller starts the new
// scan afterwards.
StatusCode NextTile(DecoderState& st);

}  // namespace jpeg
