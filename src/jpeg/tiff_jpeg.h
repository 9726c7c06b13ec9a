#pragma once
// The JPEG streams of TIFF strips and tiles (compression 7) for the TIFF
// reader: its shared tables and one unit's stream decoded through the
// decoder's own set-up and band walk, from memory.
#include <cstdint>

#include "jpeg/driver.h"
#include "platform/status.h"

namespace jpeg {

// A TiffJpegProc (readers/frame.h); `state` is a CompressedState, whose
// decoder is set up and ended again within the call.
StatusCode DecodeTiffJpegUnit(void* state, const uint8_t* tables, uint32_t tablesLength, const uint8_t* data,
                              uint32_t length, uint8_t* pixels, uint32_t width, uint32_t height, uint16_t components,
                              uint32_t stride, char* reason, uint32_t reasonSize);

}  // namespace jpeg
