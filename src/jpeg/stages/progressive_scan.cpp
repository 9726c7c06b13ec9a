/*
 * Turns blocks into 64-bit sets of non-zero positions and decodes AC refinement scans with bit
 * deposits where those are fast. RefineOne reads from a block's zig-zag set which coefficients
 * take a correction bit and where a new one lands, then hands back the updated set. The decoder is
 * chosen during static initialisation and held in two pointers that ScanDecoder tests before use.
 * The last functions build and free a Scan's Huffman lookups.
 */
#include "jpeg/stages/progressive_scan.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace jpeg::progressive_scan {

// Must stay ahead of kZigzagMasks: objects in one source file are constructed in order of
// definition, and the masks' constructor reads this table.
const InverseZigzag kInverseZigzag;
const ZigzagMasks kZigzagMasks;

uint64_t SetPositions(const int16_t* block) {
  uint64_t set = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 4; ++i) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
    // The saturating pack makes each 16-bit compare result one byte, so movemask gives one bit per
    // coefficient. The cast below drops the upper bits that the complement also sets.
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
  // Mask b holds the positions whose number has bit b: with 3 and 8 set, masks 0, 1 and 3 match
  // and the reach is 11.
  static constexpr uint64_t kPositionsWithBit[6] = {0xAAAAAAAAAAAAAAAAull, 0xCCCCCCCCCCCCCCCCull,
                                                    0xF0F0F0F0F0F0F0F0ull, 0xFF00FF00FF00FF00ull,
                                                    0xFFFF0000FFFF0000ull, 0xFFFFFFFF00000000ull};
  uint8_t reach = 0;
  for (int b = 0; b < 6; ++b) reach = uint8_t(reach | ((set & kPositionsWithBit[b]) != 0) << b);
  return reach;
}

uint8_t CopyBlockReach(const int16_t* from, int16_t* to) {
#if defined(__SSE2__)
  // The natural positions of the values that are not zero, ORed lane by lane.
  const __m128i zero = _mm_setzero_si128();
  const __m128i eight = _mm_set1_epi16(8);
  __m128i position = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  __m128i reach = zero;
  for (int i = 0; i < 8; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 8 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8 * i), v);
    reach = _mm_or_si128(reach, _mm_andnot_si128(_mm_cmpeq_epi16(v, zero), position));
    position = _mm_add_epi16(position, eight);
  }
  // Folds the eight lanes into the lowest one. Position 0 adds no bits, so the DC needs no masking
  // to agree with ReachOf.
  reach = _mm_or_si128(reach, _mm_shuffle_epi32(reach, 0x4E));
  reach = _mm_or_si128(reach, _mm_shuffle_epi32(reach, 0xB1));
  reach = _mm_or_si128(reach, _mm_srli_epi32(reach, 16));
  return uint8_t(_mm_cvtsi128_si32(reach) & 0x3F);
#else
  std::memcpy(to, from, 64 * sizeof(int16_t));
  return ReachOf(SetPositions(from));
#endif
}

uint64_t SetZigzagPositions(const int16_t* block) {
  const uint64_t set = SetPositions(block);
  uint64_t zz = 0;
  for (int b = 0; b < 8; ++b) zz |= kZigzagMasks.byByte[b][(set >> (8 * b)) & 0xFF];
  return zz;
}

