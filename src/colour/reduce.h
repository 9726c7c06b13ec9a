#pragma once
#include <cstdint>

#include "platform/status.h"

struct ImageBuffer;

// Makes `destination` an 8-bit copy of a 16-, 24- or 32-bit `source` with a
// palette of up to `wanted` (1..256) colours generated for it, each pixel
// replaced by its nearest palette entry. The destination is initialised here
// and its storage is taken outside conventional memory; the caller releases
// it. The source is only read. A source of 8 or fewer bits is left alone.
// Returns 1; -1 when working memory runs out (the destination's storage is
// then released); or the failure of AllocImageStorage.
StatusCode ReduceToPalette(ImageBuffer& source, ImageBuffer& destination, int16_t wanted);
