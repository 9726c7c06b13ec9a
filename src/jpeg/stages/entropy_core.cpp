#include "jpeg/stages/entropy_core.h"

#include <cstring>

#include "platform/memory.h"

namespace jpeg {
namespace {

constexpr uint16_t kMask[17] = {0,     1,     3,     7,      15,     31,     63,
                                127,   255,   511,   1023,   2047,   4095,   8191,
                                16383, 32767, 65535};

// The EXTEND procedure: a raw value whose top bit (s - 1) is clear is
// negative. Without a branch: the sign of a value is as good as random.
inline int16_t Extend(uint32_t raw, int s) {
  const int32_t v = int32_t(raw);
  return int16_t(v - (((v - (1 << (s - 1))) >> 31) & ((1 << s) - 1)));
}

inline uint16_t Lookup(const HuffmanLookup& t, uint32_t window, int L) {
  uint16_t e = t.entries[window >> (16 - L)];
  if (e & 0x8000) {
    const uint32_t sub = 16 - L;
    e = t.entries[(1u << L) + uint32_t(e & 0x7FFF) * (1u << sub) + (window & ((1u << sub) - 1))];
  }
  return e;
}

// The reader's look-ahead kept in registers for one block; the slow loads
// go through the reader itself.
template <bool kFast>
struct LocalBits {
  BitReader& r;
  uint64_t buf;
  int32_t bits;
  // The fast loads' bytes, [pos, end) while the reader has not stopped.
  const uint8_t* pos;
  const uint8_t* end;
  explicit LocalBits(BitReader& reader) : r(reader), buf(reader.buffer), bits(reader.bits) { Take(); }
  void Take() {
    pos = r.readPos;
    end = r.stopped ? r.readPos : r.dataEnd;
  }
  void Store() {
    r.buffer = buf;
    r.bits = bits;
    r.readPos = pos;
  }
  inline StatusCode Refill() {
    if (bits >= 32) return 0;
    if constexpr (kFast) {
      while (end - pos >= 8) {
        uint64_t w;
        std::memcpy(&w, pos, 8);
        w = __builtin_bswap64(w);
        // Whole bytes up to 56..63 bits, or up to the first 0xFF byte among
        // them: a stuffed one is taken with its zero, a marker is left to
        // the reader.
        int take = (63 - bits) >> 3;
        int skip = 0;
        const uint64_t x = ~w;  // 0xFF bytes become zero bytes, flagged exactly:
        const uint64_t ff = ~(((x & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | x) & 0x8080808080808080ull;
        if (ff) {
          const int at = __builtin_clzll(ff) >> 3;  // bytes before it
          if (at < take) {  // at most 6: the byte after it is loaded too
            if (pos[at + 1] != 0) break;
            take = at + 1;
            skip = 1;
          }
        }
        buf |= (w >> bits) & (~0ull << (64 - bits - 8 * take));
        bits += 8 * take;
        pos += take + skip;
        if (bits >= 32) return 0;
      }
    }
    Store();
    StatusCode st = FillBits(r);
    buf = r.buffer;
    bits = r.bits;
    Take();
    return st;
  }
  inline void Drop(int n) {
    buf <<= n;
    bits -= n;
  }
  inline uint32_t Acc() const { return uint32_t(buf >> 32); }
};

// kNatural: coefficients go to their natural positions in a block that is
// zero on entry, and `reach` gathers the natural positions of the AC
// coefficients set (see DecodeBlockReach).
// Without a short-code table every window falls through to the two levels.
constexpr uint32_t kNoPairAc[1 << kPairAcBits] = {};
constexpr int16_t kNoFastDc[1 << kFastDcBits] = {};

// One block from the look-ahead in `b`, which the caller has refilled; the
// caller refills and stores it after the block.
template <bool kFast, bool kNatural>
inline __attribute__((always_inline)) StatusCode DecodeBlockBody(LocalBits<kFast>& b, CoefficientBlock& block,
                                                                 int16_t& prediction, const HuffmanLookup& dc,
                                                                 const HuffmanLookup& ac, uint8_t* reach) {
  if constexpr (!kNatural) std::memset(block.c, 0, sizeof block.c);
  uint32_t positions = 0;
  const uint32_t* const pairAc = ac.pairAc ? ac.pairAc : kNoPairAc;
  const int16_t* const fastDc = dc.fastDc ? dc.fastDc : kNoFastDc;
  StatusCode st = 0;

  const int16_t d = fastDc[b.buf >> (64 - kFastDcBits)];
  if (d) {
    prediction = int16_t(prediction + (d >> 5));
    b.Drop(d & 31);
  } else {
    const uint32_t acc = b.Acc();
    const uint16_t e = Lookup(dc, acc >> 16, kDcLookahead);
    const int n = e >> 8;
    const int s = e & 0xFF;  // at most 15: larger sizes are refused with the table
    int t = n;
    if (s) {
      t = n + s;
      prediction = int16_t(prediction + Extend((acc >> (32 - t)) & kMask[s], s));
    }
    b.Drop(t);
  }
  block.c[0] = prediction;

  for (intptr_t p = 1; p <= 63;) {
    st = b.Refill();
    if (st) return st;
    if constexpr (kNatural) {
      // Up to two short codes with their value bits in one read; each is
      // taken as the two-level path would (bits first, then the run's test).
      // Both codes' bits go at once; an exit after the first puts the
      // second's back.
      const uint32_t f = pairAc[b.buf >> (64 - kPairAcBits)];
      if (f) {
        const uint64_t before = b.buf;
        b.Drop(int(f & 15));
        // An end of block's run (kPairEnd) passes 63 like an overshooting one.
        p += (f >> kPairFirstRun) & 63;
        // A coefficient at 63 ends the block: the second code is not its own.
        if (p >= 63) {
          if (p == 63) {
            const uint32_t at = kZigzag[63];
            block.c[at] = int16_t(int32_t(f << (23 - kPairFirstValue)) >> 23);
            positions |= at;
          }
          if (f >> kPairSecondRun) {
            const uint16_t e = Lookup(ac, uint32_t(before >> 48), kAcLookahead);
            const int first = (e >> 8) + (e & 15);
            b.bits += int(f & 15) - first;
            b.buf = before << first;
          }
          break;
        }
        uint32_t at = kZigzag[p++];
        block.c[at] = int16_t(int32_t(f << (23 - kPairFirstValue)) >> 23);
        positions |= at;
        // Without a second code this writes a zero over the next position,
        // which is still zero: no branch to mispredict.
        p += (f >> kPairSecondRun) & 63;
        if (p > 63) break;  // the second's run overshoots or ends the block; its bits are taken
        at = kZigzag[p];
        const int32_t second = int32_t(f) >> kPairSecondValue;
        block.c[at] = int16_t(second);
        const uint32_t has = second != 0;
        p += has;
        positions |= at & (0u - has);
        continue;
      }
    }
    const uint32_t acc = b.Acc();
    const uint16_t e = Lookup(ac, acc >> 16, kAcLookahead);
    const int n = e >> 8;
    const int rs = e & 0xFF;
    const int size = rs & 15;
    if (rs == 0) {
      b.Drop(n);
      break;
    }
    if (size == 0) {
      p += 16;
      b.Drop(n);
      continue;
    }
    const int t = n + size;
    const int16_t value = Extend((acc >> (32 - t)) & kMask[size], size);
    b.Drop(t);
    p += rs >> 4;
    if (p > 63) break;  // the run overshoots the block: the value has no place
    if constexpr (kNatural) {
      const uint32_t at = kZigzag[p++];
      block.c[at] = value;
      positions |= at;
    } else {
      block.c[p++] = value;
    }
  }
  if constexpr (kNatural) *reach = uint8_t(positions);
  return 0;
}

template <bool kFast, bool kNatural>
StatusCode DecodeBlockImpl(BitReader& r, CoefficientBlock& block, int16_t& prediction,
                           const HuffmanLookup& dc, const HuffmanLookup& ac, uint8_t* reach = nullptr) {
  LocalBits<kFast> b(r);
  StatusCode st = b.Refill();
  if (st) return st;
  st = DecodeBlockBody<kFast, kNatural>(b, block, prediction, dc, ac, reach);
  if (st) return st;
  st = b.Refill();
  b.Store();
  return st;
}

uint16_t RawLength(int kind, const uint8_t* raw) {
  if (kind == TABLE_QUANT) return 64;
  uint32_t n = 16;
  for (int i = 0; i < 16; ++i) n += raw[i];
  return uint16_t(n > kMaxRawTableBytes ? kMaxRawTableBytes + 1 : n);
}

void FreeSlot(DerivedSlot& slot) {
  platform::FarFree(slot.dequant);
  slot.dequant = nullptr;
  FreeHuffmanLookup(slot.huffman);
  slot.rawLength = 0;
}

StatusCode BuildSlot(int mode, int kind, const uint8_t* raw, DerivedSlot& slot) {
  if (kind == TABLE_QUANT) {
    StatusCode st = BuildDequantTable(mode, raw, slot.dequant);
    if (!st)
      for (int i = 0; i < 64; ++i) slot.dequantScale[i] = int16_t(1 << slot.dequant->shift[i]);
    return st;
  }
  return BuildHuffmanLookup(raw, raw + 16, kind == TABLE_DC ? kDcLookahead : kAcLookahead, slot.huffman);
}

}  // namespace

StatusCode DecodeBlock(BitReader& r, CoefficientBlock& block, int16_t& prediction,
                       const HuffmanLookup& dc, const HuffmanLookup& ac) {
  return DecodeBlockImpl<false, false>(r, block, prediction, dc, ac);
}

StatusCode DecodeBlockFast(BitReader& r, CoefficientBlock& block, int16_t& prediction,
                           const HuffmanLookup& dc, const HuffmanLookup& ac) {
  return DecodeBlockImpl<true, false>(r, block, prediction, dc, ac);
}

StatusCode DecodeBlockNatural(BitReader& r, CoefficientBlock& block, int16_t& prediction,
                              const HuffmanLookup& dc, const HuffmanLookup& ac, bool fast, bool& dcOnly) {
  uint8_t reach = 0;
  const StatusCode st = DecodeBlockReach(r, block, prediction, dc, ac, fast, reach);
  dcOnly = reach == 0;
  return st;
}

StatusCode DecodeBlockReach(BitReader& r, CoefficientBlock& block, int16_t& prediction, const HuffmanLookup& dc,
                            const HuffmanLookup& ac, bool fast, uint8_t& reach) {
  return fast ? DecodeBlockImpl<true, true>(r, block, prediction, dc, ac, &reach)
              : DecodeBlockImpl<false, true>(r, block, prediction, dc, ac, &reach);
}

StatusCode DecodeBlocksReach(BitReader& r, const BlockTarget* targets, int count, DcPredictions& predictions,
                             int& decoded) {
  decoded = 0;
  if (r.stopped) return 0;
  // The look-ahead stays in registers from block to block: between two
  // blocks it is refilled, as a call per block would leave it.
  LocalBits<true> b(r);
  StatusCode st = b.Refill();
  if (st) return st;
  for (int i = 0; i < count; ++i) {
    if (r.stopped) break;
    const BlockTarget& t = targets[i];
    st = DecodeBlockBody<true, true>(b, *t.block, predictions.slot[t.slot], *t.dc, *t.ac, t.reach);
    if (st) return st;
    st = b.Refill();
    if (st) return st;
    decoded = i + 1;
  }
  b.Store();
  return 0;
}

StatusCode CheckRestartSlow(BitReader& r, DcPredictions& predictions, uint16_t restartInterval,
                            uint32_t mcusDecoded, bool& abandonRow) {
  abandonRow = false;
  StatusCode st = EnsureLookahead(r);
  if (st) return st;
  if (!MarkerFlag(r)) return 0;
  // The marker is taken only once the data before it is used up (what is left
  // is the padding of its last byte): the look-ahead sees a marker up to 32
  // bits early, and small MCUs before it still hold data.
  if (BitsBeforeStop(r) >= 8) return 0;
  if (restartInterval != 0 && mcusDecoded % restartInterval != 0) return 0;
  uint8_t code;
  st = ReadMarkerCode(r, code);
  if (!st) st = ResyncAfterMarker(r);
  if (st) return st;
  ResetDcPredictions(predictions);
  abandonRow = restartInterval == 0;
  return 0;
}

StatusCode PrepareTables(EntropyTables& tables, int mode, int kind, const uint8_t* const raw[4],
                         int components) {
  if (kind < 0 || kind > 2 || mode != TABLE_MODE_DECOMPRESS) return STATUS_BAD_TABLE_KIND;
  const StatusCode missing = kind == TABLE_QUANT ? STATUS_BAD_QUANT_TABLE
                             : kind == TABLE_DC  ? STATUS_BAD_DC_TABLE
                                                 : STATUS_BAD_AC_TABLE;
  if (components < 1 || components > 3) return missing;
  DerivedSlot* slots = tables.slots[kind];

  // Distinct raw tables among the components.
  int distinct[3];
  uint16_t length[3];
  int distinctCount = 0;
  int componentDistinct[3];
  for (int c = 0; c < components; ++c) {
    if (!raw[c]) return missing;
    length[c] = RawLength(kind, raw[c]);
    if (length[c] > kMaxRawTableBytes) return missing;
    int found = -1;
    for (int d = 0; d < distinctCount; ++d) {
      int o = distinct[d];
      if (length[o] == length[c] && std::memcmp(raw[o], raw[c], length[c]) == 0) found = d;
    }
    if (found < 0) {
      found = distinctCount;
      distinct[distinctCount++] = c;
    }
    componentDistinct[c] = found;
  }

  // Keep the derived tables whose raw table is unchanged; free the others.
  int slotOf[3] = {-1, -1, -1};
  bool keep[kTableSlots] = {};
  for (int d = 0; d < distinctCount; ++d) {
    int c = distinct[d];
    for (int s = 0; s < kTableSlots; ++s) {
      if (!keep[s] && slots[s].rawLength == length[c] &&
          std::memcmp(slots[s].raw, raw[c], length[c]) == 0) {
        slotOf[d] = s;
        keep[s] = true;
        break;
      }
    }
  }
  for (int s = 0; s < kTableSlots; ++s)
    if (!keep[s]) FreeSlot(slots[s]);

  bool built[kTableSlots] = {};
  for (int d = 0; d < distinctCount; ++d) {
    if (slotOf[d] >= 0) continue;
    int s = 0;
    while (keep[s]) ++s;  // at most three distinct tables, four slots
    int c = distinct[d];
    StatusCode st = BuildSlot(mode, kind, raw[c], slots[s]);
    if (st) {
      FreeSlot(slots[s]);
      for (int b = 0; b < kTableSlots; ++b)
        if (built[b]) FreeSlot(slots[b]);
      return st;
    }
    slots[s].rawLength = length[c];
    std::memcpy(slots[s].raw, raw[c], length[c]);
    keep[s] = built[s] = true;
    slotOf[d] = s;
  }
  for (int c = 0; c < components; ++c) tables.componentSlot[kind][c] = uint8_t(slotOf[componentDistinct[c]]);
  return 0;
}

void ReleaseEntropyTables(EntropyTables& tables) {
  for (auto& kind : tables.slots)
    for (auto& slot : kind) FreeSlot(slot);
}

}  // namespace jpeg
