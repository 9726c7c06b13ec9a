// seeds: vorn/ jpeg/vornmagic/
#include "jpeg_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzCompressed(data, size); }
