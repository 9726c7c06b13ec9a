#pragma once
// Band planning: how much of the image one band of output pixels holds.
#include "jpeg/decoder_state.h"

namespace jpeg {

// Plans st.bands from the working params (size, tiles, requested band or
// memoryBudget) and writes the band size back into st.work.bandWidth and
// bandHeight. Needs mcuWidth, mcuHeight, bitsPerPixel and maxBandMcus.
// Returns 0, -44, -45 or -46.
StatusCode PlanBands(DecoderState& st);

}  // namespace jpeg
