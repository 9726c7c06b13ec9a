#include "readers/bmp.h"

#include <algorithm>
#include <cstring>

#include "identify/identify.h"
#include "image/image_buffer.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "readers/pcx.h"

namespace {

uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Long(const uint8_t* p) { return uint32_t(p[0] | (p[1] << 8) | (p[2] << 16)) | (uint32_t(p[3]) << 24); }

constexpr uint32_t kRle8 = 1, kRle4 = 2, kBitFields = 3;

// The file-backed storage's view of the pixels.
struct BmpSourceData {
  int16_t compression;
  uint32_t pixelOffset;
};

int16_t BmpSourceOpen(int16_t, void*) { return 1; }

int32_t BmpSourceRead(int16_t handle, uint32_t offset, uint8_t* destination, uint32_t count, void* data) {
  auto* source = static_cast<BmpSourceData*>(data);
  if (source->compression != 0) return 0;
  int32_t target = int32_t(source->pixelOffset + offset);
  if (platform::FileSeek(handle, target, 0) != target) return 0;
  return int32_t(platform::FileRead(handle, destination, count));
}

int16_t BmpSourceClose(int16_t handle, void*) {
  platform::FileClose(handle);
  return 1;
}

struct HeapBlock {
  uint8_t* p = nullptr;
  ~HeapBlock() { platform::FarFree(p); }
};

// One colour channel of a bit-field pixel, widened to 8 bits.
struct Channel {
  uint8_t shift = 0, bits = 0;
  static Channel FromMask(uint32_t mask) {
    Channel c;
    if (!mask) return c;
    while (!(mask & 1)) {
      mask >>= 1;
      ++c.shift;
    }
    while (mask & 1) {
      mask >>= 1;
      ++c.bits;
    }
    return c;
  }
  uint8_t Of(uint32_t pixel) const {
    if (!bits) return 0;
    // A mask of all 32 bits has no bit above it to shift in.
    uint32_t v = (pixel >> shift) & (bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1);
    if (bits >= 8) return uint8_t(v >> (bits - 8));
    // Scaled so that full scale stays full scale, as standard decoders do.
    return uint8_t(v * 255 / ((1u << bits) - 1));
  }
};

// A mask is usable when its bits are contiguous.
bool Contiguous(uint32_t mask) {
  if (!mask) return true;
  while (!(mask & 1)) mask >>= 1;
  return (mask & (mask + 1)) == 0;
}

}  // namespace

void DecodeBmpRleRow(RunDecoder& in, int16_t file, BmpRleState& st, uint8_t* pixels, uint16_t width, bool fourBit) {
  std::memset(pixels, 0, width);
  if (st.ended) return;
  if (st.skipRows) {
    --st.skipRows;
    return;
  }
  uint32_t x = st.startX;
  st.startX = 0;
  auto next = [&]() { return NextRunInputByte(in, file); };
  auto put = [&](uint8_t v) {
    if (x < width) pixels[x] = v;
    ++x;
  };
  for (;;) {
    const int16_t count = next();
    const int16_t value = next();
    if (count < 0 || value < 0) {
      st.ended = st.cut = true;
      return;
    }
    if (count > 0) {
      // A run: one index, or two alternating ones for RLE4.
      for (int i = 0; i < count && x < width; ++i)
        put(fourBit ? uint8_t((i & 1) ? value & 0x0F : value >> 4) : uint8_t(value));
      continue;
    }
    switch (value) {
      case 0: return;  // end of line
      case 1: st.ended = true; return;  // end of bitmap
      case 2: {
        const int16_t dx = next(), dy = next();
        if (dx < 0 || dy < 0) {
          st.ended = st.cut = true;
          return;
        }
        x += uint32_t(dx);
        if (dy > 0) {
          // The rest of this row and dy - 1 whole rows stay blank.
          st.skipRows = uint16_t(dy - 1);
          st.startX = uint16_t(std::min<uint32_t>(x, width));
          return;
        }
        break;
      }
      default: {
        // Absolute: `value` literal pixels, padded to a 16-bit boundary.
        const int bytes = fourBit ? (value + 1) / 2 : value;
        for (int i = 0; i < bytes; ++i) {
          const int16_t b = next();
          if (b < 0) {
            st.ended = st.cut = true;
            return;
          }
          if (fourBit) {
            put(uint8_t(b >> 4));
            if (2 * i + 1 < value) put(uint8_t(b & 0x0F));
          } else {
            put(uint8_t(b));
          }
        }
        if (bytes & 1) next();
      }
    }
  }
}