#if defined(__x86_64__)
namespace {

#define TARGET_BMI2 __attribute__((target("bmi2,popcnt")))

uint64_t Reverse64(uint64_t x) {
  x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
  return __builtin_bswap64(x);
}

// One correction bit for each position of `passed`, in order, into
// `corrected`: the bits reversed, so that the first read goes to the lowest
// position by a bit deposit.
TARGET_BMI2 inline StatusCode TakeCorrections(BitReader& r, uint64_t passed, uint64_t& corrected) {
  while (passed) {
    if (StatusCode rc = Need(r)) return rc;
    // At most 32 positions go per pass, as Need promises only 32 bits; depositing 32 ones picks
    // the lowest 32 set positions.
    const uint64_t part = __builtin_popcountll(passed) <= 32 ? passed : _pdep_u64(0xFFFFFFFFull, passed);
    const int n = __builtin_popcountll(part);
    // With positions 3, 5 and 9 in part and 1, 0, 1 next in the stream, bits 3 and 9 are set.
    corrected |= _pdep_u64(Reverse64(r.buffer), part);
    r.buffer <<= n;
    r.bits -= n;
    passed &= ~part;
  }
  return 0;
}

// Correction bits gather in `corrected` and are applied in one pass at the end. That pass and the
// write to setOut run on an error too, so new coefficients and their set stay in step.
TARGET_BMI2 inline __attribute__((always_inline)) StatusCode RefineOne(BitReader& r, const HuffmanLookup& t, int ss,
                                                                      int se, int al, uint32_t& eobRun,
                                                                      int16_t* block, uint64_t& setOut) {
  uint64_t set = setOut;
  uint64_t ahead = From(ss) & ~From(se + 1);  // the band from the coefficient reached on
  uint64_t corrected = 0;                     // set positions whose correction bit is 1
  const int16_t plus = int16_t(1 << al), minus = int16_t(-plus);
  StatusCode rc = 0;
  if (eobRun == 0) {
    for (;;) {
      if ((rc = Need(r)) != 0) break;
      int run = 0;
      int16_t value = 0;
      const int32_t f = t.fastAc ? t.fastAc[r.buffer >> (64 - kFastAcBits)] : 0;
      // Only 1 and -1 are taken from the table: their single value bit is the sign. Larger sizes
      // go through DecodeSymbol, since just one sign bit follows the code here.
      if (f && ((f >> 8) & 0xFF) != kFastAcEnd && (f >> 16) * (f >> 16) == 1) {
        r.buffer <<= (f & 0xFF);
        r.bits -= (f & 0xFF);
        run = (f >> 8) & 0xFF;
        value = (f >> 16) > 0 ? plus : minus;
      } else if (f && ((f >> 8) & 0xFF) == kFastAcEnd) {
        // The end of this block's band alone (a run of one).
        r.buffer <<= (f & 0xFF);
        r.bits -= (f & 0xFF);
        eobRun = 1;
        break;
      } else {
        const uint32_t rs = DecodeSymbol(r, t);
        run = int(rs >> 4);
        if (rs & 15) {
          value = TakeBits(r, 1) ? plus : minus;
        } else if (run != 15) {
          // The run counts this block: run 3 with extra bits 101 gives 8 + 5 = 13, and the
          // decrement below leaves 12.
          eobRun = 1u << run;
          if (run) eobRun += TakeBits(r, run);
          break;
        }
      }
      // The coefficient lands on the run'th position ahead not yet set
      // (none: past the band, the rest of the band's set ones corrected).
      const uint64_t target = _pdep_u64(uint64_t(1) << run, ~set & ahead);
      // With 1 to 10 ahead, 2 and 4 set and a run of 2, the target is 5: 2 and 4 are corrected and
      // 6 to 10 stay ahead. With no target, target - 1 is all ones, so the rest of the band is
      // corrected and ahead empties.
      if ((rc = TakeCorrections(r, set & ahead & (target - 1), corrected)) != 0) break;
      ahead &= ~(target | (target - 1));
      if (!target) break;
      if (value) {
        block[kZigzag[__builtin_ctzll(target)]] = value;
        set |= target;
      }
      if (!ahead) break;
    }
  }
  if (rc == 0 && eobRun > 0) {
    if (ahead) rc = TakeCorrections(r, set & ahead, corrected);
    if (rc == 0) --eobRun;
  }
  for (uint64_t c = corrected; c; c &= c - 1) {
    int16_t& x = block[kZigzag[__builtin_ctzll(c)]];
    // Moves the value away from zero without a branch: with al 1, -4 becomes -6. A value that
    // already has the bit is left alone.
    const int32_t v = x, sign = v >> 31;
    const int32_t take = -int32_t((v & plus) == 0);
    x = int16_t(v + (((plus ^ sign) - sign) & take));
  }
  setOut = set;
  return rc;
}

TARGET_BMI2 StatusCode RefineBlockBmi2(BitReader& r, const HuffmanLookup& t, int ss, int se, int al,
                                       uint32_t& eobRun, int16_t* block, uint64_t& set) {
  return RefineOne(r, t, ss, se, al, eobRun, block, set);
}

TARGET_BMI2 StatusCode RefineSpanBmi2(BitReader& reader, const HuffmanLookup& t, int ss, int se, int al,
                                      uint32_t& eobRunOut, int16_t* blocks, uint64_t* sets, uint32_t count) {
  // The reader's state in registers for the span.
  BitReader r = reader;
  uint32_t eobRun = eobRunOut;
  const uint64_t band = From(ss) & ~From(se + 1);
  StatusCode rc = 0;
  for (uint32_t i = 0; i < count && rc == 0; ++i) {
    // Such a block has nothing to correct, so it takes no bits from the stream and its values stay
    // unread.
    if (eobRun > 0 && (sets[i] & band) == 0) {
      --eobRun;
      continue;
    }
    rc = RefineOne(r, t, ss, se, al, eobRun, blocks + size_t(i) * 64, sets[i]);
  }
  reader = r;
  eobRunOut = eobRun;
  return rc;
}

}  // namespace

RefineSpanFn FastRefineSpan() { return FastRefineBlock() ? &RefineSpanBmi2 : nullptr; }

RefineBlockFn FastRefineBlock() {
  __builtin_cpu_init();  // this may run among the static constructors
  // Bit deposits are microcoded, and slow, on AMD processors before family 19h.
  if (!__builtin_cpu_supports("bmi2") || !__builtin_cpu_supports("popcnt")) return nullptr;
  if (__builtin_cpu_is("amd")) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return nullptr;
    // The extended family counts only when the base family is 15: 15 + 10 gives 0x19.
    const unsigned family = ((eax >> 8) & 15) + (((eax >> 8) & 15) == 15 ? (eax >> 20) & 0xFF : 0);
    if (family < 0x19) return nullptr;
  }
  return &RefineBlockBmi2;
}
#else
RefineBlockFn FastRefineBlock() { return nullptr; }
RefineSpanFn FastRefineSpan() { return nullptr; }
#endif

// Null sends AcRefine to its plain loop, which is also what happens before this initialiser has
// run.
RefineBlockFn gRefineBlock = FastRefineBlock();
RefineSpanFn gRefineSpan = FastRefineSpan();

// Pointers from ScanTable end here; the zero count makes a second call do nothing.
void FreeScanTables(Scan& scan) {
  for (int i = 0; i < scan.tableCount; ++i) FreeHuffmanLookup(scan.tables[i]);
  scan.tableCount = 0;
}

// Builds in the scan's next slot and counts it only on success, so FreeScanTables meets finished
// tables alone. `out` points into the scan, which must stay in place while it is used.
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
