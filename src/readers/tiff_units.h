#pragma once
#include <cstdint>

#include "identify/tiff_directory.h"
#include "readers/frame.h"
#include "readers/tiff_layout.h"

// The TIFF layouts that do not come as one strip after another in display
// order: tiles, separate planes, the orientations other than 1, and the
// compressions, sample formats and colour spaces the strip reader does not
// know. Each strip or tile ("unit") is decoded row by row into a canvas (the
// image itself, or a staging image when rows must be turned or the image
// goes to the screen or board), which then gives the rows in display order.
// With a row sink (not turned, not in planes) a strip's rows go to the frame
// as decoded, and tiles and JPEG strips through a band of one row of units.

enum class TiffPixels : uint8_t { Bits, Index, Grey, Rgb, YCbCr, Cmyk };

struct TiffPlan {
  bool general = false;        // decoded here rather than by the strip reader
  int16_t storedWidth = 0;
  int32_t storedHeight = 0;    // up to 65535 rows when they go to a row sink
  int16_t width = 0;
  int32_t height = 0;          // as shown: swapped for the transposed orientations
  int16_t bitsPerPixel = 0;    // of the rows delivered: 1, 4, 8 or 24
  TiffPixels kind = TiffPixels::Grey;
};

// Whether the units path takes the file and what it delivers. `oldLzw`: the
// first strip holds pre-5.0 LZW codes.
TiffPlan PlanTiff(const TiffDirectory& d, const TiffLayout& layout, bool oldLzw);

// True when LZW data starting with these two bytes holds pre-5.0 codes (the
// clear code packed least significant bit first).
inline bool TiffOldStyleLzw(const uint8_t* first2) { return first2[0] == 0 && (first2[1] & 1); }

// Decodes the image after the frame's record, storage, palette, screen and
// line buffer are prepared; ends with frame.Finish() or frame.Fail(code).
// -7 when data ends early, -9 for damaged data, -1 without memory.
StatusCode DecodeTiffUnits(ReaderFrame& frame, const TiffHeader& header, const TiffDirectory& d,
                           const TiffLayout& layout, const TiffPlan& plan, TiffJpegProc jpeg, void* jpegState);
