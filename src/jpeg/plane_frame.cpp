#include "jpeg/plane_frame.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "image/image_buffer.h"
#include "jpeg/markers.h"
#include "jpeg/params.h"
#include "jpeg/stages/bit_reader.h"
#include "jpeg/stages/dequant.h"
#include "jpeg/stages/entropy_core.h"
#include "jpeg/stages/huffman.h"
#include "jpeg/stages/idct.h"
#include "jpeg/stages/progressive_scan.h"
#include "jpeg/stages/vector_level.h"
#include "platform/files.h"

namespace jpeg {

using namespace progressive_scan;

namespace {

constexpr uint32_t kMaxSize = 32767;                    // what an ImageBuffer's geometry holds
constexpr uint64_t kMaxHostBytes = uint64_t(1) << 30;   // coefficients held for a picture at most
constexpr int kMaxBlocksPerMcu = 10;
constexpr int kMaxScans = 1000;
constexpr uint16_t kFetchBytes = 32768;
constexpr uint8_t MARKER_APP14 = 0xEE;

uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

bool IsFrame(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != MARKER_DHT && m != 0xC8 && m != MARKER_DAC; }

}  // namespace

// --- Survey -------------------------------------------------------------------

bool SurveyFrame(int16_t file, int32_t start, FrameSurvey& s) {
  s = FrameSurvey{};
  if (platform::FileSeek(file, start, 0) != start) return false;
  uint8_t b[4];
  if (platform::FileRead(file, b, 2) != 2 || b[0] != 0xFF || b[1] != MARKER_SOI) return false;
  for (int segments = 0; segments < 1000; ++segments) {
    if (platform::FileRead(file, b, 2) != 2) return false;
    if (b[0] != 0xFF) return false;
    if (b[1] == 0xFF) {  // a fill byte
      platform::FileSeek(file, -1, 1);
      continue;
    }
    const uint8_t m = b[1];
    if (m == MARKER_SOI || (m >= 0xD0 && m <= 0xD7)) continue;
    if (m == MARKER_EOI) return false;
    if (platform::FileRead(file, b, 2) != 2) return false;
    const uint16_t length = Be16(b);
    if (length < 2) return false;
    uint16_t body = uint16_t(length - 2), read = 0;
    uint8_t head[18] = {};
    const uint16_t want = body < sizeof head ? body : uint16_t(sizeof head);
    if (m == MARKER_APP0 || m == MARKER_APP14 || IsFrame(m) || m == MARKER_SOS || m == MARKER_DQT) {
      if (platform::FileRead(file, head, want) != want) return false;
      read = want;
    }
    if (m == MARKER_APP0 && read >= 5 && std::memcmp(head, "JFIF", 5) == 0) s.jfif = 1;
    if (m == MARKER_APP14 && read >= 12 && std::memcmp(head, "Adobe", 5) == 0) s.adobeTransform = head[11];
    if (IsFrame(m) && !s.frameMarker && read >= 6) {
      s.frameMarker = m;
      s.precision = head[0];
      s.components = head[5];
      for (int c = 0; c < 4 && c < s.components && 6 + 3 * c + 2 < read; ++c) {
        s.id[c] = head[6 + 3 * c];
        s.h[c] = uint8_t(head[7 + 3 * c] >> 4);
        s.v[c] = uint8_t(head[7 + 3 * c] & 15);
      }
    }
    if (m == MARKER_DQT) {
      // Every table's precision: 65 or 129 bytes each.
      uint32_t at = 0;
      uint8_t p = 0;
      if (read) p = head[0];
      platform::FileSeek(file, -int32_t(read), 1);
      read = 0;
      while (at < body) {
        if (platform::FileRead(file, &p, 1) != 1) return false;
        if (p >> 4) s.wideQuant = 1;
        const uint32_t step = (p >> 4) ? 128 : 64;
        if (platform::FileSeek(file, int32_t(step), 1) < 0) return false;
        at += 1 + step;
      }
      if (at > body) return false;
      continue;
    }
    if (m == MARKER_SOS) {
      s.firstScanComponents = read ? head[0] : 0;
      return s.frameMarker != 0;
    }
    if (platform::FileSeek(file, int32_t(body - read), 1) < 0) return false;
  }
  return false;
}

PlaneTransform TransformOf(const FrameSurvey& s) {
  if (s.components == 1) return PLANES_GREY;
  if (s.components == 4) return s.adobeTransform == 2 ? PLANES_YCCK : PLANES_CMYK;
  // A JFIF header means Y Cb Cr whatever else the stream says, as other
  // decoders read it.
  if (s.jfif) return PLANES_YCBCR;
  if (s.adobeTransform == 0) return PLANES_RGB;
  if (s.adobeTransform < 0 && s.id[0] == 'R' && s.id[1] == 'G' && s.id[2] == 'B') return PLANES_RGB;
  return PLANES_YCBCR;
}

bool BeyondPeriodLayouts(const FrameSurvey& s) {
  if (s.frameMarker != MARKER_SOF0 && s.frameMarker != MARKER_SOF1 && s.frameMarker != MARKER_SOF2) return false;
  // Precision other than 8: the plane decoder names it, whatever the
  // frame's components (the period engine's header limits come first).
  if (s.precision != 8) return s.frameMarker != MARKER_SOF0;
  if (s.components != 1 && s.components != 3 && s.components != 4) return false;
  if (s.components == 4 || s.wideQuant) return true;
  if (s.components == 3) {
    if (TransformOf(s) == PLANES_RGB) return true;
    const uint16_t h[4] = {s.h[0], s.h[1], s.h[2], 0}, v[4] = {s.v[0], s.v[1], s.v[2], 0};
    if (FindSamplingPattern(h, v) < 0) return true;
  }
  // Sequential scans of fewer components than the frame (progressive ones
  // are read by the period engine's progressive stage).
  return s.frameMarker != MARKER_SOF2 && s.firstScanComponents < s.components;
}

// --- Decoding -------------------------------------------------------------------

namespace {

struct Component {
  uint8_t id = 0, h = 1, v = 1, tq = 0;
  uint32_t blocksAcross = 0, blocksDown = 0;  // over the MCU grid
  uint32_t codedAcross = 0, codedDown = 0;    // blocks that touch the picture
  bool tableTaken = false;
  uint8_t flip = 0;  // 0xFF: samples stored inverted (TIFF's inks into Adobe's form)
  DequantTable dequant{};
  int16_t scale[64] = {};
  std::vector<int16_t> coefficients;  // natural order, whole frame (several scans)
  std::vector<uint8_t> strip;         // one MCU row of samples
  std::vector<uint8_t> wide;          // one line widened to the picture
};

struct Frame {
  std::vector<uint8_t> data;  // the stream from its SOI
  uint8_t marker = 0;
  uint32_t width = 0, height = 0;
  int count = 0;
  Component comp[4];
  uint16_t hMax = 1, vMax = 1;
  uint32_t mcusAcross = 0, mcusDown = 0;
  uint16_t quant[4][64] = {};
  uint8_t quantDefined[4] = {};
  uint8_t dcRaw[4][16 + 256] = {}, acRaw[4][16 + 256] = {};
  uint8_t dcDefined[4] = {}, acDefined[4] = {};
  uint16_t restartInterval = 0;
  int16_t adobeTransform = -1;
  uint8_t jfif = 0;
  bool streaming = false;  // one scan of every component: MCU rows straight out
  bool whole = false;      // coefficients held for the whole frame
  uint32_t rowsOut = 0;
  int forcedTransform = -1;  // the container's word on the colours, if any
  bool inksAsStored = false;  // four components of ink, 0 no ink (TIFF's CMYK)
  DataReach reach;           // how far the data came, when it ended early
  // A unit of a run (PlaneUnits): its rows go top first into `out`, up to
  // `outRows` of them, and its Huffman lookups come from the run's cache.
  PlaneUnits* units = nullptr;
  uint8_t* out = nullptr;
  uint32_t outRows = 0;
  size_t outStride = 0;
  uint32_t outWidth = 0;  // pixels a row keeps
};

// Picture rows above `rows` are all the data reached (the least of what
// every scan reached).
void NoteWholeRows(Frame& f, uint32_t rows) {
  const int32_t r = int32_t(std::min(rows, f.height));
  if (f.reach.wholeRows < 0 || r < f.reach.wholeRows) f.reach.wholeRows = r;
}

constexpr StatusCode kScanStops = 1;  // the scan's data ran out: the rest of it stays unset

struct MemoryInput {
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;
};

StatusCode FetchMemory(void* context, const uint8_t** data, uint16_t* count, uint16_t* unitEnded) {
  auto& in = *static_cast<MemoryInput*>(context);
  const size_t left = size_t(in.end - in.next);
  const uint16_t n = uint16_t(left < kFetchBytes ? left : kFetchBytes);
  *data = in.next;
  *count = n;
  in.next += n;
  *unitEnded = in.next == in.end ? 1 : 0;
  return 0;
}

void TakeTable(Frame& f, Component& c) {
  if (c.tableTaken) return;
  ComputeDequantTable16(f.quant[c.tq], c.dequant);
  for (int i = 0; i < 64; ++i) {
    const int s = c.dequant.shift[i];
    c.scale[i] = int16_t(s < 16 ? uint16_t(1u << s) : 0);
  }
  c.tableTaken = true;
}

StatusCode ParseFrameHeader(Frame& f, uint8_t marker, const uint8_t* p, uint16_t body) {
  if (f.marker) return STATUS_BAD_FORMAT;
  if (body < 6) return STATUS_BAD_FORMAT;
  if (p[0] != 8) return STATUS_UNSUPPORTED_PROCESS;
  f.marker = marker;
  f.height = Be16(p + 1);
  f.width = Be16(p + 3);
  f.count = p[5];
  if (f.count < 1 || f.count > 4 || body < 6 + 3 * f.count) return STATUS_BAD_FORMAT;
  if (f.width == 0 || f.height == 0) return STATUS_ZERO_SIZE;
  if (f.width > kMaxSize || f.height > kMaxSize) return STATUS_NO_MEMORY;
  int blocks = 0;
  for (int i = 0; i < f.count; ++i) {
    Component& c = f.comp[i];
    c.id = p[6 + 3 * i];
    c.h = uint8_t(p[7 + 3 * i] >> 4);
    c.v = uint8_t(p[7 + 3 * i] & 15);
    c.tq = p[8 + 3 * i];
    if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return STATUS_BAD_SAMPLING;
    if (c.tq > 3) return STATUS_BAD_QUANT_TABLE;
    if (f.count == 1) c.h = c.v = 1;  // one component: a block is an MCU
    blocks += c.h * c.v;
    f.hMax = std::max<uint16_t>(f.hMax, c.h);
    f.vMax = std::max<uint16_t>(f.vMax, c.v);
  }
  if (f.count > 1 && blocks > kMaxBlocksPerMcu) return STATUS_BAD_SAMPLING;
  f.mcusAcross = (f.width + 8u * f.hMax - 1) / (8u * f.hMax);
  f.mcusDown = (f.height + 8u * f.vMax - 1) / (8u * f.vMax);
  for (int i = 0; i < f.count; ++i) {
    Component& c = f.comp[i];
    c.blocksAcross = f.mcusAcross * c.h;
    c.blocksDown = f.mcusDown * c.v;
    c.codedAcross = ((f.width * c.h + f.hMax - 1) / f.hMax + 7) / 8;
    c.codedDown = ((f.height * c.v + f.vMax - 1) / f.vMax + 7) / 8;
  }
  return 0;
}

StatusCode ParseQuant(Frame& f, const uint8_t* p, uint16_t body) {
  uint32_t at = 0;
  while (at < body) {
    const uint8_t pq = p[at] >> 4, tq = p[at] & 15;
    const uint32_t bytes = pq ? 128 : 64;
    if (pq > 1) return STATUS_BAD_FORMAT;
    if (tq > 3) return STATUS_BAD_QUANT_TABLE;
    if (at + 1 + bytes > body) return STATUS_BAD_FORMAT;
    for (int k = 0; k < 64; ++k) {
      const uint16_t q = pq ? Be16(p + at + 1 + 2 * k) : p[at + 1 + k];
      if (q == 0) return STATUS_BAD_QUANT_TABLE;
      f.quant[tq][k] = q;
    }
    f.quantDefined[tq] = 1;
    at += 1 + bytes;
  }
  return 0;
}

StatusCode ParseHuffman(Frame& f, const uint8_t* p, uint16_t body) {
  uint32_t at = 0;
  while (at < body) {
    if (at + 17 > body) return STATUS_BAD_FORMAT;
    const uint8_t kind = p[at] >> 4, number = p[at] & 15;
    if (kind > 1 || number > 3) return STATUS_BAD_FORMAT;
    uint32_t values = 0;
    for (int i = 1; i <= 16; ++i) values += p[at + i];
    if (values > 256 || at + 17 + values > body) return kind ? STATUS_BAD_AC_TABLE : STATUS_BAD_DC_TABLE;
    uint8_t* raw = kind ? f.acRaw[number] : f.dcRaw[number];
    std::memcpy(raw, p + at + 1, 16 + values);
    (kind ? f.acDefined : f.dcDefined)[number] = 1;
    at += 17 + values;
  }
  return 0;
}

// Room for the planes: one MCU row of samples per component, and the whole
// frame's coefficients when its scans come apart.
StatusCode AllocatePlanes(Frame& f) {
  uint64_t bytes = 0;
  for (int i = 0; i < f.count; ++i) {
    const Component& c = f.comp[i];
    bytes += uint64_t(c.blocksAcross) * 64 * c.v + f.width;
    if (f.whole) bytes += uint64_t(c.blocksAcross) * c.blocksDown * 128;
  }
  if (bytes > kMaxHostBytes) return STATUS_NO_MEMORY;
  try {
    for (int i = 0; i < f.count; ++i) {
      Component& c = f.comp[i];
      c.strip.assign(size_t(c.blocksAcross) * 64 * c.v, 0);
      c.wide.assign(f.width, 0);
      if (f.whole) c.coefficients.assign(size_t(c.blocksAcross) * c.blocksDown * 64, 0);
    }
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
  return 0;
}

// The samples of a transformed block into the component's strip.
inline void PlaceBlock(Component& c, const CoefficientBlock& samples, uint32_t bx, uint32_t rowInStrip) {
  const size_t stride = size_t(c.blocksAcross) * 8;
  uint8_t* out = c.strip.data() + size_t(rowInStrip) * 8 * stride + size_t(bx) * 8;
  const uint8_t flip = c.flip;
  for (int r = 0; r < 8; ++r, out += stride)
    for (int k = 0; k < 8; ++k) out[k] = uint8_t(((samples.c[8 * r + k] >> 8) + 128) ^ flip);
}

// Lines of MCU row `my` (its strips filled) to blue, green, red rows of the image.
StatusCode EmitMcuRow(Frame& f, PlaneTransform transform, uint32_t my, ImageBuffer& image, uint8_t* bgr) {
  const uint32_t mcuHeight = 8u * f.vMax;
  for (uint32_t l = 0; l < mcuHeight; ++l) {
    const uint32_t y = my * mcuHeight + l;
    if (y >= f.height || (f.units && y >= f.outRows)) break;
    const uint8_t* rows[4] = {};
    for (int i = 0; i < f.count; ++i) {
      Component& c = f.comp[i];
      const uint8_t* row = c.strip.data() + size_t(l * c.v / f.vMax) * c.blocksAcross * 8;
      if (c.h != f.hMax) {
        WidenPlaneRow(row, c.h, f.hMax, c.wide.data(), f.width);
        row = c.wide.data();
      }
      rows[i] = row;
    }
    if (f.units) {
      ConvertPlaneRow(transform, rows, f.out + size_t(y) * f.outStride, f.outWidth);
      continue;
    }
    ConvertPlaneRow(transform, rows, bgr, f.width);
    if (PutImageRow(image, bgr, int16_t(f.height - 1 - y), f.width * 3) < 0) return STATUS_NO_MEMORY;
    ++f.rowsOut;
  }
  return 0;
}

// The whole frame's coefficients, MCU row by MCU row, through the inverse DCT
// into the image.
StatusCode EmitWholeFrame(Frame& f, PlaneTransform transform, ImageBuffer& image, uint8_t* bgr) {
  CoefficientBlock coefficients{}, samples{}, coefficients2{}, samples2{};
  const VectorLevel level = BestVectorLevel();  // two blocks at a time
  for (int i = 0; i < f.count; ++i) TakeTable(f, f.comp[i]);
  for (uint32_t my = 0; my < f.mcusDown; ++my) {
    for (int i = 0; i < f.count; ++i) {
      Component& c = f.comp[i];
      for (uint32_t y = 0; y < c.v; ++y) {
        const int16_t* row = c.coefficients.data() + size_t(my * c.v + y) * c.blocksAcross * 64;
        uint32_t bx = 0;
        for (; bx + 1 < c.blocksAcross; bx += 2) {
          const uint8_t reach = CopyBlockReach(row + size_t(bx) * 64, coefficients.c);
          const uint8_t reach2 = CopyBlockReach(row + size_t(bx + 1) * 64, coefficients2.c);
          InverseDctReachPair(level, coefficients, reach, samples, c.dequant, c.scale, coefficients2, reach2, samples2,
                              c.dequant, c.scale);
          PlaceBlock(c, samples, bx, y);
          PlaceBlock(c, samples2, bx + 1, y);
        }
        if (bx < c.blocksAcross) {
          const uint8_t reach = CopyBlockReach(row + size_t(bx) * 64, coefficients.c);
          InverseDctReach(coefficients, reach, samples, c.dequant, c.scale);
          PlaceBlock(c, samples, bx, y);
        }
      }
    }
    StatusCode rc = EmitMcuRow(f, transform, my, image, bgr);
    if (rc) return rc;
  }
  return 0;
}

// Reads on to the marker after the scan's data; the stream position of its
// FFh, or the end of the data.
size_t MarkerAfterScan(Frame& f, BitReader& r) {
  while (!r.markerMet && !r.stopped) {
    r.buffer = 0;
    r.bits = 0;
    if (FillBits(r) != 0) break;
  }
  if (!r.markerMet || !r.readPos) return f.data.size();
  return size_t(r.readPos - f.data.data()) - 1;
}

// At a restart point: the RSTn marker and fresh predictions. Anything else
// leaves the reader to zero bits.
StatusCode Restart(BitReader& r, DcPredictions& predictions) {
  while (!r.markerMet && !r.stopped) {
    r.buffer = 0;
    r.bits = 0;
    StatusCode rc = FillBits(r);
    if (rc) return rc;
  }
  if (!r.markerMet || r.readPos == r.dataEnd || (*r.readPos & 0xF8) != 0xD0) return 0;
  uint8_t code = 0;
  StatusCode rc = ReadMarkerCode(r, code);
  if (!rc) rc = ResyncAfterMarker(r);
  ResetDcPredictions(predictions);
  return rc;
}

}  // namespace

// A lookup built from a raw table, kept while the table stays the same.
struct CachedLookup {
  uint8_t raw[16 + 256] = {};
  uint16_t length = 0;  // 0: nothing built
  HuffmanLookup lookup;
};

struct PlaneUnits {
  std::unique_ptr<Frame> frame = std::make_unique<Frame>();
  CachedLookup dc[4], ac[4];
  std::vector<uint8_t> rows;  // the unit's pixels, top first
  ~PlaneUnits() {
    for (auto& t : dc) FreeHuffmanLookup(t.lookup);
    for (auto& t : ac) FreeHuffmanLookup(t.lookup);
  }
};

namespace {

// The run's lookup for a raw table: the one built before when its bytes
// match, else built again.
StatusCode CachedTable(CachedLookup& c, const uint8_t* raw, int lookahead, HuffmanLookup*& out) {
  uint32_t length = 16;
  for (int i = 0; i < 16; ++i) length += raw[i];
  if (c.length != length || std::memcmp(c.raw, raw, length) != 0) {
    FreeHuffmanLookup(c.lookup);
    c.length = 0;
    StatusCode rc = BuildHuffmanLookup(raw, raw + 16, lookahead, c.lookup);
    if (rc) return rc;
    std::memcpy(c.raw, raw, length);
    c.length = uint16_t(length);
  }
  out = &c.lookup;
  return 0;
}

struct ScanTables {
  HuffmanLookup dc[4], ac[4];
  ~ScanTables() {
    for (auto& t : dc) FreeHuffmanLookup(t);
    for (auto& t : ac) FreeHuffmanLookup(t);
  }
};

// A sequential scan: `members` are the frame components it codes, in order.
StatusCode DecodeSequentialScan(Frame& f, PlaneTransform transform, const int* members, int count,
                                const uint8_t* tableBytes, BitReader& r, ImageBuffer& image, uint8_t* bgr) {
  ScanTables tables;
  HuffmanLookup *dcTable[4] = {}, *acTable[4] = {};
  for (int k = 0; k < count; ++k) {
    const int dc = tableBytes[k] >> 4, ac = tableBytes[k] & 15;
    if (dc > 3 || !f.dcDefined[dc]) return STATUS_BAD_DC_TABLE;
    if (ac > 3 || !f.acDefined[ac]) return STATUS_BAD_AC_TABLE;
    StatusCode rc = 0;
    if (f.units) {
      rc = CachedTable(f.units->dc[dc], f.dcRaw[dc], kDcLookahead, dcTable[k]);
      if (!rc) rc = CachedTable(f.units->ac[ac], f.acRaw[ac], kAcLookahead, acTable[k]);
    } else {
      rc = BuildHuffmanLookup(f.dcRaw[dc], f.dcRaw[dc] + 16, kDcLookahead, tables.dc[k]);
      if (!rc) rc = BuildHuffmanLookup(f.acRaw[ac], f.acRaw[ac] + 16, kAcLookahead, tables.ac[k]);
      dcTable[k] = &tables.dc[k];
      acTable[k] = &tables.ac[k];
    }
    if (rc) return rc;
    if (!f.quantDefined[f.comp[members[k]].tq]) return STATUS_BAD_QUANT_TABLE;
    TakeTable(f, f.comp[members[k]]);
  }
  DcPredictions predictions;
  ResetDcPredictions(predictions);
  CoefficientBlock block{}, samples{};
  // A block waits for the next one, so that the inverse DCT takes two at once.
  CoefficientBlock held{}, heldSamples{};
  uint8_t heldReach = 0;
  Component* heldComponent = nullptr;
  uint32_t heldX = 0, heldRow = 0;
  const VectorLevel level = BestVectorLevel();
  auto flush = [&] {
    if (!heldComponent) return;
    InverseDctReach(held, heldReach, heldSamples, heldComponent->dequant, heldComponent->scale);
    PlaceBlock(*heldComponent, heldSamples, heldX, heldRow);
    heldComponent = nullptr;
  };
  uint32_t units = 0;
  // A decoded block to its place (or held for the next); `block` is left
  // cleared.
  auto take = [&](CoefficientBlock& block, uint8_t reach, Component& c, uint32_t bx, uint32_t by,
                  uint32_t rowInStrip) {
    if (f.whole) {
      // Kept for the frame's other scans; the block is left cleared.
      std::memcpy(c.coefficients.data() + (size_t(by) * c.blocksAcross + bx) * 64, block.c, sizeof block.c);
      std::memset(block.c, 0, sizeof block.c);
      return;
    }
    if (!heldComponent) {
      std::swap(held, block);  // `held` was left cleared
      heldReach = reach;
      heldComponent = &c;
      heldX = bx;
      heldRow = rowInStrip;
      return;
    }
    InverseDctReachPair(level, held, heldReach, heldSamples, heldComponent->dequant, heldComponent->scale, block,
                        reach, samples, c.dequant, c.scale);
    PlaceBlock(*heldComponent, heldSamples, heldX, heldRow);
    PlaceBlock(c, samples, bx, rowInStrip);
    heldComponent = nullptr;
  };
  auto one = [&](int k, Component& c, uint32_t bx, uint32_t by, uint32_t rowInStrip) -> StatusCode {
    uint8_t reach = 0;
    StatusCode rc = DecodeBlockReach(r, block, predictions.slot[k], *dcTable[k], *acTable[k],
                                     BufferedBytes(r) > 128, reach);
    if (rc) return rc;
    take(block, reach, c, bx, by, rowInStrip);
    return 0;
  };
  // Every MCU takes at least one bit: one that finds none left was cut off.
  // The rows above it are what the data reached; one scan of every
  // component goes on from zero bits, as the period engine does, and a scan
  // of a frame held whole stops there (its blocks stay mid-grey).
  bool ranOut = false;
  auto restartDue = [&](uint32_t rowsAbove) -> StatusCode {
    StatusCode rc = 0;
    if (f.restartInterval && units && units % f.restartInterval == 0) rc = Restart(r, predictions);
    ++units;
    if (!rc && !ranOut && r.stopped && BitsBeforeStop(r) == 0) {
      ranOut = true;
      NoteWholeRows(f, rowsAbove);
      if (f.whole) rc = kScanStops;
    }
    return rc;
  };
  // Every way out places the block still waiting.
  auto done = [&](StatusCode rc) {
    flush();
    return rc;
  };
  if (count == 1) {
    Component& c = f.comp[members[0]];
    for (uint32_t by = 0; by < c.codedDown; ++by) {
      for (uint32_t bx = 0; bx < c.codedAcross; ++bx) {
        StatusCode rc = restartDue(by * 8u * f.vMax / c.v);
        if (!rc) rc = one(0, c, bx, by, 0);
        if (rc) return done(rc == kScanStops ? 0 : rc);
      }
      // A frame of one component: a block row is an MCU row.
      flush();
      if (f.streaming) {
        StatusCode rc = EmitMcuRow(f, transform, by, image, bgr);
        if (rc) return rc;
      }
    }
    return done(0);
  }
  // An MCU's blocks in order: their component, place within the MCU and
  // targets, so that one call decodes them while the reader has data.
  CoefficientBlock mcu[kMaxBlocksPerMcu] = {};  // all zero between MCUs
  uint8_t reaches[kMaxBlocksPerMcu] = {};
  BlockTarget targets[kMaxBlocksPerMcu];
  uint8_t memberOf[kMaxBlocksPerMcu] = {}, dx[kMaxBlocksPerMcu] = {}, dy[kMaxBlocksPerMcu] = {};
  int blocks = 0;
  for (int k = 0; k < count; ++k) {
    const Component& c = f.comp[members[k]];
    for (uint32_t y = 0; y < c.v; ++y)
      for (uint32_t x = 0; x < c.h; ++x, ++blocks) {
        memberOf[blocks] = uint8_t(k);
        dx[blocks] = uint8_t(x);
        dy[blocks] = uint8_t(y);
        targets[blocks] = BlockTarget{&mcu[blocks], &reaches[blocks], dcTable[k], acTable[k], k};
      }
  }
  for (uint32_t my = 0; my < f.mcusDown; ++my) {
    for (uint32_t mx = 0; mx < f.mcusAcross; ++mx) {
      StatusCode rc = restartDue(my * 8u * f.vMax);
      if (rc) return done(rc == kScanStops ? 0 : rc);
      int decoded = 0;
      rc = DecodeBlocksReach(r, targets, blocks, predictions, decoded);
      for (int i = decoded; i < blocks && !rc; ++i) {
        const int k = memberOf[i];
        reaches[i] = 0;
        rc = DecodeBlockReach(r, mcu[i], predictions.slot[k], *dcTable[k], *acTable[k], BufferedBytes(r) > 128,
                              reaches[i]);
      }
      if (rc) return done(rc);
      for (int i = 0; i < blocks; ++i) {
        Component& c = f.comp[members[memberOf[i]]];
        take(mcu[i], reaches[i], c, mx * c.h + dx[i], my * c.v + dy[i], dy[i]);
      }
    }
    flush();
    if (f.streaming) {
      StatusCode rc = EmitMcuRow(f, transform, my, image, bgr);
      if (rc) return rc;
    }
  }
  return done(0);
}

// The host store of a frame's coefficients, as a progressive scan writes them.
struct HostBlocks {
  Frame* f;
  int16_t* At(int c, uint32_t bx, uint32_t by) const {
    Component& k = f->comp[c];
    return k.coefficients.data() + (size_t(by) * k.blocksAcross + bx) * 64;
  }
  uint64_t* SetOf(int, uint32_t, uint32_t) const { return nullptr; }
  StatusCode Failure() const { return 0; }
};

StatusCode DecodeProgressiveScan(Frame& f, const int* members, int count, const uint8_t* tableBytes, uint8_t ss,
                                 uint8_t se, uint8_t ahal, BitReader& r) {
  Scan scan;
  scan.count = count;
  scan.ss = ss;
  scan.se = se;
  scan.ah = ahal >> 4;
  scan.al = ahal & 15;
  const bool dcScan = ss == 0;
  if (dcScan ? se != 0 : (se < ss || se > 63 || count != 1)) return STATUS_BAD_FORMAT;
  if (scan.al > 13 || scan.ah > 13) return STATUS_BAD_FORMAT;
  StatusCode rc = 0;
  for (int k = 0; k < count && !rc; ++k) {
    ScanComponent& sc = scan.comp[k];
    sc.index = members[k];
    sc.dc = sc.ac = nullptr;
    const int dc = tableBytes[k] >> 4, ac = tableBytes[k] & 15;
    if (!f.quantDefined[f.comp[members[k]].tq]) rc = STATUS_BAD_QUANT_TABLE;
    else if (dcScan && scan.ah == 0) rc = dc > 3 ? STATUS_BAD_DC_TABLE : ScanTable(scan, f.dcRaw[dc], f.dcDefined[dc], true, sc.dc);
    else if (!dcScan) rc = ac > 3 ? STATUS_BAD_AC_TABLE : ScanTable(scan, f.acRaw[ac], f.acDefined[ac], false, sc.ac);
    if (!rc) TakeTable(f, f.comp[members[k]]);
  }
  if (!rc) {
    Geometry g;
    g.mcusAcross = f.mcusAcross;
    g.mcusDown = f.mcusDown;
    for (int i = 0; i < f.count; ++i) {
      g.h[i] = f.comp[i].h;
      g.v[i] = f.comp[i].v;
      g.codedAcross[i] = f.comp[i].codedAcross;
      g.codedDown[i] = f.comp[i].codedDown;
    }
    ScanDecoder<HostBlocks> decoder{HostBlocks{&f}, r, scan, f.restartInterval};
    rc = decoder.Run(g);
  }
  FreeScanTables(scan);
  return rc;
}

StatusCode ReadWholeStream(const std::string& path, int32_t start, std::vector<uint8_t>& data) {
  const int16_t file = platform::FileOpenRead(path);
  if (file <= 0) return STATUS_DECODER_CANNOT_OPEN;
  const int32_t end = platform::FileSeek(file, 0, 2);
  StatusCode rc = 0;
  if (end < start || platform::FileSeek(file, start, 0) != start) {
    rc = STATUS_SHORT_READ;
  } else {
    try {
      data.resize(size_t(end - start));
    } catch (const std::bad_alloc&) {
      rc = STATUS_NO_MEMORY;
    }
    if (!rc && platform::FileRead(file, data.data(), uint32_t(data.size())) != data.size()) rc = STATUS_SHORT_READ;
  }
  platform::FileClose(file);
  return rc;
}

StatusCode DecodeFrame(Frame& f, ImageBuffer& image) {
  const std::vector<uint8_t>& d = f.data;
  if (d.size() < 4 || d[0] != 0xFF || d[1] != MARKER_SOI) return STATUS_BAD_FORMAT;
  size_t at = 2;
  PlaneTransform transform = PLANES_YCBCR;
  bool started = false;  // the image and the planes exist
  std::vector<uint8_t> bgr;
  MemoryInput input;
  BitReader r;
  int scans = 0;
  uint32_t coded = 0;  // components a scan has coded
  for (;;) {
    if (at + 2 > d.size()) break;  // the data ends: the scans so far stand
    if (d[at] != 0xFF) {
      if (!scans) return STATUS_BAD_FORMAT;
      break;  // no marker where one belongs after the data: likewise
    }
    const uint8_t m = d[at + 1];
    if (m == 0xFF) {
      ++at;
      continue;
    }
    if (m == MARKER_EOI) break;
    if (m == MARKER_SOI || (m >= 0xD0 && m <= 0xD7)) {
      at += 2;
      continue;
    }
    if (at + 4 > d.size()) break;
    const uint16_t length = Be16(&d[at + 2]);
    if (length < 2 || at + 2 + length > d.size()) {
      if (!scans) return STATUS_BAD_FORMAT;
      break;
    }
    const uint8_t* p = &d[at + 4];
    const uint16_t body = uint16_t(length - 2);
    at += 2 + length;
    StatusCode rc = 0;
    if (IsFrame(m)) {
      if (m != MARKER_SOF0 && m != MARKER_SOF1 && m != MARKER_SOF2) return STATUS_UNSUPPORTED_PROCESS;
      rc = ParseFrameHeader(f, m, p, body);
    } else if (m == MARKER_DAC || m == MARKER_DHP || m == MARKER_EXP) {
      rc = STATUS_UNSUPPORTED_PROCESS;
    } else if (m == MARKER_DQT) {
      rc = ParseQuant(f, p, body);
    } else if (m == MARKER_DHT) {
      rc = ParseHuffman(f, p, body);
    } else if (m == MARKER_DRI) {
      if (body < 2) return STATUS_BAD_FORMAT;
      f.restartInterval = Be16(p);
    } else if (m == MARKER_APP14 && body >= 12 && std::memcmp(p, "Adobe", 5) == 0) {
      f.adobeTransform = p[11];
    } else if (m == MARKER_APP0 && body >= 5 && std::memcmp(p, "JFIF", 5) == 0) {
      f.jfif = 1;
    } else if (m == MARKER_SOS) {
      if (!f.marker) return STATUS_BAD_FORMAT;
      if (body < 1) return STATUS_BAD_FORMAT;
      const int count = p[0];
      if (count < 1 || count > f.count || body < 4 + 2 * count) return STATUS_BAD_FORMAT;
      int members[4];
      uint8_t tableBytes[4];
      int blocks = 0;
      for (int k = 0; k < count; ++k) {
        members[k] = -1;
        for (int i = 0; i < f.count; ++i)
          if (f.comp[i].id == p[1 + 2 * k]) members[k] = i;
        for (int j = 0; j < k; ++j)
          if (members[j] == members[k]) members[k] = -1;
        if (members[k] < 0) return STATUS_BAD_FORMAT;
        tableBytes[k] = p[2 + 2 * k];
        blocks += f.comp[members[k]].h * f.comp[members[k]].v;
      }
      if (count > 1 && blocks > kMaxBlocksPerMcu) return STATUS_BAD_SAMPLING;
      const uint8_t* tail = p + 1 + 2 * count;
      const bool progressive = f.marker == MARKER_SOF2;
      if (!progressive && (tail[0] != 0 || tail[1] != 63 || tail[2] != 0)) return STATUS_BAD_FORMAT;
      if (!started) {
        FrameSurvey s;
        s.components = uint8_t(f.count);
        s.adobeTransform = f.adobeTransform;
        s.jfif = f.jfif;
        for (int i = 0; i < f.count; ++i) s.id[i] = f.comp[i].id;
        transform = f.forcedTransform >= 0 ? PlaneTransform(f.forcedTransform) : TransformOf(s);
        // Inks coded as Y Cb Cr K are no stored inks.
        if (f.inksAsStored && (f.count != 4 || f.adobeTransform == 2)) return STATUS_BAD_COLOUR_MODE;
        // The Adobe form the conversion takes (255 is no ink), as the blocks are placed.
        for (int i = 0; i < f.count; ++i) f.comp[i].flip = f.inksAsStored ? 0xFF : 0;
        if (transform == PLANES_GREY && f.count != 1) return STATUS_BAD_COLOUR_MODE;
        if (transform != PLANES_GREY && f.count != (transform >= PLANES_CMYK ? 4 : 3)) return STATUS_BAD_COLOUR_MODE;
        f.streaming = !progressive && count == f.count;
        f.whole = !f.streaming;
        // The planes first: a frame too large for them asks for no image.
        if ((rc = AllocatePlanes(f)) != 0) return rc;
        if (f.units) {
          // Every row kept is written before the unit is done.
          f.outRows = std::min(f.outRows, f.height);
          if (f.out) {
            f.outWidth = std::min(f.outWidth, f.width);
          } else {
            const uint64_t bytes = uint64_t(f.width) * 3 * f.outRows;
            if (bytes > kMaxHostBytes) return STATUS_NO_MEMORY;
            try {
              f.units->rows.resize(size_t(bytes));
            } catch (const std::bad_alloc&) {
              return STATUS_NO_MEMORY;
            }
            f.out = f.units->rows.data();
            f.outStride = size_t(f.width) * 3;
            f.outWidth = f.width;
          }
        } else {
          InitImageBuffer(image, int16_t(f.width), int16_t(f.height), 24);
          rc = AllocImageStorage(image, MEM_NOT_CONVENTIONAL);
          if (rc != STATUS_OK) return rc;
          rc = 0;
          image.blueFirst = 1;
        }
        started = true;
        try {
          bgr.assign(size_t(f.width) * 3, 0);
        } catch (const std::bad_alloc&) {
          return STATUS_NO_MEMORY;
        }
      } else if (f.streaming) {
        break;  // one scan held every component: nothing may follow
      }
      input = MemoryInput{d.data() + at, d.data() + d.size()};
      r = BitReader{};
      r.fetcher = UnitFetcher{&FetchMemory, &input};
      rc = RefillInput(r);
      if (!rc) rc = ResyncAfterMarker(r);
      if (rc == STATUS_DATA_ENDED && scans > 0) {
        // A scan without data ends the picture there.
        if (progressive) f.reach.endScan = uint16_t(scans + 1);
        break;
      }
      if (!rc) {
        rc = progressive ? DecodeProgressiveScan(f, members, count, tableBytes, tail[0], tail[1], tail[2], r)
                         : DecodeSequentialScan(f, transform, members, count, tableBytes, r, image, bgr.data());
      }
      if (rc) return rc;
      ++scans;
      for (int k = 0; k < count; ++k) coded |= 1u << members[k];
      // More scans than that are no picture; after data that ran out, none
      // follows (a progressive frame's data ends in this scan).
      if (progressive && r.stopped && !r.markerMet) f.reach.endScan = uint16_t(scans);
      if (f.streaming || scans >= kMaxScans || (r.stopped && !r.markerMet)) break;
      at = MarkerAfterScan(f, r);
      continue;
    }
    if (rc) return rc;
  }
  if (!started) return f.marker ? STATUS_DATA_ENDED : STATUS_BAD_FORMAT;
  // A sequential frame reaches no whole row unless every component had its
  // scan; a progressive one shows what its scans gave.
  if (f.marker != MARKER_SOF2 && coded != (1u << f.count) - 1) NoteWholeRows(f, 0);
  if (f.whole) return EmitWholeFrame(f, transform, image, bgr.data());
  return 0;
}

}  // namespace

StatusCode DecodePlaneStream(const uint8_t* stream, size_t size, int transform, ImageBuffer& image, DataReach& reach) {
  auto f = std::make_unique<Frame>();
  StatusCode rc = 0;
  if (transform == kPlanesInksAsStored) {
    f->inksAsStored = true;
    transform = PLANES_CMYK;
  }
  if (transform > PLANES_YCCK) return STATUS_BAD_COLOUR_MODE;
  try {
    f->data.assign(stream, stream + size);
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
  f->forcedTransform = transform;
  rc = DecodeFrame(*f, image);
  reach = f->reach;
  if (rc) {
    FreeImageStorage(image);
    return rc;
  }
  return STATUS_OK;
}

PlaneUnits* NewPlaneUnits() { return new (std::nothrow) PlaneUnits(); }

void FreePlaneUnits(PlaneUnits* units) { delete units; }

StatusCode DecodePlaneUnit(PlaneUnits& units, const uint8_t* tables, uint32_t tablesLength, const uint8_t* data,
                           uint32_t length, int transform, uint32_t rows, PlaneUnitRows& out, DataReach& reach,
                           uint8_t* into, uint32_t intoStride, uint32_t intoWidth) {
  out = PlaneUnitRows{};
  reach = DataReach{};
  if (!units.frame) return STATUS_NO_MEMORY;
  Frame& f = *units.frame;
  {
    // A fresh frame that keeps the buffers of the one before.
    std::vector<uint8_t> data0 = std::move(f.data);
    std::vector<int16_t> coefficients[4];
    std::vector<uint8_t> strip[4], wide[4];
    for (int i = 0; i < 4; ++i) {
      coefficients[i] = std::move(f.comp[i].coefficients);
      strip[i] = std::move(f.comp[i].strip);
      wide[i] = std::move(f.comp[i].wide);
    }
    f = Frame{};
    f.data = std::move(data0);
    for (int i = 0; i < 4; ++i) {
      f.comp[i].coefficients = std::move(coefficients[i]);
      f.comp[i].strip = std::move(strip[i]);
      f.comp[i].wide = std::move(wide[i]);
    }
  }
  if (transform == kPlanesInksAsStored) {
    f.inksAsStored = true;
    transform = PLANES_CMYK;
  }
  if (transform > PLANES_YCCK) return STATUS_BAD_COLOUR_MODE;
  try {
    f.data.assign(tables, tables + tablesLength);
    f.data.insert(f.data.end(), data, data + length);
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
  f.forcedTransform = transform;
  f.units = &units;
  f.outRows = rows;
  if (into) {
    f.out = into;
    f.outStride = intoStride;
    f.outWidth = intoWidth;
  }
  ImageBuffer unused{};
  StatusCode rc = DecodeFrame(f, unused);
  reach = f.reach;
  if (rc) return rc;
  out.pixels = f.out;
  out.width = f.width;
  out.height = f.height;
  out.stride = uint32_t(f.outStride);
  return STATUS_OK;
}

StatusCode DecodePlaneFrame(const std::string& path, int32_t start, ImageBuffer& image, DataReach& reach) {
  auto f = std::make_unique<Frame>();
  StatusCode rc = ReadWholeStream(path, start, f->data);
  if (!rc) rc = DecodeFrame(*f, image);
  reach = f->reach;
  if (rc) {
    FreeImageStorage(image);
    return rc;
  }
  return STATUS_OK;
}

}  // namespace jpeg
