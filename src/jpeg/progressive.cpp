#include "jpeg/progressive.h"

#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "jpeg/decoder_state.h"
#include "jpeg/huffman.h"
#include "jpeg/markers.h"
#include "jpeg/stream.h"
#include "platform/memory.h"

namespace jpeg {
namespace {

// Working rows of 256 blocks fill the swap file's window exactly, so that a
// row moves with one read and one write; small budgets get smaller rows.
constexpr uint16_t kRowShifts[] = {8, 6, 4};
constexpr uint16_t kSmallRowShift = 4;
constexpr uint32_t kHeapRoom = 40 * 1024;
constexpr uint16_t kDcRowShift = 10;  // 1024 DC values (2 KiB) to a row
constexpr uint16_t kMaxScans = 1000;  // more is no picture: the rest is left unread
constexpr uint16_t kMaxHuffmanPayload = 4 * (17 + 256);

uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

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
  ScanComponent comp[3] = {};
  int ss = 0, se = 0, ah = 0, al = 0;
  HuffmanLookup tables[4];  // built for this scan
  int tableCount = 0;
};

struct Geometry {
  uint32_t mcusAcross = 0, mcusDown = 0;
  uint16_t h[3] = {}, v[3] = {};
  // Blocks a scan of one component codes (those that touch the picture).
  uint32_t codedAcross[3] = {}, codedDown[3] = {};
};

Geometry FrameGeometry(const DecoderState& st) {
  Geometry g;
  const DecoderParams& p = st.work;
  const int n = st.componentCount;
  uint16_t hMax = 1, vMax = 1;
  for (int c = 0; c < n; ++c) {
    g.h[c] = n == 1 ? 1 : p.hSampling[c];
    g.v[c] = n == 1 ? 1 : p.vSampling[c];
    if (g.h[c] > hMax) hMax = g.h[c];
    if (g.v[c] > vMax) vMax = g.v[c];
  }
  g.mcusAcross = (uint32_t(p.width) + 8 * hMax - 1) / (8 * hMax);
  g.mcusDown = (uint32_t(p.height) + 8 * vMax - 1) / (8 * vMax);
  for (int c = 0; c < n; ++c) {
    const uint32_t w = (uint32_t(p.width) * g.h[c] + hMax - 1) / hMax;
    const uint32_t h = (uint32_t(p.height) * g.v[c] + vMax - 1) / vMax;
    g.codedAcross[c] = (w + 7) / 8;
    g.codedDown[c] = (h + 7) / 8;
  }
  return g;
}

void FreeScanTables(Scan& scan) {
  for (int i = 0; i < scan.tableCount; ++i) FreeHuffmanLookup(scan.tables[i]);
  scan.tableCount = 0;
}

// The lookup of table `number` of a class, built once per scan.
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

// The scan header in the progressive state: components by identifier, the
// spectral band and the approximation bits, and the tables it uses.
StatusCode ReadScanHeader(DecoderState& st, Scan& scan) {
  ProgressiveState& ps = st.progressive;
  const uint8_t* s = ps.scanHeader;
  scan.count = s[0];
  if (scan.count < 1 || scan.count > st.componentCount || ps.scanHeaderBytes < 4 + 2 * scan.count)
    return STATUS_BAD_FORMAT;
  const uint8_t* tail = s + 1 + 2 * scan.count;
  scan.ss = tail[0];
  scan.se = tail[1];
  scan.ah = tail[2] >> 4;
  scan.al = tail[2] & 15;
  const bool dcScan = scan.ss == 0;
  // DC scans code the DC alone; AC scans one component's band of the rest.
  if (dcScan ? scan.se != 0 : (scan.se < scan.ss || scan.se > 63 || scan.count != 1)) return STATUS_BAD_FORMAT;
  if (scan.al > 13 || scan.ah > 13) return STATUS_BAD_FORMAT;
  for (int i = 0; i < scan.count; ++i) {
    const uint8_t id = s[1 + 2 * i], tables = s[2 + 2 * i];
    int index = -1;
    for (int c = 0; c < st.componentCount; ++c)
      if (st.componentId[c] == id) index = c;
    for (int k = 0; k < i; ++k)
      if (scan.comp[k].index == index) index = -1;  // a component twice
    if (index < 0) return STATUS_BAD_FORMAT;
    ScanComponent& sc = scan.comp[i];
    sc.index = index;
    sc.dc = sc.ac = nullptr;
    const int dcNumber = tables >> 4, acNumber = tables & 15;
    StatusCode rc = 0;
    if (dcScan && scan.ah == 0) {
      if (dcNumber > 3) return STATUS_BAD_DC_TABLE;
      rc = ScanTable(scan, ps.dcRaw[dcNumber], ps.dcDefined[dcNumber], true, sc.dc);
    } else if (!dcScan) {
      if (acNumber > 3) return STATUS_BAD_AC_TABLE;
      rc = ScanTable(scan, ps.acRaw[acNumber], ps.acDefined[acNumber], false, sc.ac);
    }
    if (rc) return rc;
  }
  return 0;
}

// Zig-zag position of each natural position.
struct InverseZigzag {
  uint8_t at[64];
  InverseZigzag() {
    for (int k = 0; k < 64; ++k) at[kZigzag[k]] = uint8_t(k);
  }
};
const InverseZigzag kInverseZigzag;

// Bit i set when natural position i of the block holds a non-zero value.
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

// The OR of the natural positions of the AC coefficients set, as the
// entropy decoder reports it: bit b is set when some set position has bit b.
uint8_t ReachOf(uint64_t set) {
  set &= ~uint64_t(1);  // the DC
  static constexpr uint64_t kPositionsWithBit[6] = {0xAAAAAAAAAAAAAAAAull, 0xCCCCCCCCCCCCCCCCull,
                                                    0xF0F0F0F0F0F0F0F0ull, 0xFF00FF00FF00FF00ull,
                                                    0xFFFF0000FFFF0000ull, 0xFFFFFFFF00000000ull};
  uint8_t reach = 0;
  for (int b = 0; b < 6; ++b) reach = uint8_t(reach | ((set & kPositionsWithBit[b]) != 0) << b);
  return reach;
}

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
const ZigzagMasks kZigzagMasks;

// Bit k set when zig-zag position k of the block holds a non-zero value.
uint64_t SetZigzagPositions(const int16_t* block) {
  const uint64_t set = SetPositions(block);
  uint64_t zz = 0;
  for (int b = 0; b < 8; ++b) zz |= kZigzagMasks.byByte[b][(set >> (8 * b)) & 0xFF];
  return zz;
}

// Zig-zag positions k..63.
inline uint64_t From(int k) { return k >= 64 ? 0 : ~uint64_t(0) << k; }

// Where a scan's blocks are written: the working rows of a store (the AC
// store, or the DC store for DC scans)...
struct StoreBlocks {
  CoefficientStore* store;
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
  StatusCode Failure() const { return 0; }
};

template <class Blocks>
struct ScanDecoder {
  DecoderState& st;
  Blocks blocks;
  BitReader& r;
  Scan& scan;
  uint32_t interval = 0;  // the restart interval in force for this scan
  int16_t predictions[3] = {};
  uint32_t eobRun = 0;

