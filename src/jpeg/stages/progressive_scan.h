#pragma once
// The progressive scans' coefficient decoding: the bit-level helpers, the
// four kinds of scan (DC first and refinement, AC first and refinement) over
// any store of blocks, restart handling inside a scan, and the zig-zag masks
// that let refinement scans find the coefficients already set.
#include <cstdint>
#include <cstring>

#include "jpeg/stages/bit_reader.h"
#include "jpeg/stages/coefficient_store.h"
#include "jpeg/stages/dequant.h"
#include "jpeg/stages/entropy_core.h"
#include "jpeg/stages/huffman.h"
#include "platform/status.h"

namespace jpeg::progressive_scan {

// --- Bits -------------------------------------------------------------------

// At least 32 bits of look-ahead (zeros once the data stopped); eight bytes at
// a time while no 0xFF is among them.
inline StatusCode Need(BitReader& r) {
  if (r.bits >= 32) return 0;
  if (!r.stopped && r.dataEnd - r.readPos >= 8) {
    uint64_t w;
    std::memcpy(&w, r.readPos, 8);
    w = __builtin_bswap64(w);
    const uint64_t x = ~w;  // 0xFF bytes become zero bytes
    if (((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) == 0) {
      const int take = (64 - r.bits) >> 3;
      const uint64_t bytes = take == 8 ? w : w >> (64 - 8 * take);
      r.buffer |= bytes << (64 - r.bits - 8 * take);
      r.bits += 8 * take;
      r.readPos += take;
      return 0;
    }
  }
  return FillBits(r);
}

// n = 1..16 bits, after Need.
inline uint32_t TakeBits(BitReader& r, int n) {
  const uint32_t v = uint32_t(r.buffer >> (64 - n));
  r.buffer <<= n;
  r.bits -= n;
  return v;
}

inline int32_t Extend(uint32_t raw, int s) {
  return raw < (1u << (s - 1)) ? int32_t(raw) - (1 << s) + 1 : int32_t(raw);
}

// One symbol, after Need. A window no code reaches reads as symbol 0 of no
// bits, as in the baseline tables.
inline uint32_t DecodeSymbol(BitReader& r, const HuffmanLookup& t) {
  const uint32_t window = uint32_t(r.buffer >> 48);
  const int L = t.lookahead;
  uint16_t e = t.entries[window >> (16 - L)];
  if (e & 0x8000) {
    const uint32_t sub = 16 - L;
    e = t.entries[(1u << L) + uint32_t(e & 0x7FFF) * (1u << sub) + (window & ((1u << sub) - 1))];
  }
  const int length = e >> 8;
  r.buffer <<= length;
  r.bits -= length;
  return e & 0xFF;
}

// --- Scan decoding ------------------------------------------------------------

struct ScanComponent {
  int index;  // frame component
  const HuffmanLookup* dc;
  const HuffmanLookup* ac;
};

struct Scan {
  int count = 0;
  ScanComponent comp[4] = {};
  int ss = 0, se = 0, ah = 0, al = 0;
  HuffmanLookup tables[4];  // built for this scan
  int tableCount = 0;
};

struct Geometry {
  uint32_t mcusAcross = 0, mcusDown = 0;
  uint16_t h[4] = {}, v[4] = {};
  // Blocks a scan of one component codes (those that touch the picture).
  uint32_t codedAcross[4] = {}, codedDown[4] = {};
};

void FreeScanTables(Scan& scan);

// The lookup of table `number` of a class, built once per scan.
StatusCode ScanTable(Scan& scan, const uint8_t* raw, bool defined, bool dc, const HuffmanLookup*& out);

// Zig-zag position of each natural position.
struct InverseZigzag {
  uint8_t at[64];
  InverseZigzag() {
    for (int k = 0; k < 64; ++k) at[kZigzag[k]] = uint8_t(k);
  }
};
extern const InverseZigzag kInverseZigzag;

// Bit i set when natural position i of the block holds a non-zero value.
uint64_t SetPositions(const int16_t* block);

// The OR of the natural positions of the AC coefficients set, as the
// entropy decoder reports it: bit b is set when some set position has bit b.
uint8_t ReachOf(uint64_t set);

// Natural-order position masks turned into zig-zag order a byte at a time.
struct ZigzagMasks {
  uint64_t byByte[8][256];
  ZigzagMasks() {
    for (int b = 0; b < 8; ++b)
      for (int v = 0; v < 256; ++v) {
        uint64_t m = 0;
        for (int i = 0; i < 8; ++i)
          if (v & (1 << i)) m |= uint64_t(1) << kInverseZigzag.at[8 * b + i];
        byByte[b][v] = m;
      }
  }
};
extern const ZigzagMasks kZigzagMasks;

// Bit k set when zig-zag position k of the block holds a non-zero value.
uint64_t SetZigzagPositions(const int16_t* block);

// Copies the block's 64 values and returns ReachOf(SetPositions(from)).
uint8_t CopyBlockReach(const int16_t* from, int16_t* to);

// A block's AC positions set in zig-zag order, as a row of blocks keeps
// them. Bit 0 (the DC's place, which no AC scan sets) marks a block where a
// value set came out 0 (shifted out of 16 bits): there the positions set
// and those holding values differ, which a store's working row mends.
constexpr uint64_t kSetValueLost = 1;


// Zig-zag positions k..63.
inline uint64_t From(int k) { return k >= 64 ? 0 : ~uint64_t(0) << k; }

// One block of an AC refinement scan as ScanDecoder::AcRefine decodes it,
// the same bits taken and the same values and positions left: bands ss..se,
// bit al; `set` holds the block's AC positions set (zig-zag order).
using RefineBlockFn = StatusCode (*)(BitReader& r, const HuffmanLookup& t, int ss, int se, int al,
                                     uint32_t& eobRun, int16_t* block, uint64_t& set);

// The form used on this processor (finding and passing coefficients with
// bit deposits where those are fast), or nullptr for the plain loop.
// Tests set it to compare the two.
extern RefineBlockFn gRefineBlock;
RefineBlockFn FastRefineBlock();

// The same for `count` blocks one after another (64 values each) with their
// positions set, those an end-of-band run passes with nothing set in the
// band left alone, as ScanDecoder::RunSpan does without restarts.
using RefineSpanFn = StatusCode (*)(BitReader& r, const HuffmanLookup& t, int ss, int se, int al,
                                    uint32_t& eobRun, int16_t* blocks, uint64_t* sets, uint32_t count);
extern RefineSpanFn gRefineSpan;
RefineSpanFn FastRefineSpan();

// Where a scan's blocks are written: the working rows of a store (the AC
// store, or the DC store for DC scans)...
struct StoreBlocks {
  CoefficientStore* store;
  static constexpr bool kStore = true;
  int16_t* At(int c, uint32_t bx, uint32_t by) const { return CoefficientBlockIn(*store, c, bx, by, true); }
  uint64_t* SetOf(int, uint32_t, uint32_t) const { return nullptr; }  // worked out from the block
  StatusCode Failure() const { return store->failure; }
};

// ... or one MCU row of every component, held whole, with the AC positions
// set in each block kept beside it (zig-zag order), so that refinement scans
// need not look for them.
struct RowBlocks {
  int16_t* first[3];    // block 0 of each component's first block row
  uint64_t* sets[3];    // its set positions
  uint32_t across[3];   // blocks to a block row
  uint32_t top[3];      // the block row `first` is in
  size_t Index(int c, uint32_t bx, uint32_t by) const { return size_t(by - top[c]) * across[c] + bx; }
  int16_t* At(int c, uint32_t bx, uint32_t by) const { return first[c] + Index(c, bx, by) * 64; }
  uint64_t* SetOf(int c, uint32_t bx, uint32_t by) const { return sets[c] + Index(c, bx, by); }
  int16_t* Resident(int c, uint32_t bx, uint32_t by) const { return At(c, bx, by); }
  StatusCode Failure() const { return 0; }
  // A block row's blocks, and their positions set, lie one after another.
  static constexpr bool kContiguous = true;
};

// ... or the blocks of one working row of the AC store that every waiting
// scan decodes in turn, with their AC positions set found once, when a scan
// first reaches the row, and kept up to date from then on.
struct SpanBlocks {
  static constexpr uint32_t kMost = 256;  // blocks to a working row, at most
  struct Sets {
    uint64_t at[kMost];
    uint32_t first = 0, end = 0;  // the span's block columns
    bool known = false;
    int16_t* base = nullptr;  // block `first`, once known
  };
  CoefficientStore* store;
  Sets* sets;
  int16_t* At(int c, uint32_t bx, uint32_t by) const {
    int16_t* block = CoefficientBlockIn(*store, c, bx, by, true);
    if (block && !sets->known) {
      const int16_t* row = block - size_t(bx - sets->first) * 64;
      for (uint32_t i = 0; i < sets->end - sets->first; ++i) sets->at[i] = SetZigzagPositions(row + size_t(i) * 64);
      sets->known = true;
      sets->base = block - size_t(bx - sets->first) * 64;
    }
    return block;
  }
  // The block, when a scan has reached the row already (the storage not asked).
  int16_t* Resident(int, uint32_t bx, uint32_t) const {
    return sets->known ? sets->base + size_t(bx - sets->first) * 64 : nullptr;
  }
  uint64_t* SetOf(int, uint32_t bx, uint32_t) const { return sets->known ? &sets->at[bx - sets->first] : nullptr; }
  StatusCode Failure() const { return store->failure; }
  // The positions set are those holding values, as the block itself tells.
  static constexpr bool kSetsAreValues = true;
  // The span's blocks, and their positions set, lie one after another; a
  // scan that decodes none of them leaves the row unread.
  static constexpr bool kContiguous = true;
};

template <class B>
constexpr bool SetsAreValues(...) { return false; }
template <class B>
constexpr bool SetsAreValues(decltype(B::kSetsAreValues)*) { return B::kSetsAreValues; }

template <class B>
constexpr bool Contiguous(...) { return false; }
template <class B>
constexpr bool Contiguous(decltype(B::kContiguous)*) { return B::kContiguous; }

template <class B>
constexpr bool IsStore(...) { return false; }
template <class B>
constexpr bool IsStore(decltype(B::kStore)*) { return B::kStore; }

template <class Blocks>
struct ScanDecoder {
  Blocks blocks;
  BitReader& r;
  Scan& scan;
  uint32_t interval = 0;  // the restart interval in force for this scan
  int16_t predictions[4] = {};
  uint32_t eobRun = 0;

  StatusCode DcFirst(int16_t* block, int k) {
    StatusCode rc = Need(r);
    if (rc) return rc;
    // A short code with its value bits from one read; else a code of at most
    // 16 bits and at most 15 value bits: one Need covers both.
    const HuffmanLookup& t = *scan.comp[k].dc;
    const int16_t d = t.fastDc ? t.fastDc[r.buffer >> (64 - kFastDcBits)] : 0;
    int32_t diff = 0;
    if (d) {
      r.buffer <<= (d & 31);
      r.bits -= (d & 31);
      diff = d >> 5;
    } else {
      const int s = int(DecodeSymbol(r, t)) & 15;
      diff = s ? Extend(TakeBits(r, s), s) : 0;
    }
    predictions[k] = int16_t(predictions[k] + diff);
    block[0] = int16_t(uint16_t(predictions[k]) << scan.al);
    return 0;
  }

  StatusCode DcRefine(int16_t* block) {
    StatusCode rc = Need(r);
    if (rc) return rc;
    if (TakeBits(r, 1)) block[0] = int16_t(block[0] | (1 << scan.al));
    return 0;
  }

  StatusCode AcFirst(int16_t* block, uint64_t& set) {
    if (eobRun > 0) {
      --eobRun;
      return 0;
    }
    const HuffmanLookup& t = *scan.comp[0].ac;
    for (int k = scan.ss; k <= scan.se;) {
      StatusCode rc = Need(r);
      if (rc) return rc;
      // Short codes with their value bits in one read (an end of band's run
      // passes the band's end).
      const int32_t f = t.fastAc ? t.fastAc[r.buffer >> (64 - kFastAcBits)] : 0;
      if (f) {
        r.buffer <<= (f & 0xFF);
        r.bits -= (f & 0xFF);
        k += (f >> 8) & 0xFF;
        if (k > scan.se) break;
        set |= uint64_t(1) << k;
        const int16_t v = int16_t(uint32_t(f >> 16) << scan.al);
        block[kZigzag[k++]] = v;
        if (v == 0) set |= kSetValueLost;
        continue;
      }
      const uint32_t rs = DecodeSymbol(r, t);
      const int run = int(rs >> 4), size = int(rs & 15);
      if (size == 0) {
        if (run == 15) {
          k += 16;
          continue;
        }
        eobRun = (1u << run) - 1;
        if (run) eobRun += TakeBits(r, run);
        break;
      }
      k += run;
      const int32_t value = Extend(TakeBits(r, size), size);
      if (k > scan.se) break;  // a run past the band: the value has no place
      set |= uint64_t(1) << k;
      const int16_t v = int16_t(uint32_t(value) << scan.al);
      block[kZigzag[k++]] = v;
      if (v == 0) set |= kSetValueLost;
    }
    return 0;
  }

  // Correction bits for the coefficients already set (`set`, zig-zag
  // positions) from k on: up to the position where `zeros` more zero
  // coefficients have been passed (zeros < 0: to the end of the band).
  // Returns the position reached (past the band when it ran out first).
  int Correct(int16_t* block, int k, int zeros, uint64_t set, StatusCode& rc) {
    const uint64_t band = From(k) & ~From(scan.se + 1);
    int reached = scan.se + 1;
    if (zeros >= 0) {
      uint64_t free = ~set & band;
      for (; zeros > 0 && free; --zeros) free &= free - 1;
      if (free) reached = __builtin_ctzll(free);
    }
    uint64_t pass = set & band & ~From(reached);
    const int16_t plus = int16_t(1 << scan.al);
    while (pass) {
      // Up to 32 correction bits from one look-ahead, one per coefficient in order.
      if ((rc = Need(r)) != 0) return k;
      uint64_t bits = r.buffer;
      int used = 0;
      // The bits are as good as random: no branch on them.
      for (; pass && used < 32; ++used, bits <<= 1, pass &= pass - 1) {
        int16_t& c = block[kZigzag[__builtin_ctzll(pass)]];
        const int32_t v = c, sign = v >> 31;
        const int32_t take = -(int32_t(bits >> 63) & int32_t((v & plus) == 0));
        c = int16_t(v + ((((plus ^ sign) - sign)) & take));
      }
      r.buffer <<= used;
      r.bits -= used;
    }
    return reached;
  }

  StatusCode AcRefine(int16_t* block, uint64_t& set) {
    const HuffmanLookup& t = *scan.comp[0].ac;
    if (gRefineBlock) return gRefineBlock(r, t, scan.ss, scan.se, scan.al, eobRun, block, set);
    StatusCode rc = 0;
    int k = scan.ss;
    if (eobRun == 0) {
      for (; k <= scan.se; ++k) {
        if ((rc = Need(r)) != 0) return rc;
        int16_t value = 0;
        int run = 0;
        // A short code with its sign bit: the one-bit value of the table's
        // reading is the sign (1 positive).
        const int32_t f = t.fastAc ? t.fastAc[r.buffer >> (64 - kFastAcBits)] : 0;
        if (f && ((f >> 8) & 0xFF) != kFastAcEnd && (f >> 16) * (f >> 16) == 1) {
          r.buffer <<= (f & 0xFF);
          r.bits -= (f & 0xFF);
          run = (f >> 8) & 0xFF;
          value = (f >> 16) > 0 ? int16_t(1 << scan.al) : int16_t(-(1 << scan.al));
          k = Correct(block, k, run, set, rc);
          if (rc) return rc;
          if (k > scan.se) break;
          block[kZigzag[k]] = value;
          set |= uint64_t(1) << k;
          continue;
        }
        const uint32_t rs = DecodeSymbol(r, t);
        run = int(rs >> 4);
        const int size = int(rs & 15);
        if (size != 0) {
          // A newly set coefficient is +-1 at this bit: one bit gives its sign.
          value = TakeBits(r, 1) ? int16_t(1 << scan.al) : int16_t(-(1 << scan.al));
        } else if (run != 15) {
          eobRun = 1u << run;
          if (run) eobRun += TakeBits(r, run);
          break;
        }
        k = Correct(block, k, run, set, rc);
        if (rc) return rc;
        if (k > scan.se) break;
        if (value) {
          block[kZigzag[k]] = value;
          set |= uint64_t(1) << k;
        }
      }
    }
    if (eobRun > 0) {
      if (k <= scan.se) Correct(block, k, -1, set, rc);
      if (rc) return rc;
      --eobRun;
    }
    return 0;
  }

  // A block of a DC scan (component k of the scan).
  StatusCode DcBlock(int16_t* block, int k) { return scan.ah == 0 ? DcFirst(block, k) : DcRefine(block); }

  // A block of any scan; `set` is where its AC positions are kept, if anywhere.
  StatusCode Block(int16_t* block, uint64_t* set) {
    if (scan.ss == 0) return DcBlock(block, 0);
    uint64_t own = set ? *set : scan.ah ? SetZigzagPositions(block) : 0;
    const StatusCode rc = scan.ah == 0 ? AcFirst(block, own) : AcRefine(block, own);
    if (SetsAreValues<Blocks>(nullptr) && (own & kSetValueLost)) own = SetZigzagPositions(block);
    if (set) *set = own;
    return rc;
  }

  // At a restart point: the RSTn marker, then fresh predictions. A marker of
  // another kind ends the scan's data early (false).
  StatusCode Restart(bool& goOn) {
    goOn = true;
    StatusCode rc = 0;
    while (!r.markerMet && !r.stopped) {
      r.buffer = 0;
      r.bits = 0;
      if ((rc = FillBits(r)) != 0) return rc;
    }
    if (!r.markerMet) return 0;  // the data ended: zeros follow
    if (r.readPos == r.dataEnd || (*r.readPos & 0xF8) != 0xD0) {
      goOn = false;
      return 0;
    }
    uint8_t code = 0;
    if ((rc = ReadMarkerCode(r, code)) != 0) return rc;
    if ((rc = ResyncAfterMarker(r)) != 0) return rc;
    predictions[0] = predictions[1] = predictions[2] = predictions[3] = 0;
    eobRun = 0;
    return 0;
  }

  // Blocks bx0..bx1-1 of block row `by` of a scan of one component, from
  // restart unit `units` on; `goOn` drops when the scan's data ended early.
  StatusCode RunSpan(int c, uint32_t by, uint32_t bx0, uint32_t bx1, uint32_t& units, bool& goOn) {
    StatusCode rc = 0;
    if constexpr (IsStore<Blocks>(nullptr)) {
      if (scan.ss == 0 && !interval && blocks.store->blockValues == 1) {
        // DC values of one component: a working row's run of them at a time.
        const uint32_t mask = (1u << blocks.store->rowShift) - 1;
        for (uint32_t bx = bx0; bx < bx1;) {
          int16_t* value = blocks.At(c, bx, by);
          if (!value) return blocks.Failure();
          const uint32_t end = (bx | mask) + 1 < bx1 ? (bx | mask) + 1 : bx1;
          for (; bx < end; ++bx, ++units, ++value)
            if ((rc = DcBlock(value, 0)) != 0) return rc;
        }
        return 0;
      }
    }
    if constexpr (Contiguous<Blocks>(nullptr)) {
      if (scan.ss != 0 && scan.ah != 0 && !interval && gRefineSpan && bx1 > bx0) {
        // A refinement over blocks that lie one after another, with their positions set.
        int16_t* first = blocks.Resident(c, bx0, by);
        if (!first && !(first = blocks.At(c, bx0, by))) return blocks.Failure();
        units += bx1 - bx0;
        return gRefineSpan(r, *scan.comp[0].ac, scan.ss, scan.se, scan.al, eobRun, first, blocks.SetOf(c, bx0, by),
                           bx1 - bx0);
      }
      if (scan.ss != 0 && scan.ah == 0 && !interval && bx1 > bx0) {
        // A first AC scan over blocks that lie one after another, the reader's
        // state in registers meanwhile.
        BitReader local = r;
        ScanDecoder inner{blocks, local, scan, 0};
        inner.eobRun = eobRun;
        // The blocks are reached when the first of them is decoded.
        int16_t* block = nullptr;
        uint64_t* set = nullptr;
        for (uint32_t i = 0; i < bx1 - bx0 && rc == 0; ++i) {
          if (inner.eobRun > 0) {
            --inner.eobRun;
            continue;
          }
          if (!block) {
            int16_t* b = blocks.At(c, bx0 + i, by);
            if (!b) {
              rc = blocks.Failure();
              break;
            }
            block = b - size_t(i) * 64;
            set = blocks.SetOf(c, bx0 + i, by) - i;
          }
          int16_t* const at = block + size_t(i) * 64;
          rc = inner.AcFirst(at, set[i]);
          if (SetsAreValues<Blocks>(nullptr) && (set[i] & kSetValueLost)) set[i] = SetZigzagPositions(at);
        }
        r = local;
        eobRun = inner.eobRun;
        units += bx1 - bx0;
        return rc;
      }
    }
    const uint64_t band = From(scan.ss) & ~From(scan.se + 1);
    for (uint32_t bx = bx0; bx < bx1; ++bx, ++units) {
      if (interval && units && units % interval == 0) {
        if ((rc = Restart(goOn)) != 0) return rc;
        if (!goOn) return 0;
      }
      // An end-of-band run passes blocks of a first AC scan untouched, and
      // those of a refinement with nothing set in the band.
      if (scan.ss != 0 && eobRun > 0) {
        const uint64_t* set = scan.ah ? blocks.SetOf(c, bx, by) : nullptr;
        if (scan.ah == 0 || (set && (*set & band) == 0)) {
          --eobRun;
          continue;
        }
      }
      int16_t* block = blocks.At(c, bx, by);
      if (!block) return blocks.Failure();
      if ((rc = Block(block, blocks.SetOf(c, bx, by))) != 0) return rc;
    }
    return 0;
  }

  // The MCUs of MCU row `my` of an interleaved scan, from restart unit `units` on.
  StatusCode RunMcus(const Geometry& g, uint32_t my, uint32_t& units, bool& goOn) {
    StatusCode rc = 0;
    constexpr int kMostBlocks = 10;
    int blocksPerMcu = 0;
    for (int k = 0; k < scan.count; ++k) blocksPerMcu += g.h[scan.comp[k].index] * g.v[scan.comp[k].index];
    if (Contiguous<Blocks>(nullptr) && blocksPerMcu <= kMostBlocks) {
      // Each of an MCU's blocks moves on by its component's blocks across an
      // MCU from one MCU to the next.
      int16_t* at[kMostBlocks];
      size_t step[kMostBlocks];
      int member[kMostBlocks];
      int n = 0;
      for (int k = 0; k < scan.count; ++k) {
        const int c = scan.comp[k].index;
        for (uint32_t y = 0; y < g.v[c]; ++y)
          for (uint32_t x = 0; x < g.h[c]; ++x, ++n) {
            at[n] = blocks.At(c, x, my * g.v[c] + y);
            step[n] = size_t(g.h[c]) * 64;
            member[n] = k;
          }
      }
      const bool refine = scan.ah != 0;
      const int al = scan.al;
      for (uint32_t mx = 0; mx < g.mcusAcross; ++mx, ++units) {
        if (interval && units && units % interval == 0) {
          if ((rc = Restart(goOn)) != 0) return rc;
          if (!goOn) return 0;
        }
        if (refine) {
          if ((rc = Need(r)) != 0) return rc;
          for (int b = 0; b < n; ++b) {
            at[b][0] = int16_t(at[b][0] | int16_t(uint32_t(r.buffer >> 63) << al));
            r.buffer <<= 1;
            --r.bits;
            at[b] += step[b];
          }
        } else {
          for (int b = 0; b < n; ++b) {
            if ((rc = DcFirst(at[b], member[b])) != 0) return rc;
            at[b] += step[b];
          }
        }
      }
      return 0;
    }
    for (uint32_t mx = 0; mx < g.mcusAcross; ++mx, ++units) {
      if (interval && units && units % interval == 0) {
        if ((rc = Restart(goOn)) != 0) return rc;
        if (!goOn) return 0;
      }
      // A refinement takes a bit a block: an MCU's (at most ten) from one look-ahead.
      if (scan.ah != 0 && (rc = Need(r)) != 0) return rc;
      for (int k = 0; k < scan.count; ++k) {
        const int c = scan.comp[k].index;
        for (uint32_t y = 0; y < g.v[c]; ++y)
          for (uint32_t x = 0; x < g.h[c]; ++x) {
            int16_t* block = blocks.At(c, mx * g.h[c] + x, my * g.v[c] + y);
            if (!block) return blocks.Failure();
            if (scan.ah != 0) {
              block[0] = int16_t(block[0] | int16_t(uint32_t(r.buffer >> 63) << scan.al));
              r.buffer <<= 1;
              --r.bits;
            } else if ((rc = DcFirst(block, k)) != 0) {
              return rc;
            }
          }
      }
    }
    return 0;
  }

  // The part of the scan that lies in MCU row `my`.
  StatusCode RunMcuRow(const Geometry& g, uint32_t my, uint32_t& units, bool& goOn) {
    if (scan.count > 1) return RunMcus(g, my, units, goOn);
    const int c = scan.comp[0].index;
    const uint32_t end = (my + 1) * g.v[c] < g.codedDown[c] ? (my + 1) * g.v[c] : g.codedDown[c];
    StatusCode rc = 0;
    for (uint32_t by = my * g.v[c]; by < end && goOn && rc == 0; ++by)
      rc = RunSpan(c, by, 0, g.codedAcross[c], units, goOn);
    return rc;
  }

  StatusCode Run(const Geometry& g) {
    uint32_t units = 0;
    StatusCode rc = 0;
    bool goOn = true;
    if (scan.count == 1) {
      const int c = scan.comp[0].index;
      for (uint32_t by = 0; by < g.codedDown[c] && goOn; ++by)
        if ((rc = RunSpan(c, by, 0, g.codedAcross[c], units, goOn)) != 0) return rc;
    } else {
      for (uint32_t my = 0; my < g.mcusDown && goOn; ++my)
        if ((rc = RunMcus(g, my, units, goOn)) != 0) return rc;
    }
    return blocks.Failure();
  }
};

}  // namespace jpeg::progressive_scan
