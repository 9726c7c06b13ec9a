#include "readers/frame.h"

// Not read yet: every file is refused as not of this format.
StatusCode ReadGif(ReaderContext&, ReaderVariant, const char*, ImageBuffer&, uint16_t, uint16_t, int16_t, int16_t) {
  return STATUS_BAD_FORMAT;
}
