// seeds: tif tiff
#include <memory>

#include "jpeg/tiff_jpeg.h"
#include "reader_target.h"

// With the JPEG decoder handed in, as the viewer and the tools do, so JPEG
// strips and tiles are decoded too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* jpegState = new jpeg::CompressedState();
  return FuzzReader(ReadTiff, data, size, jpeg::DecodeTiffJpegUnit, jpegState);
}
