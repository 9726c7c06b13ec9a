#include "readers/pcx.h"

#include <algorithm>
#include <cstring>

#include "identify/identify.h"
#include "image/image_buffer.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace {

uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

bool Refill(RunDecoder& d, int16_t file) {
  d.fill = uint16_t(platform::FileRead(file, d.buffer, d.size));
  d.position = 0;
  return d.fill != 0;
}

// The file-backed reads: they decode with a run state of their own, kept
// here between calls with where decoding stands.
struct SourceData {
  uint32_t pixelOffset;
  uint32_t filePosition;  // where decoding stands
  uint32_t produced;      // decoded bytes so far
  uint16_t bytesPerRow;
  RunDecoder run;         // its buffer is lent for one read call
};

int16_t PcxSourceOpen(int16_t, void* data) {
  auto* source = static_cast<SourceData*>(data);
  source->run = RunDecoder{};
  source->filePosition = source->pixelOffset;
  source->produced = 0;
  return 1;
}

int32_t PcxSourceRead(int16_t handle, uint32_t offset, uint8_t* destination, uint32_t count, void* data) {
  auto* source = static_cast<SourceData*>(data);
  if (offset < source->produced) PcxSourceOpen(handle, data);
  RunDecoder& run = source->run;
  run.size = std::max<uint16_t>(source->bytesPerRow, 1);
  run.buffer = static_cast<uint8_t*>(platform::FarAlloc(run.size));
  if (!run.buffer) return 0;
  run.fill = run.position = 0;
  if (platform::FileSeek(handle, int32_t(source->filePosition), 0) != int32_t(source->filePosition)) {
    platform::FarFree(run.buffer);
    run.buffer = nullptr;
    return 0;
  }
  // Decoded bytes before the requested offset are passed over in pieces.
  uint8_t skip[256];
  while (source->produced < offset) {
    uint16_t n = uint16_t(std::min<uint32_t>(offset - source->produced, sizeof skip));
    uint16_t got = DecodeRunRow(run, skip, handle, n);
    source->produced += got;
    if (got < n) break;
  }
  uint32_t delivered = 0;
  if (source->produced == offset) {
    while (delivered < count) {
      uint16_t n = uint16_t(std::min<uint32_t>(count - delivered, 32768));
      uint16_t got = DecodeRunRow(run, destination + delivered, handle, n);
      delivered += got;
      if (got < n) break;
    }
    source->produced += delivered;
  }
  // The bytes read ahead but not used are read again next time.
  source->filePosition = uint32_t(platform::FileSeek(handle, 0, 1)) - uint32_t(run.fill - run.position);
  platform::FarFree(run.buffer);
  run.buffer = nullptr;
  run.fill = run.position = run.size = 0;
  return int32_t(delivered);
}

int16_t PcxSourceClose(int16_t handle, void*) {
  platform::FileClose(handle);
  return 1;
}

// A block from the platform heap, released on every path out.
struct HeapBlock {
  uint8_t* p = nullptr;
  ~HeapBlock() { platform::FarFree(p); }
};

// The 8 bits of a plane byte spread over 8 pixel fields of 4 bits (nibbles)
// or 2 bits (pairs), first pixel in the top field.
struct Spread {
  uint32_t nibbles[256];
  uint16_t pairs[256];
  constexpr Spread() : nibbles(), pairs() {
    for (unsigned v = 0; v < 256; ++v) {
      uint32_t n = 0;
      uint16_t p = 0;
      for (unsigned bit = 0; bit < 8; ++bit) {
        unsigned set = (v >> (7 - bit)) & 1;
        n |= uint32_t(set) << (28 - 4 * bit);
        p = uint16_t(p | (set << (14 - 2 * bit)));
      }
      nibbles[v] = n;
      pairs[v] = p;
    }
  }
};
constexpr Spread kSpread;

}  // namespace

int16_t OpenRunDecoder(RunDecoder& decoder) {
  decoder = RunDecoder{};
  for (uint16_t size = kRunInputBytes; size > 0; size /= 2) {
    decoder.buffer = static_cast<uint8_t*>(platform::FarAlloc(size));
    if (decoder.buffer) {
      decoder.size = size;
      return 1;
    }
  }
  return 0;
}

void CloseRunDecoder(RunDecoder& decoder) {
  platform::FarFree(decoder.buffer);
  decoder = RunDecoder{};
}

int16_t NextRunInputByte(RunDecoder& d, int16_t file) {
  if (d.position >= d.fill && !Refill(d, file)) return -1;
  return d.buffer[d.position++];
}

