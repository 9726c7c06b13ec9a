// Placeholder until the decoding core lands: no derived tables yet.
#include "jpeg/entropy.h"

namespace jpeg {

StatusCode PrepareTables(DecoderState&, uint16_t mode, uint16_t kind) {
  if (kind > TABLE_AC) return STATUS_BAD_TABLE_KIND;
  return 0;
}

void ReleaseEntropyTables(DecoderState&) {}

StatusCode StartScan(DecoderState&) { return 0; }

}  // namespace jpeg
