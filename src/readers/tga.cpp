#include "readers/tga.h"

#include <algorithm>
#include <cstring>

#include "identify/identify.h"
#include "image/image_buffer.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace {

constexpr uint8_t kTypeColourMapped = 1, kTypeTrueColour = 2, kTypeGray = 3;

uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

uint8_t Widen5(uint16_t v) {
  v &= 0x1F;
  return uint8_t((v << 3) | (v >> 2));
}

// The file-backed storage's view of the pixels.
struct TgaSourceData {
  int16_t runLength;
  uint32_t pixelOffset;
};

int16_t TgaSourceOpen(int16_t, void*) { return 1; }

int32_t TgaSourceRead(int16_t handle, uint32_t offset, uint8_t* destination, uint32_t count, void* data) {
  auto* source = static_cast<TgaSourceData*>(data);
  // Run-length rows have no fixed place in the file.
  if (source->runLength) return 0;
  int32_t target = int32_t(source->pixelOffset + offset);
  if (platform::FileSeek(handle, target, 0) != target) return 0;
  return int32_t(platform::FileRead(handle, destination, count));
}

int16_t TgaSourceClose(int16_t handle, void*) {
  platform::FileClose(handle);
  return 1;
}

// Descriptor bit 4: the file stores each row right to left.
constexpr uint8_t kRightToLeft = 0x10;

void MirrorRow(uint8_t* row, uint32_t width, uint32_t bytesPerPixel) {
  for (uint32_t a = 0, b = width ? width - 1 : 0; a < b; ++a, --b)
    std::swap_ranges(row + a * bytesPerPixel, row + (a + 1) * bytesPerPixel, row + b * bytesPerPixel);
}

// A block from the platform heap, released on every path out.
struct HeapBlock {
  uint8_t* p = nullptr;
  ~HeapBlock() { platform::FarFree(p); }
};

}  // namespace

StatusCode OpenTgaRunInput(TgaRunInput& input, int16_t file, uint8_t bytesPerPixel) {
  input = TgaRunInput{};
  input.file = file;
  input.bytesPerPixel = bytesPerPixel;
  for (uint16_t size = 8192; size >= 128; size /= 2) {
    input.buffer = static_cast<uint8_t*>(platform::FarAlloc(size));
    if (input.buffer) {
      input.size = size;
      return 0;
    }
  }
  return STATUS_NO_MEMORY;
}

void CloseTgaRunInput(TgaRunInput& input) {
  platform::FarFree(input.buffer);
  input.buffer = nullptr;
  input.size = input.fill = input.position = 0;
}

// The next input byte; 0 once the file has ended.
// A file that ended is not read again, so the rest of a large image costs no
// further DOS calls.
static bool Refill(TgaRunInput& input) {
  if (input.ended) return false;
  input.fill = uint16_t(platform::FileRead(input.file, input.buffer, input.size));
  input.position = 0;
  input.ended = input.fill == 0;
  return !input.ended;
}

static uint8_t NextByte(TgaRunInput& input) {
  if (input.position >= input.fill && !Refill(input)) return 0;
  return input.buffer[input.position++];
}

void DecodeTgaRun(TgaRunInput& input, uint8_t* destination, uint32_t count) {
  const uint8_t p = input.bytesPerPixel;
  while (count > 0) {
    if (input.left == 0) {
      // Past the end every packet reads as one black pixel: fill the rest at once.
      if (input.ended) {
        std::memset(destination, 0, size_t(count) * p);
        return;
      }
      uint8_t h = NextByte(input);
      input.run = (h & 0x80) != 0;
      input.left = uint16_t((h & 0x7F) + 1);
      if (input.run)
        for (uint8_t i = 0; i < p; ++i) input.pixel[i] = NextByte(input);
    }
    uint32_t k = std::min<uint32_t>(input.left, count);
    input.left = uint16_t(input.left - k);
    count -= k;
    if (input.run) {
      for (uint32_t i = 0; i < k; ++i, destination += p) std::memcpy(destination, input.pixel, p);
      continue;
    }
    uint32_t bytes = k * p;
    while (bytes > 0) {
      if (input.position >= input.fill && !Refill(input)) {
        std::memset(destination, 0, bytes);
        destination += bytes;
        break;
      }
      uint32_t take = std::min<uint32_t>(bytes, uint32_t(input.fill - input.position));
      std::memcpy(destination, input.buffer + input.position, take);
      input.position = uint16_t(input.position + take);
      destination += take;
      bytes -= take;
    }
  }
}

