#include "jpeg/tiff_jpeg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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

}  // namespace

StatusCode DecodeTiffJpegUnit(void* state, const uint8_t* tables, uint32_t tablesLength, const uint8_t* data,
                              uint32_t length, uint8_t* pixels, uint32_t width, uint32_t height, uint16_t components,
                              uint32_t stride, char* reason, uint32_t reasonSize) {
  if (!state || !data) return STATUS_BAD_FORMAT;
  CompressedState& s = *static_cast<CompressedState*>(state);
  DecoderState& st = s.decoder;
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
  while (result == 0 && !visible.empty()) {
    for (uint32_t r = visible.top; r <= visible.bottom && y < height; ++r, ++y) {
      if (r >= s.bandRows.rows) {
        result = STATUS_BAND_ROW_MISSING;
        break;
      }
      const platform::FarAddress a = s.bandRows.table[r];
      const uint8_t* in = platform::FarPointer(a.seg, a.off) + size_t(visible.left) * 3;
      uint8_t* out = pixels + size_t(y) * stride;
      if (components == 1) {
        for (uint32_t x = 0; x < columns; ++x) out[x] = in[3 * x];
      } else {
        std::memcpy(out, in, size_t(columns) * 3);
      }
    }
    if (result == 0) result = DecodeNextBand(st, s.bandRows.table, visible);
  }
  if (st.decoderPhase != PHASE_IDLE) EndDecoder(st);
  ReleaseDecoderTables(st);
  FreeBandRows(s);
  platform::FarFree(merged);
  if (result == 0 && y < height) result = STATUS_DATA_ENDED;
  if (result != 0 && reason && reasonSize) std::snprintf(reason, reasonSize, "TIFF: its JPEG data ends with code %d", int(result));
  return result == 0 ? STATUS_OK : result;
}

}  // namespace jpeg