uint16_t DecodeRunRow(RunDecoder& d, uint8_t* destination, int16_t file, uint16_t n) {
  std::memset(destination, 0, n);
  uint16_t i = 0;
  if (d.runCount) {
    uint16_t k = std::min<uint16_t>(d.runCount, n);
    std::memset(destination, d.runValue, k);
    i = k;
    d.runCount = uint8_t(d.runCount - k);
  }
  while (i < n) {
    if (d.position >= d.fill && !Refill(d, file)) return i;
    // Literal bytes straight from the buffer while they last.
    const uint8_t* in = d.buffer + d.position;
    const uint16_t avail = uint16_t(d.fill - d.position);
    uint16_t used = 0;
    while (used < avail && i < n && in[used] < 0xC0) destination[i++] = in[used++];
    d.position = uint16_t(d.position + used);
    if (i >= n || d.position >= d.fill) continue;
    const uint8_t count = uint8_t(d.buffer[d.position++] & 0x3F);
    if (d.position >= d.fill && !Refill(d, file)) return i;
    const uint8_t value = d.buffer[d.position++];
    uint16_t k = std::min<uint16_t>(count, uint16_t(n - i));
    std::memset(destination + i, value, k);
    i = uint16_t(i + k);
    d.runValue = value;
    d.runCount = uint8_t(count - k);
  }
  return i;
}

PcxLayout PcxPixelLayout(uint8_t b, uint8_t q) {
  const uint16_t colours = (b * q) >= 16 ? 0 : uint16_t(1u << (b * q));
  if (q == 1 && (b == 1 || b == 2 || b == 4 || b == 8)) return {b, colours};
  // Planes of one bit: 2 planes give 2-bit pixels, 3 and 4 planes 4-bit ones.
  if (b == 1 && q >= 2 && q <= 4) return {int16_t(q == 2 ? 2 : 4), colours};
  // Red, green and blue planes of 8 bits.
  if (b == 8 && q == 3) return {24, 0};
  return {0, colours};
}

void CombineBitPlanes(const uint8_t* planes, uint8_t q, uint16_t L, uint8_t* out, uint16_t outBytes) {
  std::memset(out, 0, outBytes);
  if (q == 2) {
    for (uint16_t j = 0, o = 0; j < L && o < outBytes; ++j) {
      uint16_t v = uint16_t(kSpread.pairs[planes[j]] | (kSpread.pairs[planes[L + j]] << 1));
      out[o++] = uint8_t(v >> 8);
      if (o < outBytes) out[o++] = uint8_t(v);
    }
    return;
  }
  for (uint16_t j = 0, o = 0; j < L && o < outBytes; ++j) {
    uint32_t v = 0;
    for (uint8_t p = 0; p < q; ++p) v |= kSpread.nibbles[planes[p * L + j]] << p;
    for (int s = 24; s >= 0 && o < outBytes; s -= 8) out[o++] = uint8_t(v >> s);
  }
}