void TgaColourMapEntry(const uint8_t* entry, uint8_t entryBits, uint8_t* rgb) {
  if (entryBits >= 24) {
    rgb[0] = entry[2];
    rgb[1] = entry[1];
    rgb[2] = entry[0];
  } else if (entryBits == 15 || entryBits == 16) {
    // A little-endian word, red in bits 10-14, as every writer stores it.
    uint16_t w = Word(entry);
    rgb[0] = Widen5(w >> 10);
    rgb[1] = Widen5(w >> 5);
    rgb[2] = Widen5(w);
  } else {
    // Other widths: three fields of entryBits / 3 bits from the top bit down.
    const unsigned c = entryBits / 3u;
    unsigned bit = 0;
    for (int f = 0; f < 3; ++f) {
      unsigned v = 0;
      for (unsigned i = 0; i < c; ++i, ++bit) v = (v << 1) | ((entry[bit / 8] >> (7 - bit % 8)) & 1);
      rgb[f] = uint8_t(v);
    }
  }
}

StatusCode ReadTga(ReaderContext& context, ReaderVariant variant, const char* path, ImageBuffer& image,
                   uint16_t targets, uint16_t request, int16_t x, int16_t y) {
  ReaderFrame frame(context, variant, image, targets, request, x, y, FORMAT_TGA, RowLayout::Tga);
  StatusCode s = frame.Open(path);
  if (s != STATUS_OK) return s;
  const int16_t file = frame.file();

  uint8_t header[18];
  if (platform::FileRead(file, header, 18) != 18) return frame.FailEarly(STATUS_SHORT_READ);
  if (!CheckTgaHeader(header)) return frame.FailEarly(STATUS_BAD_FORMAT);
  const uint8_t idLength = header[0], mapType = header[1], imageType = header[2];
  const uint16_t firstEntry = Word(header + 3), mapLength = Word(header + 5);
  const uint8_t entryBits = header[7];
  const int16_t originX = int16_t(Word(header + 8)), originY = int16_t(Word(header + 10));
  const uint16_t width = Word(header + 12), height = Word(header + 14);
  const uint8_t depth = header[16], descriptor = header[17];
  uint8_t scratch[256];
  if (idLength && platform::FileRead(file, scratch, idLength) != idLength)
    return frame.FailEarly(STATUS_SHORT_READ);

  // Colour map: entry j of the data is colour firstEntry + j.
  const uint32_t entryBytes = (entryBits + 7u) / 8u;
  const uint32_t mapBytes = uint32_t(mapLength) * entryBytes;
  uint8_t palette[768];
  std::memcpy(palette, image.palette, sizeof palette);
  bool mapLoaded = false;
  if (mapType == 1 && mapLength != 0 && depth <= 8 && entryBytes != 0) {
    const uint32_t used = firstEntry >= 256 ? 0 : std::min<uint32_t>(mapLength, 256u - firstEntry);
    for (uint32_t j = 0; j < used; ++j) {
      if (platform::FileRead(file, scratch, entryBytes) != entryBytes) return frame.FailEarly(STATUS_SHORT_READ);
      TgaColourMapEntry(scratch, entryBits, palette + 3 * (firstEntry + j));
    }
    mapLoaded = true;
  }

  uint8_t kind;
  switch (imageType) {
    case 1: case 9: kind = kTypeColourMapped; break;
    case 2: case 10: kind = kTypeTrueColour; break;
    case 3: case 11: kind = kTypeGray; break;
    default: return frame.FailEarly(STATUS_TGA_TYPE);
  }
  // Depth 15 is stored in 16-bit words; depths the record cannot hold are refused.
  const uint8_t p = uint8_t((depth + 7) / 8);
  if (p < 1 || p > 4 || (depth % 8 != 0 && depth != 15)) return frame.FailEarly(STATUS_BAD_FORMAT);
  if (width > 32767 || height > frame.MostRows()) return frame.FailEarly(STATUS_BAD_FORMAT);
  // Gray pixels wider than a byte (gray and alpha) keep their first byte.
  const bool grayNarrowed = kind == kTypeGray && p > 1;
  const int16_t bitsPerPixel = grayNarrowed || p == 1 ? 8 : int16_t(p * 8);
  uint16_t colorCount = mapLength;
  if (kind == kTypeGray || (kind == kTypeTrueColour && p == 1)) {
    for (int i = 0; i < 256; ++i) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = uint8_t(i);
    colorCount = 256;
  }
  const bool runLength = imageType > 8;
  const uint32_t fileRowBytes = uint32_t(width) * p;
  const int32_t pixelOffset = int32_t(18 + idLength + mapBytes);
  // Entries past colour 255 are not read but must be there.
  if (mapLoaded && platform::FileSeek(file, 0, 2) < pixelOffset) return frame.FailEarly(STATUS_SHORT_READ);
  if (platform::FileSeek(file, pixelOffset, 0) != pixelOffset) return frame.FailEarly(STATUS_SEEK_FAILED);

  if ((s = frame.PrepareRecord(int16_t(width), height, bitsPerPixel)) != STATUS_OK) return s;
  std::memcpy(image.palette, palette, sizeof palette);
  image.colorCount = int16_t(colorCount);
  image.rowOrder = uint8_t((descriptor >> 4) & 3);
  image.blueFirst = mapLoaded ? 0 : 1;
  if ((s = frame.AllocateStorage()) != STATUS_OK) return s;
  if (x == 0 && y == 0) {
    image.posX = originX;
    image.posY = originY;
  }
  if ((s = frame.PrepareScreen()) != STATUS_OK) return s;

  const bool mirrored = (descriptor & kRightToLeft) != 0;
  if (frame.FileBacked() && mirrored) {
    // The file's rows run the other way: they cannot be read in place.
    image.storageHandle = 0;
    image.procData = nullptr;
    image.closeProc = nullptr;
    FreeImageStorage(image);
    return frame.FailEarly(STATUS_NOT_IN_SOURCE);
  }
  if (frame.FileBacked()) {
    auto* data = static_cast<TgaSourceData*>(platform::FarAlloc(sizeof(TgaSourceData)));
    if (!data) return frame.Fail(STATUS_NO_MEMORY);
    data->runLength = runLength ? 1 : 0;
    data->pixelOffset = uint32_t(pixelOffset);
    image.procData = data;
    image.openProc = TgaSourceOpen;
    image.readProc = TgaSourceRead;
    image.closeProc = TgaSourceClose;
    image.sourceStride = uint16_t(std::min<uint32_t>(fileRowBytes, 65535));
    return frame.KeepFileOpen();
  }

  if ((s = frame.PrepareRows((uint32_t(width) + 3) * 4)) != STATUS_OK) return s;
  HeapBlock wide;
  if (grayNarrowed) {
    wide.p = static_cast<uint8_t*>(platform::FarAlloc(fileRowBytes));
    if (!wide.p) return frame.Fail(STATUS_NO_MEMORY);
  }
  ReaderState& state = frame.state();
  if (runLength) {
    if (OpenTgaRunInput(state.tgaRun, file, p) != 0) return frame.Fail(STATUS_FAILED);
  } else {
    OpenReadAhead(state.readAhead);
  }
  s = STATUS_OK;
  for (int32_t k = 0; k < int32_t(height); ++k) {
    uint8_t* row = frame.RowDestination(k);
    if (!row) {
      s = STATUS_FAILED;
      break;
    }
    uint8_t* into = grayNarrowed ? wide.p : row;
    if (runLength) {
      DecodeTgaRun(state.tgaRun, into, width);
      if (state.tgaRun.ended) frame.NoteDataEnded(k);
    } else {
      uint32_t got = ReadAhead(state.readAhead, file, into, fileRowBytes);
      // Pixel data that ends early shows as black.
      if (got < fileRowBytes) std::memset(into + got, 0, fileRowBytes - got), frame.NoteDataEnded(k);
    }
    if (grayNarrowed)
      for (uint32_t i = 0; i < width; ++i) row[i] = wide.p[i * p];
    if (mirrored) MirrorRow(row, width, grayNarrowed ? 1 : p);
    if (StatusCode delivered = frame.DeliverRow(k, row); delivered != STATUS_OK) {
      s = delivered;
      break;
    }
  }
  if (runLength)
    CloseTgaRunInput(state.tgaRun);
  else
    CloseReadAhead(state.readAhead);
  return s == STATUS_OK ? frame.Finish() : frame.Fail(s);
}
