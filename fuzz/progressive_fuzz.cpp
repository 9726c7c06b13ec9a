// seeds: jpeg/prog-*
// Progressive JPEG: scan headers, tables between scans, spectral selection and
// successive approximation into the coefficient store, through the driver.
#include "jpeg_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzCompressed(data, size); }
