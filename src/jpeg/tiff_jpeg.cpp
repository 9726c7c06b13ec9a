#include "jpeg/tiff_jpeg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "image/image_buffer.h"
#include "jpeg/entropy.h"
#include "jpeg/plane_frame.h"
#include "jpeg/progressive.h"
#include "jpeg/setup.h"
#include "jpeg/walk.h"
#include "platform/memory.h"

namespace jpeg {
namespace {

// One stream in two pieces: the tables without their EOI, then the unit
// without its SOI, read where they lie.
struct UnitStream {
  const uint8_t* tables = nullptr;
  uint32_t tablesLength = 0;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t position = 0;
};

StatusCode UnitReadProc(void* context, const uint8_t** fill, int32_t position, uint16_t* count, uint16_t* endFlag) {
  auto& m = *static_cast<UnitStream*>(context);
  *endFlag = 0;
  const uint32_t total = m.tablesLength + m.length;
  if (position != -1) {
    if (position < 0 || uint32_t(position) > total) return STATUS_SHORT_READ;
    m.position = uint32_t(position);
  }
  // A fill ends where the tables end: the decoder asks again.
  const bool inTables = m.position < m.tablesLength;
  const uint32_t end = inTables ? m.tablesLength : total;
  const uint32_t n = std::min<uint32_t>({*count, end - m.position, kInputBufferLimit});
  *fill = inTables ? m.tables + m.position : m.data + (m.position - m.tablesLength);
  m.position += n;
  *count = uint16_t(n);
  return 0;
}

bool StartsWith(const uint8_t* p, uint32_t n, uint8_t a, uint8_t b) { return n >= 2 && p[0] == a && p[1] == b; }

// The unit's stream behind the tables: one SOI, no EOI between them.
UnitStream StreamOf(const uint8_t* tables, uint32_t tablesLength, const uint8_t* data, uint32_t length) {
  UnitStream u;
  if (tables && tablesLength >= 4 && StartsWith(tables, tablesLength, 0xFF, 0xD8)) {
    if (tables[tablesLength - 2] == 0xFF && tables[tablesLength - 1] == 0xD9) tablesLength -= 2;
    u.tables = tables;
    u.tablesLength = tablesLength;
    if (StartsWith(data, length, 0xFF, 0xD8)) data += 2, length -= 2;
  }
  if (length > 2 && data[length - 2] == 0xFF && data[length - 1] == 0xD9) length -= 2;
  u.data = data;
  u.length = length;
  return u;
}

void Explain(char* reason, uint32_t reasonSize, StatusCode rc) {
  if (reason && reasonSize) std::snprintf(reason, reasonSize, "TIFF: its JPEG data ends with code %d", int(rc));
}

// Host bytes a row of RGB- or CMYK-coded units side by side takes at most.
constexpr uint64_t kPlaneRowBytes = uint64_t(16) << 20;

// Units coded in RGB or CMYK through the plane decoder: as many side by
// side as kPlaneRowBytes allows, each into its columns of one band of rows,
// which then goes to `sink` a whole row at a time. A unit that fails sends
// nothing: the units before it are sent, as they would be one by one.
StatusCode DecodePlaneUnits(PlaneUnits& run, std::vector<uint8_t>& band, const uint8_t* tables, uint32_t tablesLength,
                            const TiffJpegUnit* units, uint32_t count, uint32_t unitWidth, int transform,
                            TiffJpegRowSink sink, void* sinkContext, uint32_t width, uint32_t height) {
  for (uint32_t first = 0; first < count && uint64_t(first) * unitWidth < width;) {
    const uint32_t x0 = first * unitWidth;
    const uint64_t unitBytes = std::max<uint64_t>(1, uint64_t(unitWidth) * 3 * height);
    uint32_t n = uint32_t(std::min<uint64_t>(count - first, std::max<uint64_t>(1, kPlaneRowBytes / unitBytes)));
    n = uint32_t(std::min<uint64_t>(n, (uint64_t(width) - x0 + unitWidth - 1) / unitWidth));
    const uint32_t pixels = std::min(width - x0, n * unitWidth);
    const size_t stride = size_t(pixels) * 3;
    if (n > 1) {
      try {
        band.resize(stride * height);
      } catch (const std::bad_alloc&) {
        n = 1;
      }
    }
    StatusCode rc = STATUS_OK;
    uint32_t done = 0;  // units whose columns are in the band
    PlaneUnitRows rows;
    for (; done < n; ++done) {
      const UnitStream u = StreamOf(tables, tablesLength, units[first + done].data, units[first + done].length);
      const uint32_t cols = std::min(unitWidth, width - x0 - done * unitWidth);
      DataReach reach{};
      uint8_t* slot = n > 1 ? band.data() + size_t(done) * unitWidth * 3 : nullptr;
      if (uint64_t(u.tablesLength) + u.length > 0x7FFFFFF0u) rc = STATUS_NO_MEMORY;
      else rc = DecodePlaneUnit(run, u.tables, u.tablesLength, u.data, u.length, transform, height, rows, reach,
                                slot, uint32_t(stride), cols);
      if (rc == STATUS_OK && (rows.width < cols || rows.height < height)) rc = STATUS_BAD_FORMAT;
      // Rows the data never reached are no picture.
      else if (rc == STATUS_OK && reach.wholeRows >= 0 && uint32_t(reach.wholeRows) < height) rc = STATUS_DATA_ENDED;
      if (rc != STATUS_OK) break;
    }
    // The columns of the units that came through.
    const uint32_t sent = std::min(pixels, done * unitWidth);
    const uint8_t* from = n > 1 ? band.data() : rows.pixels;
    const size_t sendStride = n > 1 ? stride : rows.stride;
    for (uint32_t y = 0; sent && y < height; ++y)
      if (!sink(sinkContext, x0, y, from + size_t(y) * sendStride, sent)) return STATUS_FAILED;
    if (rc != STATUS_OK) return rc;
    first += n;
  }
  return STATUS_OK;
}

// What one decoder reads, and its parameters once set up.
StatusCode SetUpUnit(DecoderState& st, UnitStream& u, DecoderParams& params, uint16_t bandWidth, uint16_t bandHeight) {
  u.position = 0;  // a unit may be set up again, alone, after a group
  params = kDecoderParamsTemplate;
  params.streamReadProc = ReadProc{&UnitReadProc, &u};
  params.segmentProc = SegmentProc{};
  if (bandWidth && bandHeight) {
    params.bandWidth = bandWidth;
    params.bandHeight = bandHeight;
  } else {
    // A band as tall as the unit where memory allows; the planner narrows it.
    const uint32_t free = platform::FarCoreLeft();
    const uint32_t reserve = kDecoderTableBytes + 0x4000;
    params.memoryBudget = free > reserve ? std::min<uint32_t>(free - reserve, 0x00400000) : 0;
  }
  SetLayout(params, 3);
  return SetUpDecoder(st, params);
}

// Ends a unit's decode. The derived Huffman and quantisation tables stay for
// the next unit: the set-up keeps those whose raw table is unchanged and
// rebuilds the rest.
void EndUnit(DecoderState& st) {
  if (st.decoderPhase != PHASE_IDLE) EndDecoder(st);
  ReleaseProgressive(st);
  ReleaseTileTables(st);
}

// One unit through the decoder's own band walk, band rows as the memory
// allows.
StatusCode DecodeOneUnit(CompressedState& s, UnitStream& u, TiffJpegRowSink sink, void* sinkContext, uint32_t x0,
                         uint32_t unitWidth, uint32_t width, uint32_t height, uint16_t components) {
  DecoderState& st = s.decoder;
  DecoderParams params;
  StatusCode result = SetUpUnit(st, u, params, 0, 0);
  // A frame wider than its unit is no unit of this picture.
  if (result == 0 && params.width > unitWidth) result = STATUS_BAD_FORMAT;
  BandRect visible;
  if (result == 0) result = AllocateBandRows(s, params.bandWidth, params.bandHeight, st.bytesPerPixel);
  if (result == 0 && params.bandWidth != params.width) result = STATUS_NO_MEMORY;
  if (result == 0) result = DecodeNextBand(st, s.bandRows.table, visible);
  // Decoded rows, top first; columns and rows past those asked for are dropped.
  uint32_t y = 0;
  if (result == 0 && (params.width < width || params.height < height)) result = STATUS_BAD_FORMAT;
  uint8_t* grey = nullptr;  // a grey row's samples, out of the decoder's three bytes a pixel
  if (result == 0 && components == 1 && !(grey = static_cast<uint8_t*>(platform::FarAlloc(width + 16))))
    result = STATUS_NO_MEMORY;
  while (result == 0 && !visible.empty()) {
    for (uint32_t r = visible.top; r <= visible.bottom && y < height; ++r, ++y) {
      if (r >= s.bandRows.rows) {
        result = STATUS_BAND_ROW_MISSING;
        break;
      }
      const platform::FarAddress a = s.bandRows.table[r];
      const uint8_t* in = platform::FarPointer(a.seg, a.off) + size_t(visible.left) * 3;
      if (components == 1)
        for (uint32_t x = 0; x < width; ++x) grey[x] = in[3 * x];
      if (!sink(sinkContext, x0, y, components == 1 ? grey : in, width)) {
        result = STATUS_FAILED;
        break;
      }
    }
    // Rows past those asked for are not decoded.
    if (result == 0 && y < height) result = DecodeNextBand(st, s.bandRows.table, visible);
    else break;
  }
  EndUnit(st);
  FreeBandRows(s);
  if (grey) platform::FarFree(grey);
  if (result == 0 && y < height) result = STATUS_DATA_ENDED;
  return result == 0 ? STATUS_OK : result;
}

// Whether the unit's own markers define a quantisation or Huffman table
// before its scan (or cannot be walked): then it keeps tables of its own.
bool DefinesTables(const UnitStream& u) {
  const uint8_t* p = u.data;
  uint32_t at = StartsWith(p, u.length, 0xFF, 0xD8) ? 2 : 0;
  while (at + 4 <= u.length) {
    if (p[at] != 0xFF) return true;
    const uint8_t m = p[at + 1];
    if (m == 0xFF) {
      ++at;
      continue;
    }
    if (m == 0xDA) return false;
    if (m == 0xDB || m == 0xC4) return true;
    at += 2 + ((uint32_t(p[at + 2]) << 8) | p[at + 3]);
  }
  return true;
}

// Whether two decoders' derived tables are the same allocations, built
// from the same raw tables.
bool SameTables(const EntropyTables& a, const EntropyTables& b) {
  for (int kind = 0; kind < 3; ++kind)
    for (int k = 0; k < kTableSlots; ++k) {
      const DerivedSlot &x = a.slots[kind][k], &y = b.slots[kind][k];
      if (x.rawLength != y.rawLength || x.dequant != y.dequant || x.huffman.entries != y.huffman.entries ||
          x.huffman.fastAc != y.huffman.fastAc || x.huffman.pairAc != y.huffman.pairAc ||
          x.huffman.fastDc != y.huffman.fastDc || std::memcmp(x.raw, y.raw, x.rawLength) != 0)
        return false;
    }
  return true;
}

// Units side by side decode together, a band of each in turn into one band
// of rows as wide as all of them, so that each row leaves in one piece.
constexpr uint32_t kMaxSideBySide = 8;
constexpr uint16_t kSideBySideBandRows = 16;
// Heap left free for the reader's next units when another decoder is added.
constexpr uint32_t kSideBySideReserve = 0x30000;

// What a picture keeps from call to call: the side-by-side decoders past
// the first (which is the state's own), with their derived tables.
struct TiffJpegPicture {
  std::unique_ptr<DecoderState> extra[kMaxSideBySide - 1];
  PlaneUnits* planes = nullptr;  // units coded in RGB or CMYK
  std::vector<uint8_t> planeBand;  // their rows side by side
  DecoderState& Decoder(CompressedState& s, uint32_t k) { return k == 0 ? s.decoder : *extra[k - 1]; }
  void Release() {
    for (auto& d : extra)
      if (d) ReleaseDecoderTables(*d);
    FreePlaneUnits(planes);
    planes = nullptr;
    std::vector<uint8_t>().swap(planeBand);
  }
};

// Decodes `count` units (at most kMaxSideBySide) side by side; `taken`
// says how many of them it took (0: none could be set up together; decode
// them one by one).
StatusCode DecodeSideBySide(CompressedState& s, TiffJpegPicture& picture, UnitStream* streams, uint32_t count,
                            uint32_t unitWidth, TiffJpegRowSink sink, void* sinkContext, uint32_t width,
                            uint32_t height, uint16_t components, uint32_t& taken) {
  taken = 0;
  DecoderParams params[kMaxSideBySide];
  // Units that take every table from JPEGTables share the first decoder's
  // derived tables: built once, and hot in the cache for all of them.
  bool shared[kMaxSideBySide] = {};
  const bool sharing = streams[0].tables && !DefinesTables(streams[0]);
  // Ends decoder k's unit; shared tables are forgotten, its own released.
  auto end = [&](uint32_t k) {
    DecoderState& st = picture.Decoder(s, k);
    EndUnit(st);
    if (k > 0 && shared[k]) st.core.tables = EntropyTables{};
    else if (k > 0) ReleaseEntropyTables(st);
    shared[k] = false;
  };
  uint32_t n = 0;
  StatusCode result = 0;
  bool lostShared = false;  // a failed set-up freed the shared tables
  for (; n < count; ++n) {
    if (n > 0 && platform::FarCoreLeft() < kSideBySideReserve) break;
    if (n > 0 && !picture.extra[n - 1]) {
      picture.extra[n - 1].reset(new (std::nothrow) DecoderState());
      if (!picture.extra[n - 1]) break;
    }
    DecoderState& st = picture.Decoder(s, n);
    shared[n] = n > 0 && sharing && !DefinesTables(streams[n]);
    if (shared[n]) st.core.tables = s.decoder.core.tables;
    const StatusCode rc = SetUpUnit(st, streams[n], params[n], uint16_t(unitWidth), kSideBySideBandRows);
    // A set-up that fails releases what it held, and one whose frame uses
    // other tables (a damaged unit: fewer components, other selectors) freed
    // those it did not keep: either way the first decoder's tables are gone.
    if (shared[n] && (rc != 0 || !SameTables(st.core.tables, s.decoder.core.tables))) {
      if (rc == 0) {
        ReleaseEntropyTables(st);
        EndUnit(st);
      }
      s.decoder.core.tables = EntropyTables{};
      st.core.tables = EntropyTables{};
      shared[n] = false;
      lostShared = true;
      break;
    }
    const bool fits = rc == 0 && params[n].width == unitWidth && params[n].bandWidth == unitWidth &&
                      params[n].bandHeight == params[0].bandHeight && params[n].height >= height;
    if (rc == 0 && fits) continue;
    if (rc == 0) end(n);
    // The first unit's own error is the answer; the others' are met again
    // when they are decoded alone or in the next group.
    if (n == 0 && rc != 0 && rc != STATUS_NO_MEMORY && rc != STATUS_BAND_TOO_SMALL) result = rc;
    break;
  }
  // Two or more, or nothing gained.
  uint8_t* band = nullptr;
  platform::FarAddress* tables = nullptr;
  const uint32_t bandRows = n ? params[0].bandHeight : 0;
  const uint32_t stride = n * unitWidth * 3;
  bool together = result == 0 && n >= 2 && stride <= 0xFFF0;
  if (together) {
    band = static_cast<uint8_t*>(platform::FarAlloc(bandRows * stride + 16));
    tables = static_cast<platform::FarAddress*>(platform::FarAlloc(n * bandRows * sizeof(platform::FarAddress)));
    together = band && tables;
  }
  if (lostShared) together = false;
  if (!together) {
    for (uint32_t k = 0; k < n; ++k) end(k);
    platform::FarFree(band);
    platform::FarFree(tables);
    return result == 0 ? STATUS_OK : result;
  }
  for (uint32_t k = 0; k < n; ++k)
    for (uint32_t r = 0; r < bandRows; ++r)
      tables[k * bandRows + r] = platform::AddressOf(band + size_t(r) * stride + size_t(k) * unitWidth * 3);

  const uint32_t pixels = std::min(width, n * unitWidth);
  uint8_t* grey = components == 1 ? static_cast<uint8_t*>(platform::FarAlloc(pixels + 16)) : nullptr;
  if (components == 1 && !grey) result = STATUS_NO_MEMORY;
  uint32_t y = 0;
  while (result == 0) {
    BandRect first;
    for (uint32_t k = 0; k < n && result == 0; ++k) {
      BandRect visible;
      result = DecodeNextBand(picture.Decoder(s, k), tables + k * bandRows, visible);
      if (result == 0 && k == 0) first = visible;
      // Units of one size walk the same bands.
      if (result == 0 && k > 0 &&
          (visible.empty() != first.empty() || (!first.empty() && (visible.top != first.top || visible.bottom != first.bottom ||
                                                                  visible.left != 0 || first.left != 0))))
        result = STATUS_BAD_FORMAT;
    }
    if (result != 0 || first.empty() || y >= height) break;
    for (uint32_t r = first.top; r <= first.bottom && y < height; ++r, ++y) {
      if (r >= bandRows) {
        result = STATUS_BAND_ROW_MISSING;
        break;
      }
      const uint8_t* in = band + size_t(r) * stride;
      if (components == 1)
        for (uint32_t x = 0; x < pixels; ++x) grey[x] = in[3 * x];
      if (!sink(sinkContext, 0, y, components == 1 ? grey : in, pixels)) {
        result = STATUS_FAILED;
        break;
      }
    }
  }
  for (uint32_t k = 0; k < n; ++k) end(k);
  platform::FarFree(grey);
  platform::FarFree(band);
  platform::FarFree(tables);
  if (result == 0 && y < height) result = STATUS_DATA_ENDED;
  taken = n;
  return result == 0 ? STATUS_OK : result;
}

}  // namespace

StatusCode DecodeTiffJpegUnit(void* state, void** picture, const uint8_t* tables, uint32_t tablesLength,
                              const TiffJpegUnit* units, uint32_t count, uint32_t unitWidth, TiffJpegRowSink sink,
                              void* sinkContext, uint32_t width, uint32_t height, uint16_t components,
                              char* reason, uint32_t reasonSize, TiffJpegCoding coding) {
  if (!state) return STATUS_BAD_FORMAT;
  CompressedState& s = *static_cast<CompressedState*>(state);
  auto* kept = picture ? static_cast<TiffJpegPicture*>(*picture) : nullptr;
  // The picture is done: the decoders and derived tables its units shared go.
  if (!units) {
    ReleaseDecoderTables(s.decoder);
    if (kept) {
      kept->Release();
      delete kept;
      *picture = nullptr;
    }
    return STATUS_OK;
  }
  if (count == 0 || unitWidth == 0) return STATUS_BAD_FORMAT;
  // No compressed view is running: its band rows are ours, in memory.
  s.directScreen = 0;

  StatusCode rc = STATUS_OK;
  if (coding != TiffJpegCoding::Marked && components == 3) {
    // Units coded in RGB or CMYK share one run across calls when the
    // picture is kept; else one for this call.
    if (picture && !kept) {
      kept = new (std::nothrow) TiffJpegPicture();
      *picture = kept;
    }
    if (kept && !kept->planes) kept->planes = NewPlaneUnits();
    std::unique_ptr<PlaneUnits, void (*)(PlaneUnits*)> ownRun(kept ? nullptr : NewPlaneUnits(), &FreePlaneUnits);
    std::vector<uint8_t> ownBand;
    PlaneUnits* run = kept ? kept->planes : ownRun.get();
    const int transform = coding == TiffJpegCoding::Rgb ? int(PLANES_RGB) : kPlanesInksAsStored;
    rc = run ? DecodePlaneUnits(*run, kept ? kept->planeBand : ownBand, tables, tablesLength, units, count, unitWidth,
                                transform, sink, sinkContext, width, height)
             : STATUS_NO_MEMORY;
    if (rc == STATUS_BAD_COLOUR_MODE && coding == TiffJpegCoding::Cmyk) {
      if (reason && reasonSize)
        std::snprintf(reason, reasonSize, "TIFF: JPEG-compressed CMYK not coded as four inks is not read");
      return rc;
    }
    if (rc != STATUS_OK) Explain(reason, reasonSize, rc);
    return rc;
  }

  UnitStream streams[kMaxSideBySide];
  for (uint32_t first = 0; rc == STATUS_OK && first < count;) {
    const uint32_t x0 = first * unitWidth;
    if (x0 >= width) break;
    const uint32_t group = std::min(count - first, kMaxSideBySide);
    for (uint32_t k = 0; k < group; ++k)
      streams[k] = StreamOf(tables, tablesLength, units[first + k].data, units[first + k].length);
    uint32_t taken = 0;
    if (coding == TiffJpegCoding::Marked && group >= 2 && picture) {
      if (!kept) {
        kept = new (std::nothrow) TiffJpegPicture();
        *picture = kept;
      }
      if (kept) {
        // The sink's columns count from this group's first unit.
        struct Shift {
          TiffJpegRowSink sink;
          void* context;
          uint32_t x0;
          static bool Put(void* c, uint32_t x, uint32_t y, const uint8_t* row, uint32_t pixels) {
            auto& t = *static_cast<Shift*>(c);
            return t.sink(t.context, t.x0 + x, y, row, pixels);
          }
        } shift{sink, sinkContext, x0};
        rc = DecodeSideBySide(s, *kept, streams, group, unitWidth, &Shift::Put, &shift, width - x0, height,
                              components, taken);
      }
    }
    if (rc == STATUS_OK && taken == 0) {
      // One unit alone.
      const uint32_t cols = std::min(unitWidth, width - x0);
      rc = DecodeOneUnit(s, streams[0], sink, sinkContext, x0, unitWidth, cols, height, components);
      taken = 1;
    }
    first += taken;
  }
  if (rc != STATUS_OK) Explain(reason, reasonSize, rc);
  return rc;
}

}  // namespace jpeg