StatusCode ReadPcx(ReaderContext& context, ReaderVariant variant, const char* path, ImageBuffer& image,
                   uint16_t targets, uint16_t request, int16_t x, int16_t y) {
  ReaderFrame frame(context, variant, image, targets, request, x, y, FORMAT_PCX, RowLayout::Pcx);
  StatusCode s = frame.Open(path);
  if (s != STATUS_OK) return s;
  const int16_t file = frame.file();

  uint8_t header[128];
  if (platform::FileRead(file, header, 128) != 128 || header[0] != 10) return frame.FailEarly(STATUS_BAD_FORMAT);
  const uint8_t b = header[3], q = header[65];
  const uint16_t L = Word(header + 66);
  const int32_t width = int32_t(Word(header + 8)) - int32_t(Word(header + 4)) + 1;
  const int32_t height = int32_t(Word(header + 10)) - int32_t(Word(header + 6)) + 1;
  const PcxLayout layout = PcxPixelLayout(b, q);
  // Layouts without a decoding here, windows that are empty or too large for
  // the record, and rows of no bytes are refused.
  if (layout.bitsPerPixel == 0 || L == 0 || width < 1 || height < 1 || width > 32767 || height > frame.MostRows())
    return frame.FailEarly(STATUS_BAD_FORMAT);

  if ((s = frame.PrepareRecord(int16_t(width), height, layout.bitsPerPixel)) != STATUS_OK) return s;
  image.rowOrder = 2;
  image.blueFirst = 0;
  if ((s = frame.AllocateStorage()) != STATUS_OK) return s;

  if (layout.colours == 256) {
    const int32_t end = platform::FileSeek(file, 0, 2);
    if (end < 769 || platform::FileSeek(file, end - 769, 0) != end - 769) return frame.Fail(STATUS_SEEK_FAILED);
    uint8_t marker = 0;
    if (platform::FileRead(file, &marker, 1) != 1 || marker != 12 ||
        platform::FileRead(file, image.palette, 768) != 768)
      return frame.Fail(STATUS_SHORT_READ);
    if (platform::FileSeek(file, 128, 0) != 128) return frame.Fail(STATUS_SEEK_FAILED);
  } else {
    const uint16_t fromHeader = std::min<uint16_t>(layout.colours, 16);
    std::memset(image.palette, 0, sizeof image.palette);
    std::memcpy(image.palette, header + 16, size_t(fromHeader) * 3);
    // Two equal entries would show nothing: the second becomes the complement.
    if (layout.colours == 2 && std::memcmp(header + 16, header + 19, 3) == 0)
      for (int c = 0; c < 3; ++c) image.palette[3 + c] = uint8_t(~header[16 + c]);
  }
  image.colorCount = int16_t(layout.colours);

  if ((s = frame.PrepareScreen()) != STATUS_OK) return s;

  if (frame.FileBacked()) {
    // Stored rows are decoded plane rows as they stand: only one plane fits.
    auto* data = q == 1 ? static_cast<SourceData*>(platform::FarAlloc(sizeof(SourceData))) : nullptr;
    if (!data) {
      // Nothing holds the file yet: the release must not close it.
      image.storageHandle = 0;
      image.procData = nullptr;
      image.closeProc = nullptr;
      FreeImageStorage(image);
      return frame.FailEarly(q == 1 ? STATUS_NO_MEMORY : STATUS_NOT_IN_SOURCE);
    }
    *data = SourceData{};
    data->pixelOffset = uint32_t(platform::FileSeek(file, 0, 1));
    data->bytesPerRow = uint16_t(image.bytesPerRow);
    PcxSourceOpen(file, data);
    image.procData = data;
    image.openProc = PcxSourceOpen;
    image.readProc = PcxSourceRead;
    image.closeProc = PcxSourceClose;
    image.sourceStride = int16_t(std::min<uint16_t>(L, 32767));
    return frame.KeepFileOpen();
  }

  const uint16_t rowBytes = uint16_t(image.bytesPerRow);
  const uint32_t lineBytes = q > 1 ? uint32_t(q) * rowBytes + 20 : std::max<uint32_t>((uint32_t(L) + 5) * 4, rowBytes);
  if ((s = frame.PrepareRows(lineBytes)) != STATUS_OK) return s;
  // Planes are decoded apart and then combined; one plane longer than the
  // stored row is decoded apart and cut.
  HeapBlock planes;
  if (q > 1 || L > rowBytes) {
    planes.p = static_cast<uint8_t*>(platform::FarAlloc(uint32_t(q) * L));
    if (!planes.p) return frame.Fail(STATUS_NO_MEMORY);
  }
  RunDecoder& run = frame.state().pcxRun;
  if (!OpenRunDecoder(run)) return frame.Fail(STATUS_FAILED);

  s = STATUS_OK;
  for (int32_t i = 0; i < height; ++i) {
    uint8_t* row = frame.RowDestination(i);
    if (!row) {
      s = STATUS_FAILED;
      break;
    }
    if (q == 1) {
      if (planes.p) {
        if (DecodeRunRow(run, planes.p, file, L) < L) frame.NoteDataEnded(i);
        std::memcpy(row, planes.p, rowBytes);
      } else {
        if (DecodeRunRow(run, row, file, L) < L) frame.NoteDataEnded(i);
        if (L < rowBytes) std::memset(row + L, 0, rowBytes - L);
      }
    } else {
      for (uint8_t p = 0; p < q; ++p)
        if (DecodeRunRow(run, planes.p + uint32_t(p) * L, file, L) < L) frame.NoteDataEnded(i);
      if (layout.bitsPerPixel == 24) {
        std::memset(row, 0, rowBytes);
        const uint16_t n = uint16_t(std::min<int32_t>(width, L));
        const uint8_t *r = planes.p, *g = planes.p + L, *bl = planes.p + 2 * L;
        for (uint16_t px = 0; px < n; ++px) {
          row[3 * px] = r[px];
          row[3 * px + 1] = g[px];
          row[3 * px + 2] = bl[px];
        }
      } else {
        CombineBitPlanes(planes.p, q, L, row, rowBytes);
      }
    }
    if (StatusCode delivered = frame.DeliverRow(i, row); delivered != STATUS_OK) {
      s = delivered;
      break;
    }
  }
  CloseRunDecoder(run);
  return s == STATUS_OK ? frame.Finish() : frame.Fail(s);
}
