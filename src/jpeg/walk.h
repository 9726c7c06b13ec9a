#pragma once
// The walk over tiles, bands and MCU rows, and the band decode.
#include <cstdint>

#include "jpeg/decoder_state.h"
#include "platform/memory.h"

namespace jpeg {

enum WalkStep : uint16_t { WALK_SAME_TILE = 0, WALK_NEW_TILE = 1, WALK_FINISHED = 2 };

// Moves st.bands.mcuRowRect to the next MCU row of the walk.
WalkStep NextMcuRow(DecoderState& st);
// Starts the next band at the MCU row's top-left corner.
void AdvanceBand(DecoderState& st);

// Band rectangle: left, top, right, bottom; left 1, right 0 is empty.
struct BandRect {
  uint16_t left = 1, top = 0, right = 0, bottom = 0;
  bool empty() const { return right < left || bottom < top; }
};

// Decodes the next band that meets the region. `rowTable[i]` is the far
// address of band line i (band-relative, at the band's left column); with
// st.core.directScreen the pixels go through the binding and `rowTable` is
// not used (it may be null). `visible`
// receives the part of the band inside the region, relative to the band's
// top-left corner (the corner's image position is left in st.core.bandLeft
// and bandTop), or the empty rectangle once the image is finished. Returns
// 0 or a status code (-47 for a row that would cross its 64 KiB segment).
StatusCode DecodeNextBand(DecoderState& st, const platform::FarAddress* rowTable, BandRect& visible);

// -57 when nothing is set up, else back to idle.
StatusCode EndDecoder(DecoderState& st);

}  // namespace jpeg
