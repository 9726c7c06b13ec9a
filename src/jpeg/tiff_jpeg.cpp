#include "jpeg/tiff_jpeg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image/image_buffer.h"
#include "jpeg/plane_frame.h"
#include "jpeg/progressive.h"
#include "jpeg/setup.h"
#include "jpeg/walk.h"
#include "platform/memory.h"

namespace jpeg {
namespace {

// One stream in memory: the tables without their EOI, then the unit without
// its SOI.
struct MemoryStream {
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  uint32_t position = 0;
};

StatusCode MemoryReadProc(void* context, const uint8_t** fill, int32_t position, uint16_t* count, uint16_t* endFlag) {
  auto& m = *static_cast<MemoryStream*>(context);
  *endFlag = 0;
  if (position != -1) {
    if (position < 0 || uint32_t(position) > m.length) return STATUS_SHORT_READ;
    m.position = uint32_t(position);
  }
  const uint32_t n = std::min<uint32_t>({*count, m.length - m.position, kInputBufferLimit});
  *fill = m.bytes + m.position;
  m.position += n;
  *count = uint16_t(n);
  return 0;
}

bool StartsWith(const uint8_t* p, uint32_t n, uint8_t a, uint8_t b) { return n >= 2 && p[0] == a && p[1] == b; }

// A unit coded in RGB or CMYK, through whole planes into a 24-bit picture
// (blue first, its line y in buffer row height - 1 - y), then row by row to
// `sink`.
StatusCode DecodePlaneUnit(const uint8_t* stream, uint32_t length, int transform, TiffJpegRowSink sink,
                           void* sinkContext, uint32_t width, uint32_t height) {
  ImageBuffer image{};
  DataReach reach{};
  StatusCode rc = DecodePlaneStream(stream, length, transform, image, reach);
  if (rc != STATUS_OK) return rc;
  if (uint32_t(image.width) < width || uint32_t(image.height) < height) rc = STATUS_BAD_FORMAT;
  // Rows the data never reached are no picture.
  else if (reach.wholeRows >= 0 && uint32_t(reach.wholeRows) < height) rc = STATUS_DATA_ENDED;
  uint8_t* line = rc == STATUS_OK ? static_cast<uint8_t*>(platform::FarAlloc(width * 3 + 16)) : nullptr;
  if (rc == STATUS_OK && !line) rc = STATUS_NO_MEMORY;
  for (uint32_t y = 0; rc == STATUS_OK && y < height; ++y) {
    const int16_t row = int16_t(image.height - 1 - int32_t(y));
    if (GetImageRow(image, line, row, width * 3) != int32_t(width * 3)) rc = STATUS_SHORT_READ;
    else if (!sink(sinkContext, y, line)) rc = STATUS_FAILED;
  }
  if (line) platform::FarFree(line);
  FreeImageStorage(image);
  return rc;
}

}  // namespace

StatusCode DecodeTiffJpegUnit(void* state, const uint8_t* tables, uint32_t tablesLength, const uint8_t* data,
                              uint32_t length, TiffJpegRowSink sink, void* sinkContext, uint32_t width,
                              uint32_t height, uint16_t components, char* reason, uint32_t reasonSize,
                              TiffJpegCoding coding) {
  if (!state) return STATUS_BAD_FORMAT;
  CompressedState& s = *static_cast<CompressedState*>(state);
  DecoderState& st = s.decoder;
  // The picture is done: the derived tables its units shared go.
  if (!data) {
    ReleaseDecoderTables(st);
    return STATUS_OK;
  }
  // No compressed view is running: its band rows are ours, in memory.
  s.directScreen = 0;
  // The tables' EOI and the unit's SOI go, so that one stream remains.
  if (tables && tablesLength >= 4 && StartsWith(tables, tablesLength, 0xFF, 0xD8)) {
    if (tables[tablesLength - 2] == 0xFF && tables[tablesLength - 1] == 0xD9) tablesLength -= 2;
  } else {
    tables = nullptr;
    tablesLength = 0;
  }
  if (tables && StartsWith(data, length, 0xFF, 0xD8)) data += 2, length -= 2;
  if (length > 2 && data[length - 2] == 0xFF && data[length - 1] == 0xD9) length -= 2;
  const uint64_t total = uint64_t(tablesLength) + length;
  if (total > 0x7FFFFFF0u) return STATUS_NO_MEMORY;
  auto* merged = static_cast<uint8_t*>(platform::FarAlloc(uint32_t(total) + 2));
  if (!merged) return STATUS_NO_MEMORY;
  if (tablesLength) std::memcpy(merged, tables, tablesLength);
  std::memcpy(merged + tablesLength, data, length);
  if (coding != TiffJpegCoding::Marked && components == 3) {
    const int transform = coding == TiffJpegCoding::Rgb ? int(PLANES_RGB) : kPlanesInksAsStored;
    const StatusCode rc = DecodePlaneUnit(merged, uint32_t(total), transform, sink, sinkContext, width, height);
    platform::FarFree(merged);
    if (rc != STATUS_OK && reason && reasonSize) {
      if (rc == STATUS_BAD_COLOUR_MODE && coding == TiffJpegCoding::Cmyk)
        std::snprintf(reason, reasonSize, "TIFF: JPEG-compressed CMYK not coded as four inks is not read");
      else
        std::snprintf(reason, reasonSize, "TIFF: its JPEG data ends with code %d", int(rc));
    }
    return rc;
  }
  MemoryStream stream{merged, uint32_t(total), 0};

  DecoderParams params = kDecoderParamsTemplate;
  params.streamReadProc = ReadProc{&MemoryReadProc, &stream};
  params.segmentProc = SegmentProc{};
  // A band as tall as the unit where memory allows; the planner narrows it.
  const uint32_t free = platform::FarCoreLeft();
  const uint32_t reserve = kDecoderTableBytes + 0x4000;
  params.memoryBudget = free > reserve ? std::min<uint32_t>(free - reserve, 0x00400000) : 0;
  SetLayout(params, 3);

  StatusCode result = SetUpDecoder(st, params);
  BandRect visible;
  if (result == 0) result = AllocateBandRows(s, params.bandWidth, params.bandHeight, st.bytesPerPixel);
  if (result == 0 && params.bandWidth != params.width) result = STATUS_NO_MEMORY;
  if (result == 0) result = DecodeNextBand(st, s.bandRows.table, visible);
  // Decoded rows, top first; columns and rows past those asked for are dropped.
  uint32_t y = 0;
  const uint32_t columns = width;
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
        for (uint32_t x = 0; x < columns; ++x) grey[x] = in[3 * x];
      if (!sink(sinkContext, y, components == 1 ? grey : in)) {
        result = STATUS_FAILED;
        break;
      }
    }
    if (result == 0) result = DecodeNextBand(st, s.bandRows.table, visible);
  }
  if (st.decoderPhase != PHASE_IDLE) EndDecoder(st);
  // The derived Huffman and quantisation tables stay for the next unit: the
  // set-up keeps those whose raw table is unchanged and rebuilds the rest.
  ReleaseProgressive(st);
  ReleaseTileTables(st);
  FreeBandRows(s);
  if (grey) platform::FarFree(grey);
  platform::FarFree(merged);
  if (result == 0 && y < height) result = STATUS_DATA_ENDED;
  if (result != 0 && reason && reasonSize) std::snprintf(reason, reasonSize, "TIFF: its JPEG data ends with code %d", int(result));
  return result == 0 ? STATUS_OK : result;
}

}  // namespace jpeg
