#include "jpeg/progressive.h"

#include <cstring>
#include <memory>

#include "jpeg/decoder_state.h"
#include "jpeg/stages/progressive_scan.h"
#include "jpeg/markers.h"
#include "jpeg/stream.h"
#include "platform/memory.h"

namespace jpeg {

using namespace progressive_scan;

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

// Every waiting AC scan of component c in turn on blocks bx..bxEnd-1 of block row by.
template <class Blocks>
StatusCode DecodeSpanScans(PendingScans& pending, int c, uint32_t by, uint32_t bx, uint32_t bxEnd, Blocks blocks) {
  for (uint16_t i = 0; i < pending.count; ++i) {
    PendingScan& p = pending.scans[i];
    if (p.scan.ss == 0 || p.scan.comp[0].index != c || !p.goOn) continue;
    ScanDecoder<Blocks> decoder{blocks, p.reader, p.scan, p.interval};
    decoder.eobRun = p.eobRun;
    const StatusCode rc = decoder.RunSpan(c, by, bx, bxEnd, p.units, p.goOn);
    p.eobRun = decoder.eobRun;
    if (rc) return rc;
  }
  return 0;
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
    ScanDecoder<StoreBlocks> decoder{StoreBlocks{&st.progressive.dcStore}, p.reader, p.scan, p.interval};
    rc = decoder.Run(g);
  }
  std::unique_ptr<SpanBlocks::Sets> sets(span <= SpanBlocks::kMost ? new SpanBlocks::Sets : nullptr);
  for (int c = 0; c < st.componentCount && rc == 0; ++c) {
    for (uint32_t by = 0; by < g.codedDown[c] && rc == 0; ++by)
      for (uint32_t bx = 0; bx < g.codedAcross[c] && rc == 0; bx += span) {
        const uint32_t bxEnd = bx + span < g.codedAcross[c] ? bx + span : g.codedAcross[c];
        if (!sets) {
          rc = DecodeSpanScans<StoreBlocks>(pending, c, by, bx, bxEnd, StoreBlocks{&store});
          continue;
        }
        sets->first = bx;
        sets->end = bxEnd;
        sets->known = false;
        rc = DecodeSpanScans<SpanBlocks>(pending, c, by, bx, bxEnd, SpanBlocks{&store, sets.get()});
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

// Where block `block` of component c's part of MCU (mcuX, mcuY) lies.
void PlaceBlock(const DecoderState& st, uint32_t mcuX, uint32_t mcuY, int c, int block, uint32_t& bx, uint32_t& by) {
  const ProgressiveState& ps = st.progressive;
  if (c < kStoreComponents && block >= 0 && block < 16 && ps.blocksWide[c]) {
    bx = mcuX * ps.blocksWide[c] + ps.blockColumn[c][block];
    by = mcuY * (st.componentCount == 1 ? 1 : st.work.vSampling[c]) + ps.blockRow[c][block];
    return;
  }
  const uint16_t h = st.componentCount == 1 ? 1 : st.work.hSampling[c];
  const uint16_t v = st.componentCount == 1 ? 1 : st.work.vSampling[c];
  bx = mcuX * h + uint32_t(block % h);
  by = mcuY * v + uint32_t(block / h);
}

StatusCode FetchStoredBlock(void* context, uint32_t mcuX, uint32_t mcuY, int component, int block,
                            CoefficientBlock& out, uint8_t& reach) {
  auto& st = *static_cast<DecoderState*>(context);
  CoefficientStore& store = st.progressive.store;
  uint32_t bx = 0, by = 0;
  PlaceBlock(st, mcuX, mcuY, component, block, bx, by);
  reach = 0;
  if (component >= store.components || bx >= store.blocksAcross[component] || by >= store.blocksDown[component])
    return 0;
  const int16_t* c = CoefficientBlockIn(store, component, bx, by, false);
  if (!c) return store.failure;
  reach = CopyBlockReach(c, out.c);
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
    ScanDecoder<RowBlocks> decoder{blocks, p.reader, p.scan, p.interval};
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
  const uint16_t v = st.componentCount == 1 ? 1 : st.work.vSampling[component];
  const uint32_t across = ps.rowBlocksAcross[component];
  uint32_t bx = 0, by = 0;
  PlaceBlock(st, mcuX, 0, component, block, bx, by);
  if (bx >= across || by >= v) return 0;
  const size_t at = size_t(ps.rowBlocksFirst[component]) + by * across + bx;
  reach = CopyBlockReach(ps.rowBlocks + at * 64, out.c);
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
  for (int c = 0; c < kStoreComponents; ++c) {
    const int h = c < st.componentCount ? g.h[c] : 0;
    ps.blocksWide[c] = uint8_t(h);
    for (int b = 0; b < 16 && h; ++b) {
      ps.blockColumn[c][b] = uint8_t(b % h);
      ps.blockRow[c][b] = uint8_t(b / h);
    }
  }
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
        ScanDecoder<StoreBlocks> decoder{StoreBlocks{p.scan.ss == 0 ? &ps.dcStore : &ps.store}, st.core.reader,
                                         p.scan, st.work.restartInterval};
        rc = decoder.Run(g);
      }
    }
    if (rc) break;
    if (!waits || !p.buffer) FreeScanTables(p.scan);
    ++ps.scans;
    bool atMarker = false;
    if ((rc = ReturnToMarker(st, atMarker)) != 0) break;
    if (!atMarker) {
      // No marker after the scan: the file ends in it, unless the end of
      // image stood there (the read procedure holds it back).
      if (!st.reach.endMarker) st.reach.endScan = ps.scans;
      break;
    }
    if ((rc = NextScan(st, scanFound)) != 0) break;
    if (!scanFound) break;
    // The next scan's data: as the set-up started the first.
    resumeAt = StreamPosition(st.source);
    resumeLimit = st.source.unitLimit;
    canResume = true;
    rc = RefillInput(st.core.reader);
    if (!rc) rc = ResyncAfterMarker(st.core.reader);
    if (rc == STATUS_DATA_ENDED) {
      st.reach.endScan = uint16_t(ps.scans + 1);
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
