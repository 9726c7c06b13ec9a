#include "jpeg/stages/progressive_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jpeg::progressive_scan {

const InverseZigzag kInverseZigzag;
const ZigzagMasks kZigzagMasks;

uint64_t SetPositions(const int16_t* block) {
  uint64_t set = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 4; ++i) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
    const __m128i z = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    set |= uint64_t(uint16_t(~_mm_movemask_epi8(z))) << (16 * i);
  }
#else
  for (int i = 0; i < 64; ++i) set |= uint64_t(block[i] != 0) << i;
#endif
  return set;
}

uint8_t ReachOf(uint64_t set) {
  set &= ~uint64_t(1);  // the DC
  static constexpr uint64_t kPositionsWithBit[6] = {0xAAAAAAAAAAAAAAAAull, 0xCCCCCCCCCCCCCCCCull,
                                                    0xF0F0F0F0F0F0F0F0ull, 0xFF00FF00FF00FF00ull,
                                                    0xFFFF0000FFFF0000ull, 0xFFFFFFFF00000000ull};
  uint8_t reach = 0;
  for (int b = 0; b < 6; ++b) reach = uint8_t(reach | ((set & kPositionsWithBit[b]) != 0) << b);
  return reach;
}

uint64_t SetZigzagPositions(const int16_t* block) {
  const uint64_t set = SetPositions(block);
  uint64_t zz = 0;
  for (int b = 0; b < 8; ++b) zz |= kZigzagMasks.byByte[b][(set >> (8 * b)) & 0xFF];
  return zz;
}

void FreeScanTables(Scan& scan) {
  for (int i = 0; i < scan.tableCount; ++i) FreeHuffmanLookup(scan.tables[i]);
  scan.tableCount = 0;
}

StatusCode ScanTable(Scan& scan, const uint8_t* raw, bool defined, bool dc, const HuffmanLookup*& out) {
  if (!defined) return dc ? STATUS_BAD_DC_TABLE : STATUS_BAD_AC_TABLE;
  HuffmanLookup& t = scan.tables[scan.tableCount];
  StatusCode rc = BuildHuffmanLookup(raw, raw + 16, dc ? kDcLookahead : kAcLookahead, t);
  if (rc) {
    FreeHuffmanLookup(t);
    return rc;
  }
  ++scan.tableCount;
  out = &t;
  return 0;
}

}  // namespace jpeg::progressive_scan
