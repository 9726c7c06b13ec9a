#pragma once
// The JPEG streams of TIFF strips and tiles (compression 7) for the TIFF
// reader: its shared tables and one unit's stream decoded through the
// decoder's own set-up and band walk, from memory.
#include <cstdint>

#include "jpeg/driver.h"
#include "platform/status.h"
#include "readers/frame.h"

namespace jpeg {

// A TiffJpegProc (readers/frame.h); `state` is a CompressedState, whose
// decoder is set up and ended again for each unit; the derived tables, and
// the further decoders that take units side by side, stay until the
// picture's closing call. A unit coded in RGB or CMYK (which its stream does
// not say) goes through the plane decoder, told so.
StatusCode DecodeTiffJpegUnit(void* state, void** picture, const uint8_t* tables, uint32_t tablesLength,
                              const TiffJpegUnit* units, uint32_t count, uint32_t unitWidth, TiffJpegRowSink sink,
                              void* sinkContext, uint32_t width, uint32_t height, uint16_t components,
                              char* reason, uint32_t reasonSize, TiffJpegCoding coding);

}  // namespace jpeg