StatusCode ReadBmp(ReaderContext& context, ReaderVariant variant, const char* path, ImageBuffer& image,
                   uint16_t targets, uint16_t request, int16_t x, int16_t y) {
  ReaderFrame frame(context, variant, image, targets, request, x, y, FORMAT_BMP, RowLayout::Bmp);
  StatusCode s = frame.Open(path);
  if (s != STATUS_OK) return s;
  const int16_t file = frame.file();

  uint8_t head[54] = {};
  if (platform::FileRead(file, head, 26) != 26 || head[0] != 'B' || head[1] != 'M')
    return frame.FailEarly(STATUS_BAD_FORMAT);
  const uint32_t pixelField = Long(head + 10);
  const uint32_t headerSize = Long(head + 14);
  const bool shortForm = headerSize == 12;
  int32_t width, height;
  uint16_t bpp;
  uint32_t compression = 0, coloursUsed = 0;
  uint32_t masks[3] = {};
  if (shortForm) {
    width = Word(head + 18);
    height = Word(head + 20);
    bpp = Word(head + 24);
  } else {
    if (platform::FileSeek(file, 14, 0) != 14) return frame.FailEarly(STATUS_SEEK_FAILED);
    if (platform::FileRead(file, head + 14, 40) != 40) return frame.FailEarly(STATUS_BAD_FORMAT);
    // Fields past a shorter header are not the header's (OS/2 2.x forms).
    if (headerSize >= 16 && headerSize < 40) std::memset(head + 14 + headerSize, 0, 40 - headerSize);
    width = int32_t(Long(head + 18));
    height = int32_t(Long(head + 22));
    bpp = Word(head + 28);
    compression = Long(head + 30);
    coloursUsed = Long(head + 46);
  }
  // A negative height is a file stored top row first.
  const bool topDown = height < 0;
  if (topDown) height = height == INT32_MIN ? 0 : -height;
  if (width < 1 || height < 1 || width > 32767 || height > frame.MostRows()) return frame.FailEarly(STATUS_BAD_FORMAT);
  switch (bpp) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
    default: return frame.FailEarly(STATUS_BAD_FORMAT);
  }
  // Compressions the reader cannot honour (JPEG, PNG, others) are refused.
  if (!(compression == 0 || (compression == kRle8 && bpp == 8) || (compression == kRle4 && bpp == 4) ||
        (compression == kBitFields && (bpp == 16 || bpp == 32))))
    return frame.FailEarly(STATUS_BAD_FORMAT);

  // Behind the header: the bit-field masks of a 40-byte header, then the palette.
  uint32_t afterHeader = 14 + (shortForm ? 12u : std::min<uint32_t>(headerSize, 1u << 20));
  if (compression == kBitFields) {
    // The masks stand at offset 54: inside longer headers, behind a 40-byte one.
    uint8_t m[12];
    if (platform::FileSeek(file, 54, 0) != 54 || platform::FileRead(file, m, 12) != 12)
      return frame.FailEarly(STATUS_SHORT_READ);
    for (int i = 0; i < 3; ++i) masks[i] = Long(m + 4 * i);
    if (headerSize < 52) afterHeader = std::max<uint32_t>(afterHeader, 66);
    for (uint32_t mask : masks)
      if (!Contiguous(mask)) return frame.FailEarly(STATUS_BAD_FORMAT);
  } else if (bpp == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (bpp == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  }

  uint8_t palette[768] = {};
  uint16_t entries = 0;
  if (bpp <= 8) {
    const uint16_t most = uint16_t(1u << bpp);
    entries = coloursUsed >= 1 && coloursUsed <= most ? uint16_t(coloursUsed) : most;
    const uint32_t entryBytes = shortForm ? 3 : 4;
    uint8_t raw[1024];
    if (platform::FileSeek(file, int32_t(afterHeader), 0) != int32_t(afterHeader) ||
        platform::FileRead(file, raw, entries * entryBytes) != entries * entryBytes)
      return frame.FailEarly(STATUS_SHORT_READ);
    for (uint16_t i = 0; i < entries; ++i) {
      palette[3 * i] = raw[i * entryBytes + 2];
      palette[3 * i + 1] = raw[i * entryBytes + 1];
      palette[3 * i + 2] = raw[i * entryBytes];
    }
    afterHeader += entries * entryBytes;
  }
  // The pixels start where the header says; without a usable offset, right
  // behind the palette.
  const uint32_t pixelOffset = pixelField >= 26 && pixelField < 0x7FFFFFFF ? pixelField : afterHeader;

  // Deep pixels are stored as 24-bit blue, green, red.
  const int16_t storedBpp = bpp > 8 ? 24 : int16_t(bpp);
  const uint32_t fileRowBytes = (uint32_t(width) * bpp + 31) / 32 * 4;
  if ((s = frame.PrepareRecord(int16_t(width), height, storedBpp)) != STATUS_OK) return s;
  std::memcpy(image.palette, palette, sizeof palette);
  image.colorCount = int16_t(entries);
  image.rowOrder = 2;
  image.blueFirst = 1;
  if ((s = frame.AllocateStorage()) != STATUS_OK) return s;
  if ((s = frame.PrepareScreen()) != STATUS_OK) return s;

  if (frame.FileBacked()) {
    // Only rows stored exactly as the file holds them can stay there.
    const bool asStored = storedBpp == bpp && bpp > 8 && compression == 0;
    auto* data = asStored ? static_cast<BmpSourceData*>(platform::FarAlloc(sizeof(BmpSourceData))) : nullptr;
    if (!data) {
      image.storageHandle = 0;
      image.procData = nullptr;
      image.closeProc = nullptr;
      FreeImageStorage(image);
      return frame.FailEarly(asStored ? STATUS_NO_MEMORY : STATUS_NOT_IN_SOURCE);
    }
    data->compression = 0;
    data->pixelOffset = pixelOffset;
    image.procData = data;
    image.openProc = BmpSourceOpen;
    image.readProc = BmpSourceRead;
    image.closeProc = BmpSourceClose;
    image.sourceStride = int16_t(fileRowBytes);
    // Stored row r is file row r here: bottom-up files keep the bottom first.
    image.rowOrder = topDown ? 2 : 0;
    return frame.KeepFileOpen();
  }

  if ((s = frame.PrepareRows(std::max<uint32_t>(uint32_t(width) * 4, uint32_t(image.bytesPerRow)))) != STATUS_OK)
    return s;
  if (platform::FileSeek(file, int32_t(pixelOffset), 0) != int32_t(pixelOffset))
    return frame.Fail(STATUS_SEEK_FAILED);
  const bool rle = compression == kRle8 || compression == kRle4;
  const bool convert = bpp > 8 && bpp != 24;
  HeapBlock scratch;
  if (rle || convert) {
    scratch.p = static_cast<uint8_t*>(platform::FarAlloc(std::max<uint32_t>(fileRowBytes, uint32_t(width))));
    if (!scratch.p) return frame.Fail(STATUS_NO_MEMORY);
  }
  ReaderState& state = frame.state();
  if (rle) {
    if (!OpenRunDecoder(state.pcxRun)) return frame.Fail(STATUS_FAILED);
  } else {
    OpenReadAhead(state.readAhead);
  }
  const Channel red = Channel::FromMask(masks[0]), green = Channel::FromMask(masks[1]),
                blue = Channel::FromMask(masks[2]);
  const uint16_t rowBytes = uint16_t(image.bytesPerRow);
  BmpRleState rleState;
  s = STATUS_OK;
  for (int32_t k = 0; k < height; ++k) {
    // Rows go out bottom row first; a top-down file's row k is picture row k.
    const int32_t fileRow = topDown ? height - 1 - k : k;
    uint8_t* row = frame.RowDestination(fileRow);
    if (!row) {
      s = STATUS_FAILED;
      break;
    }
    if (rle) {
      DecodeBmpRleRow(state.pcxRun, file, rleState, scratch.p, uint16_t(width), compression == kRle4);
      if (rleState.cut) frame.NoteDataEnded(k);
      if (compression == kRle8) {
        std::memcpy(row, scratch.p, size_t(width));
        std::memset(row + width, 0, size_t(rowBytes - width));
      } else {
        std::memset(row, 0, rowBytes);
        for (int32_t px = 0; px < width; ++px)
          row[px / 2] = uint8_t(row[px / 2] | ((scratch.p[px] & 0x0F) << ((px & 1) ? 0 : 4)));
      }
    } else if (convert) {
      uint32_t got = ReadAhead(state.readAhead, file, scratch.p, fileRowBytes);
      if (got < fileRowBytes) std::memset(scratch.p + got, 0, fileRowBytes - got), frame.NoteDataEnded(k);
      std::memset(row, 0, rowBytes);
      const uint32_t step = bpp / 8;
      for (int32_t px = 0; px < width; ++px) {
        const uint8_t* p = scratch.p + px * step;
        const uint32_t v = step == 2 ? Word(p) : Long(p);
        row[3 * px] = blue.Of(v);
        row[3 * px + 1] = green.Of(v);
        row[3 * px + 2] = red.Of(v);
      }
    } else {
      uint32_t got = ReadAhead(state.readAhead, file, row, fileRowBytes);
      // Pixel data that ends early shows as colour 0, not as stale memory.
      if (got < fileRowBytes) std::memset(row + got, 0, fileRowBytes - got), frame.NoteDataEnded(k);
    }
    if (StatusCode delivered = frame.DeliverRow(fileRow, row); delivered != STATUS_OK) {
      s = delivered;
      break;
    }
  }
  if (rle)
    CloseRunDecoder(state.pcxRun);
  else
    CloseReadAhead(state.readAhead);
  return s == STATUS_OK ? frame.Finish() : frame.Fail(s);
}