  StatusCode DcFirst(int16_t* block, int k) {
    StatusCode rc = Need(r);
    if (rc) return rc;
    // A code of at most 16 bits and at most 15 value bits: one Need covers both.
    const int s = int(DecodeSymbol(r, *scan.comp[k].dc)) & 15;
    const int32_t diff = s ? Extend(TakeBits(r, s), s) : 0;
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
        block[kZigzag[k++]] = int16_t(uint32_t(f >> 16) << scan.al);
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
      block[kZigzag[k++]] = int16_t(uint32_t(value) << scan.al);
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
    predictions[0] = predictions[1] = predictions[2] = 0;
    eobRun = 0;
    return 0;
  }

  // Blocks bx0..bx1-1 of block row `by` of a scan of one component, from
  // restart unit `units` on; `goOn` drops when the scan's data ended early.
  StatusCode RunSpan(int c, uint32_t by, uint32_t bx0, uint32_t bx1, uint32_t& units, bool& goOn) {
    StatusCode rc = 0;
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

// --- Scans decoded together ----------------------------------------------------

constexpr uint16_t kMaxPendingScans = 16;
// Small: scans decoded row by row keep theirs for the whole walk.
constexpr uint16_t kReplayBytes = 1024;

// A scan's data read again from its place in the stream.
struct ReplayInput {
  DecoderState* st = nullptr;
  uint8_t* buffer = nullptr;
  uint32_t next = 0;  // stream position of the next byte to hand out
  uint32_t end = 0;   // the first byte not to
  uint8_t endsUnit = 0;  // the data unit ended there (else a marker follows)
};

StatusCode FetchReplay(void* context, const uint8_t** data, uint16_t* count, uint16_t* unitEnded) {
  ReplayInput& in = *static_cast<ReplayInput*>(context);
  *data = in.buffer;
  *count = 0;
  *unitEnded = 1;
  if (in.next >= in.end) return 0;
  const uint16_t n = uint16_t(in.end - in.next < kReplayBytes ? in.end - in.next : kReplayBytes);
  in.st->source.requestHint = 0;  // the bytes wanted, no more
  StatusCode rc = CopyBytes(*in.st, in.buffer, int32_t(in.next), n);
  if (rc) return rc;
  in.next += n;
  *count = n;
  *unitEnded = in.next >= in.end && in.endsUnit ? 1 : 0;
  return 0;
}

struct PendingScan {
  Scan scan;
  BitReader reader;
  ReplayInput input;
  uint8_t* buffer = nullptr;  // kReplayBytes from the platform heap
  uint32_t interval = 0;
  uint32_t eobRun = 0;
  uint32_t units = 0;
  int16_t predictions[3] = {};
  bool goOn = true;
};

}  // namespace

struct PendingScans {
  PendingScan scans[kMaxPendingScans];
  uint16_t count = 0;
};

namespace {

// The stream position of the reader's next byte.
uint32_t ReaderPosition(const DecoderState& st, const BitReader& r) {
  return StreamPosition(st.source) - uint32_t(r.dataEnd - r.readPos);
}

// Passes over the data of the AC scan the reader has started, as decoding it
// would: up to the marker that ends it (restart markers belong to it when
// the scan has restarts) or the end of the data. The reader's state at the
// start and the extent of the data go to `p`.
StatusCode NoteScan(DecoderState& st, PendingScan& p) {
  BitReader& r = st.core.reader;
  p.reader = r;
  p.input = ReplayInput{&st, p.buffer, ReaderPosition(st, r), 0, 0};
  p.interval = st.work.restartInterval;
  p.eobRun = 0;
  p.units = 0;
  p.predictions[0] = p.predictions[1] = p.predictions[2] = 0;
  p.goOn = true;
  for (;;) {
    while (!r.markerMet && !r.stopped) {
      r.buffer = 0;
      r.bits = 0;
      StatusCode rc = FillBits(r);
      if (rc) return rc;
    }
    if (!r.markerMet || !p.interval || r.readPos == r.dataEnd || (*r.readPos & 0xF8) != 0xD0) break;
    uint8_t code = 0;
    StatusCode rc = ReadMarkerCode(r, code);
    if (!rc) rc = ResyncAfterMarker(r);
    if (rc) return rc;
  }
  // A marker: its code byte too, so that the scan stops on it again.
  p.input.end = ReaderPosition(st, r) + (r.markerMet ? 1 : 0);
  p.input.endsUnit = r.markerMet ? 0 : 1;
  p.reader.readPos = p.reader.dataEnd = nullptr;
  p.reader.unitEnded = 0;
  p.reader.fetcher = UnitFetcher{&FetchReplay, &p.input};
  return 0;
}

void ReleasePending(PendingScans& pending) {
  for (uint16_t i = 0; i < kMaxPendingScans; ++i) {
    PendingScan& p = pending.scans[i];
    FreeScanTables(p.scan);
    platform::FarFree(p.buffer);
    p.buffer = nullptr;
  }
  pending.count = 0;
}

// Each reader gets back the bytes it had at its scan's start (it may have
// stopped on a marker among them already).
StatusCode StartReplays(PendingScans& pending) {
  StatusCode rc = 0;
  for (uint16_t i = 0; i < pending.count && rc == 0; ++i) {
    PendingScan& p = pending.scans[i];
    const uint8_t* data = nullptr;
    uint16_t count = 0, ended = 0;
    rc = FetchReplay(&p.input, &data, &count, &ended);
    p.reader.readPos = data;
    p.reader.dataEnd = data + count;
    p.reader.unitEnded = ended;
  }
  return rc;
}

// Decodes the waiting scans into the stores in the order they came: the DC
// scans whole (their store is small), then the AC scans component by
// component, every scan in turn on each working row's blocks.
StatusCode DecodePending(DecoderState& st, const Geometry& g, PendingScans& pending) {
  CoefficientStore& store = st.progressive.store;
  const uint32_t span = 1u << store.rowShift;
  StatusCode rc = StartReplays(pending);
  for (uint16_t i = 0; i < pending.count && rc == 0; ++i) {
    PendingScan& p = pending.scans[i];
    if (p.scan.ss != 0) continue;
    ScanDecoder<StoreBlocks> decoder{st, StoreBlocks{&st.progressive.dcStore}, p.reader, p.scan, p.interval};
    rc = decoder.Run(g);
  }
  for (int c = 0; c < st.componentCount && rc == 0; ++c) {
    for (uint32_t by = 0; by < g.codedDown[c] && rc == 0; ++by)
      for (uint32_t bx = 0; bx < g.codedAcross[c] && rc == 0; bx += span) {
        const uint32_t bxEnd = bx + span < g.codedAcross[c] ? bx + span : g.codedAcross[c];
        for (uint16_t i = 0; i < pending.count && rc == 0; ++i) {
          PendingScan& p = pending.scans[i];
          if (p.scan.ss == 0 || p.scan.comp[0].index != c || !p.goOn) continue;
          ScanDecoder<StoreBlocks> decoder{st, StoreBlocks{&store}, p.reader, p.scan, p.interval};
          decoder.eobRun = p.eobRun;
          rc = decoder.RunSpan(c, by, bx, bxEnd, p.units, p.goOn);
          p.eobRun = decoder.eobRun;
        }
      }
  }
  if (rc == 0) rc = store.failure;
  for (uint16_t i = 0; i < pending.count; ++i) {
    FreeScanTables(pending.scans[i].scan);
    pending.scans[i].goOn = true;
  }
  pending.count = 0;
  return rc;
}

// Decodes the waiting scans, then starts the reader on the current scan's
// data once more (from resumeAt, where the stream stood before it started).
// `scanFound` drops when that data is gone.
StatusCode DecodePendingAndResume(DecoderState& st, const Geometry& g, PendingScans& pending, uint32_t resumeAt,
                                  uint32_t resumeLimit, bool& scanFound) {
  StatusCode rc = DecodePending(st, g, pending);
  if (rc) return rc;
  st.source.requestHint = 65535;
  rc = SkipBytes(st, int32_t(int64_t(resumeAt) - int64_t(StreamPosition(st.source))));
  st.source.unitLimit = resumeLimit;
  if (!rc) rc = RefillInput(st.core.reader);
  if (!rc) rc = ResyncAfterMarker(st.core.reader);
  if (rc == STATUS_DATA_ENDED || rc == STATUS_NO_INPUT) {
    scanFound = false;
    return 0;
  }
  return rc;
}

StatusCode StoreFailure(const ProgressiveState& ps) {
  return ps.store.failure ? ps.store.failure : ps.dcStore.failure;
}

// --- Between scans ------------------------------------------------------------

// Moves on from the scan's last bits to the marker that follows its data and
// hands the bytes after the marker's FFh back to the stream. False when the
// data ended first.
StatusCode ReturnToMarker(DecoderState& st, bool& found) {
  BitReader& r = st.core.reader;
  found = false;
  while (!r.markerMet && !r.stopped) {
    r.buffer = 0;
    r.bits = 0;
    StatusCode rc = FillBits(r);
    if (rc) return rc;
  }
  if (!r.markerMet) return 0;
  StreamSource& s = st.source;
  const uint8_t* end = s.fillBase + s.fillSize;
  if (!s.fillBase || r.readPos < s.fillBase || r.readPos > end) return 0;
  const uint16_t back = uint16_t(end - r.readPos);
  s.readPos = r.readPos;
  s.available = back;
  s.unitLimit += back;
  found = true;
  return 0;
}

StatusCode ReadLength(DecoderState& st, uint16_t& payload) {
  uint8_t b[2];
  StatusCode rc = CopyBytes(st, b, -1, 2);
  if (rc) return rc;
  if (Be16(b) < 2) return STATUS_BAD_FORMAT;
  payload = uint16_t(Be16(b) - 2);
  return 0;
}

// Reads markers from the code byte of the one after the scan up to the next
// SOS (its header into the state; `scanFound`) or the end of the image.
// Segments other than tables and restart intervals are passed over.
StatusCode NextScan(DecoderState& st, bool& scanFound) {
  scanFound = false;
  uint8_t code = 0;
  if (CopyBytes(st, &code, -1, 1) != 0) return 0;  // the file ends after the data
  for (;;) {
    uint16_t payload = 0;
    StatusCode rc = 0;
    switch (code) {
      case MARKER_SOS: {
        if ((rc = ReadLength(st, payload)) != 0) return rc;
        if (payload > kMaxScanHeaderBytes || payload < 6) return STATUS_BAD_FORMAT;
        ProgressiveState& ps = st.progressive;
        if ((rc = CopyBytes(st, ps.scanHeader, -1, payload)) != 0) return rc;
        ps.scanHeaderBytes = payload;
        scanFound = true;
        return 0;
      }
      case MARKER_EOI: return 0;
      case MARKER_DHT: rc = ParseProgressiveHuffman(st); break;
      case MARKER_DRI: {
        uint8_t b[2];
        if ((rc = ReadLength(st, payload)) != 0) return rc;
        if (payload < 2) return STATUS_BAD_FORMAT;
        if ((rc = CopyBytes(st, b, -1, 2)) != 0) return rc;
        st.work.restartInterval = Be16(b);
        if (payload > 2) rc = SkipBytes(st, payload - 2);
        break;
      }
      case 0xFF: break;  // a fill byte before the code
      default:
        // Restart markers out of place stand alone; everything else has a length.
        if ((code & 0xF8) == 0xD0 || code == 0x01) break;
        if ((rc = ReadLength(st, payload)) != 0) return rc;
        rc = SkipBytes(st, payload);
    }
    if (rc) return rc;
    uint8_t b[2];
    if (code == 0xFF) {
      if (CopyBytes(st, &code, -1, 1) != 0) return 0;
      continue;
    }
    if (CopyBytes(st, b, -1, 2) != 0) return 0;  // the file ends: the scans so far stand
    if (b[0] != 0xFF) return 0;                  // no marker where one belongs: likewise
    code = b[1];
  }
}

StatusCode FetchStoredBlock(void* context, uint32_t mcuX, uint32_t mcuY, int component, int block,
                            CoefficientBlock& out, uint8_t& reach) {
  auto& st = *static_cast<DecoderState*>(context);
  CoefficientStore& store = st.progressive.store;
  const uint16_t h = st.componentCount == 1 ? 1 : st.work.hSampling[component];
  const uint16_t v = st.componentCount == 1 ? 1 : st.work.vSampling[component];
  const uint32_t bx = mcuX * h + uint32_t(block % h), by = mcuY * v + uint32_t(block / h);
  reach = 0;
  if (component >= store.components || bx >= store.blocksAcross[component] || by >= store.blocksDown[component])
    return 0;
  const int16_t* c = CoefficientBlockIn(store, component, bx, by, false);
  if (!c) return store.failure;
  std::memcpy(out.c, c, sizeof out.c);
  reach = ReachOf(SetPositions(c));
  const int16_t* dc = CoefficientBlockIn(st.progressive.dcStore, component, bx, by, false);
  if (!dc) return st.progressive.dcStore.failure;
  out.c[0] = *dc;
  return StoreFailure(st.progressive);
}

// The scans' parts in MCU row `my`, into the row of blocks.
StatusCode DecodeStreamedRow(DecoderState& st, uint32_t my) {
  ProgressiveState& ps = st.progressive;
  const Geometry g = FrameGeometry(st);
  std::memset(ps.rowBlocks, 0, ps.rowBlocksBytes);
  RowBlocks blocks{};
  for (int c = 0; c < st.componentCount; ++c) {
    blocks.first[c] = ps.rowBlocks + size_t(ps.rowBlocksFirst[c]) * 64;
    blocks.sets[c] = ps.rowSets + ps.rowBlocksFirst[c];
    blocks.across[c] = g.mcusAcross * g.h[c];
    blocks.top[c] = my * g.v[c];
  }
  PendingScans& pending = *ps.streamed;
  for (uint16_t i = 0; i < pending.count; ++i) {
    PendingScan& p = pending.scans[i];
    if (!p.goOn) continue;
    ScanDecoder<RowBlocks> decoder{st, blocks, p.reader, p.scan, p.interval};
    decoder.eobRun = p.eobRun;
    std::memcpy(decoder.predictions, p.predictions, sizeof p.predictions);
    const StatusCode rc = decoder.RunMcuRow(g, my, p.units, p.goOn);
    p.eobRun = decoder.eobRun;
    std::memcpy(p.predictions, decoder.predictions, sizeof p.predictions);
    if (rc) return rc;
  }
  return 0;
}

// The band walk asks for MCU rows in order: a row is decoded when it is first
// asked for (rows passed over unseen are decoded all the same, their scans'
// data coming in order).
StatusCode FetchStreamedBlock(void* context, uint32_t mcuX, uint32_t mcuY, int component, int block,
                              CoefficientBlock& out, uint8_t& reach) {
  auto& st = *static_cast<DecoderState*>(context);
  ProgressiveState& ps = st.progressive;
  reach = 0;
  if (mcuY + 1 < ps.nextRow) return STATUS_BAD_FORMAT;  // behind the row held: never asked for
  while (ps.nextRow <= mcuY) {
    const StatusCode rc = DecodeStreamedRow(st, ps.nextRow);
    if (rc) return rc;
    ++ps.nextRow;
  }
  if (component >= st.componentCount) return 0;
  const uint16_t h = st.componentCount == 1 ? 1 : st.work.hSampling[component];
  const uint16_t v = st.componentCount == 1 ? 1 : st.work.vSampling[component];
  const uint32_t across = ps.rowBlocksAcross[component];
  const uint32_t bx = mcuX * h + uint32_t(block % h), row = uint32_t(block / h);
  if (bx >= across || row >= v) return 0;
  const int16_t* c = ps.rowBlocks + (size_t(ps.rowBlocksFirst[component]) + row * across + bx) * 64;
  std::memcpy(out.c, c, sizeof out.c);
  reach = ReachOf(SetPositions(c));
  return 0;
}

uint16_t SlotsFor(const DecoderState& st) {
  if (st.componentCount == 1) return 1;
  uint16_t n = 0;
  for (int c = 0; c < 3; ++c) n = uint16_t(n + st.work.vSampling[c]);
  return n < 2 ? 2 : n > kStoreSlots ? kStoreSlots : n;
}

// The two stores, with the working rows chosen for them; a smaller size of
// rows when the heap no longer has room for those. Returns 0 or a status
// code (nothing held then).
StatusCode CreateStores(DecoderState& st) {
  ProgressiveState& ps = st.progressive;
  const Geometry g = FrameGeometry(st);
  uint32_t across[3], down[3];
  for (int c = 0; c < st.componentCount; ++c) {
    across[c] = g.mcusAcross * g.h[c];
    down[c] = g.mcusDown * g.v[c];
  }
  StatusCode rc = STATUS_NO_MEMORY;
  for (uint16_t shift = ps.storeShift;; shift = uint16_t(shift - 2)) {
    // The small DC store first: it takes EMS or XMS where the large one may
    // need a swap file.
    rc = CreateCoefficientStore(ps.dcStore, st.componentCount, across, down, ps.storeSlots, kDcRowShift, 1);
    if (!rc) rc = CreateCoefficientStore(ps.store, st.componentCount, across, down, ps.storeSlots, shift);
    if (rc != STATUS_NO_MEMORY || shift <= kSmallRowShift) break;
    ReleaseCoefficientStore(ps.store);
    ReleaseCoefficientStore(ps.dcStore);
  }
  if (rc) {
    ReleaseCoefficientStore(ps.store);
    ReleaseCoefficientStore(ps.dcStore);
  }
  return rc;
}

// Gives up the MCU row for the stores (scans that cannot all wait at once).
StatusCode UseStores(DecoderState& st) {
  ProgressiveState& ps = st.progressive;
  platform::FarFree(ps.rowBlocks);
  ps.rowBlocks = nullptr;
  ps.rowSets = nullptr;
  ps.rowBlocksBytes = 0;
  return CreateStores(st);
}

}  // namespace

StatusCode PrepareProgressiveStore(DecoderState& st) {
  // The heap keeps some room beyond the budget (the baseline's derived
  // Huffman tables, which progressive frames do not build, and the probe's
  // reserve): the working rows take it first, and the budget gives the
  // rest. The largest store rows that still leave a band of the picture's
  // full width.
  ProgressiveState& ps = st.progressive;
  const Geometry g = FrameGeometry(st);
  uint32_t rowBlocks = 0;
  for (int c = 0; c < st.componentCount; ++c) {
    ps.rowBlocksFirst[c] = rowBlocks;
    ps.rowBlocksAcross[c] = g.mcusAcross * g.h[c];
    rowBlocks += ps.rowBlocksAcross[c] * g.v[c];
  }
  const uint64_t rowBytes = uint64_t(rowBlocks) * (128 + 8);  // the blocks, then their set positions
  const uint32_t band = uint32_t(st.mcuHeight) * st.work.width * st.bytesPerPixel;
  // Chosen by what the stores would take at most (both with a swap file's
  // window): a store is obtained once.
  const uint32_t slots = SlotsFor(st);
  auto reserve = [](uint64_t used) { return used > kHeapRoom ? used - kHeapRoom : 0; };
  uint16_t shift = kSmallRowShift;
  uint32_t most = 0;
  for (uint16_t s : kRowShifts) {
    most = 2 * (kImageWindowBytes + 8192) + slots * ((128u << s) + (2u << kDcRowShift));
    if (st.work.memoryBudget >= uint64_t(reserve(most)) + band) {
      shift = s;
      break;
    }
  }
  ps.storeShift = shift;
  ps.storeSlots = uint16_t(slots);
  ps.nextRow = 0;

  // One MCU row of blocks where it leaves the band as much as the stores
  // would: the budget keeps room for either.
  const uint64_t either = rowBytes > most ? rowBytes : most;
  if (st.work.memoryBudget >= reserve(either) + band && rowBytes <= platform::FarCoreLeft()) {
    ps.rowBlocks = static_cast<int16_t*>(platform::FarAlloc(uint32_t(rowBytes)));
    if (ps.rowBlocks) {
      ps.rowBlocksBytes = uint32_t(rowBytes);
      ps.rowSets = reinterpret_cast<uint64_t*>(ps.rowBlocks + size_t(rowBlocks) * 64);
      const uint64_t taken = reserve(either);
      st.work.memoryBudget = st.work.memoryBudget > taken ? uint32_t(st.work.memoryBudget - taken) : 0;
      return 0;
    }
  }

  const uint32_t before = platform::FarTotalFree();
  StatusCode rc = CreateStores(st);
  if (rc) {
    ReleaseProgressive(st);
    return rc;
  }
  const uint32_t after = platform::FarTotalFree();
  const uint32_t taken = uint32_t(reserve(before > after ? before - after : 0));
  st.work.memoryBudget = st.work.memoryBudget > taken ? st.work.memoryBudget - taken : 0;
  return 0;
}

StatusCode ParseProgressiveHuffman(DecoderState& st) {
  uint16_t payload = 0;
  StatusCode rc = ReadLength(st, payload);
  if (rc) return rc;
  if (payload > kMaxHuffmanPayload) return STATUS_BAD_FORMAT;
  ProgressiveState& ps = st.progressive;
  uint8_t head[17];
  while (payload > 0) {
    if (payload < 17) return STATUS_BAD_FORMAT;
    if ((rc = CopyBytes(st, head, -1, 17)) != 0) return rc;
    const uint8_t kind = head[0] >> 4, number = head[0] & 15;
    if (kind > 1 || number > 3) return STATUS_BAD_FORMAT;
    uint16_t values = 0;
    for (int i = 1; i <= 16; ++i) values = uint16_t(values + head[i]);
    if (values > 256 || 17 + values > payload) return kind == 0 ? STATUS_BAD_DC_TABLE : STATUS_BAD_AC_TABLE;
    uint8_t* table = kind == 0 ? ps.dcRaw[number] : ps.acRaw[number];
    std::memcpy(table, head + 1, 16);
    if ((rc = CopyBytes(st, table + 16, -1, values)) != 0) return rc;
    (kind == 0 ? ps.dcDefined : ps.acDefined)[number] = 1;
    payload = uint16_t(payload - 17 - values);
  }
  return 0;
}

void BeginProgressiveFrame(DecoderState& st) {
  ProgressiveState& ps = st.progressive;
  ps.active = 1;
  ps.scans = 0;
  std::memset(ps.dcDefined, 0, sizeof ps.dcDefined);
  std::memset(ps.acDefined, 0, sizeof ps.acDefined);
  // Tables a stream defines before its frame header are in the baseline store.
  for (int i = 0; i < 2; ++i) {
    uint16_t dc = 0, ac = 0;
    for (int k = 0; k < 16; ++k) dc = uint16_t(dc + st.dcStore[i][k]), ac = uint16_t(ac + st.acStore[i][k]);
    if (dc) std::memcpy(ps.dcRaw[i], st.dcStore[i], sizeof st.dcStore[i]), ps.dcDefined[i] = 1;
    if (ac) std::memcpy(ps.acRaw[i], st.acStore[i], sizeof st.acStore[i]), ps.acDefined[i] = 1;
  }
}

StatusCode DecodeProgressiveScans(DecoderState& st) {
  ProgressiveState& ps = st.progressive;
  const Geometry g = FrameGeometry(st);
  StatusCode rc = 0;
  // Rows decoded as they are asked for need the walk to go down the picture
  // once, MCU row after MCU row: one tile.
  const BandPlan& plan = st.bands;
  bool streaming = ps.rowBlocks && plan.roundedTileWidth >= plan.roundedImageWidth &&
                   plan.roundedTileHeight >= plan.roundedImageHeight;
  if (ps.rowBlocks && !streaming && (rc = UseStores(st)) != 0) return rc;
  if (!streaming && (!ps.store.slotCount || !ps.dcStore.slotCount))
    return STATUS_NO_MEMORY;  // PrepareProgressiveStore first

  // Every scan is only passed over, its reader's state and the extent of
  // its data noted, while they can all wait; the band walk then decodes them
  // together as it goes. Once they cannot, the stores take over: DC scans
  // are decoded as they come (their store is small), and the AC scans
  // waiting are decoded together, working row by working row, so that the
  // large store is visited once for all of them.
  std::unique_ptr<PendingScans> owner(new PendingScans);
  PendingScans& pending = *owner;
  bool canResume = false;  // the first scan was started by the set-up, not here
  uint32_t resumeAt = 0, resumeLimit = 0;
  bool scanFound = ps.scanHeaderBytes > 0;
  while (scanFound && ps.scans < kMaxScans) {
    if (pending.count == kMaxPendingScans) {
      if (streaming) {
        if ((rc = UseStores(st)) != 0) break;
        streaming = false;
      }
      if ((rc = DecodePendingAndResume(st, g, pending, resumeAt, resumeLimit, scanFound)) != 0) break;
      if (!scanFound) break;
    }
    PendingScan& p = pending.scans[pending.count];
    rc = ReadScanHeader(st, p.scan);
    const bool waits = rc == 0 && (streaming || p.scan.ss != 0);
    if (waits && !p.buffer) p.buffer = static_cast<uint8_t*>(platform::FarAlloc(kReplayBytes));
    if (streaming && (rc == STATUS_NO_MEMORY || (waits && !p.buffer))) {
      // No room for another waiting scan: the stores, and this scan again.
      FreeScanTables(p.scan);
      if ((rc = UseStores(st)) != 0) break;
      streaming = false;
      continue;
    }
    if ((rc == STATUS_NO_MEMORY || (waits && !p.buffer)) && pending.count > 0 && canResume) {
      // The heap is full of waiting scans: decode them, and this one again.
      FreeScanTables(p.scan);
      if ((rc = DecodePendingAndResume(st, g, pending, resumeAt, resumeLimit, scanFound)) != 0) break;
      if (!scanFound) break;
      continue;
    }
    if (rc == 0) {
      if (waits && p.buffer) {
        rc = NoteScan(st, p);
        if (rc == 0) ++pending.count;
      } else {
        // A DC scan, or an AC scan with nothing waiting and no room to wait.
        ScanDecoder<StoreBlocks> decoder{st, StoreBlocks{p.scan.ss == 0 ? &ps.dcStore : &ps.store}, st.core.reader,
                                         p.scan, st.work.restartInterval};
        rc = decoder.Run(g);
      }
    }
    if (rc) break;
    if (!waits || !p.buffer) FreeScanTables(p.scan);
    ++ps.scans;
    bool atMarker = false;
    if ((rc = ReturnToMarker(st, atMarker)) != 0) break;
    if (!atMarker) break;
    if ((rc = NextScan(st, scanFound)) != 0) break;
    if (!scanFound) break;
    // The next scan's data: as the set-up started the first.
    resumeAt = StreamPosition(st.source);
    resumeLimit = st.source.unitLimit;
    canResume = true;
    rc = RefillInput(st.core.reader);
    if (!rc) rc = ResyncAfterMarker(st.core.reader);
    if (rc == STATUS_DATA_ENDED) {
      rc = 0;
      break;
    }
    if (rc) break;
  }
  if (rc == 0 && streaming) {
    // The band and an image's swap window are still to come from the heap:
    // where the waiting scans leave them no room, the stores, which let the
    // scans go.
    const uint32_t band = uint32_t(st.work.bandWidth) * st.work.bandHeight * st.bytesPerPixel;
    const uint32_t left = platform::FarCoreLeft();
    if (band <= left && left - band < kImageWindowBytes) {
      if ((rc = UseStores(st)) == 0) streaming = false;
    }
  }
  if (rc == 0 && streaming) {
    rc = StartReplays(pending);
    if (rc == 0) {
      ps.streamed = owner.release();
      ps.nextRow = 0;
    }
  } else if (rc == 0) {
    rc = DecodePending(st, g, pending);
  }
  if (owner) ReleasePending(pending);
  if (rc) return rc;

  // The band walk takes its blocks from the scans or the store; the reader
  // has nothing more to give.
  BitReader& r = st.core.reader;
  r.stopped = 1;
  r.markerMet = 0;
  r.bits = 64;
  r.padBits = 64;
  r.buffer = 0;
  st.core.restartInterval = 0;
  if (streaming) {
    st.core.storedBlocks = StoredBlockSource{&FetchStreamedBlock, &st};
    return 0;
  }
  st.core.storedBlocks = StoredBlockSource{&FetchStoredBlock, &st};
  return StoreFailure(ps);
}

void ReleaseProgressive(DecoderState& st) {
  ProgressiveState& ps = st.progressive;
  if (ps.streamed) {
    ReleasePending(*ps.streamed);
    delete ps.streamed;
    ps.streamed = nullptr;
  }
  platform::FarFree(ps.rowBlocks);
  ps.rowBlocks = nullptr;
  ps.rowSets = nullptr;
  ps.rowBlocksBytes = 0;
  ps.nextRow = 0;
  ReleaseCoefficientStore(ps.store);
  ReleaseCoefficientStore(ps.dcStore);
  st.core.storedBlocks = StoredBlockSource{};
}

}  // namespace jpeg
