#include "readers/gif.h"

#include <algorithm>
#include <cstring>

#include "identify/identify.h"
#include "image/image_buffer.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace {

uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

void ResetTable(LzwDecoder& z) {
  z.codeSize = uint8_t(z.minCodeSize + 1);
  z.codeLimit = uint16_t(2 * z.clearCode);
  z.nextSlot = uint16_t(z.clearCode + 2);
  z.firstCode = true;
}

// Bytes through the read-ahead buffer for the extension walk.
class ReadAheadBytes final : public GifByteSource {
 public:
  ReadAheadBytes(ReadAheadBuffer& buffer, int16_t file) : buffer_(buffer), file_(file) {}
  int16_t NextByte() override {
    uint8_t b;
    return ReadAhead(buffer_, file_, &b, 1) == 1 ? b : -1;
  }
  bool SkipBytes(uint16_t count) override {
    uint8_t scratch[256];
    while (count > 0) {
      uint16_t n = std::min<uint16_t>(count, sizeof scratch);
      if (ReadAhead(buffer_, file_, scratch, n) != n) return false;
      count = uint16_t(count - n);
    }
    return true;
  }

 private:
  ReadAheadBuffer& buffer_;
  int16_t file_;
};

// Heap blocks and the read-ahead buffer, released on every path out.
struct GifResources {
  ReadAheadBuffer& readAhead;
  uint16_t* table = nullptr;
  uint16_t* stack = nullptr;
  ~GifResources() {
    platform::FarFree(table);
    platform::FarFree(stack);
    CloseReadAhead(readAhead);
  }
};

}  // namespace

int16_t ReadGifSubBlock(LzwDecoder& z, uint8_t* destination) {
  uint8_t size = 0;
  if (ReadAhead(*z.input, z.file, &size, 1) != 1) return STATUS_SHORT_READ;
  if (size && ReadAhead(*z.input, z.file, destination, size) != size) return STATUS_SHORT_READ;
  return size;
}

// Moves the two last bytes of the block to its front and reads the next
// sub-block behind them. A code never spans more than those two bytes and
// the new block, so only whole codes are assembled.
static int32_t RefillBits(LzwDecoder& z) {
  if (z.terminatorSeen) return STATUS_BAD_FORMAT;
  const uint32_t last = z.validBits / 8;
  z.block[0] = z.block[last - 2];
  z.block[1] = z.block[last - 1];
  const int16_t size = ReadGifSubBlock(z, z.block + 2);
  if (size < 0) return size;
  if (size == 0) z.terminatorSeen = true;
  z.bitPosition = z.bitPosition - z.validBits + 16;
  z.validBits = uint32_t(2 + size) * 8;
  return 0;
}

static inline int32_t ReadCode(LzwDecoder& z, uint8_t bits) {
  while (z.bitPosition + bits > z.validBits) {
    int32_t s = RefillBits(z);
    if (s < 0) return s;
  }
  const uint32_t p = z.bitPosition >> 3;
  const uint32_t v = uint32_t(z.block[p]) | (uint32_t(z.block[p + 1]) << 8) | (uint32_t(z.block[p + 2]) << 16);
  z.bitPosition += bits;
  return int32_t((v >> (z.bitPosition - bits - p * 8)) & ((1u << bits) - 1));
}

int32_t ReadGifCode(LzwDecoder& z, uint8_t bits) { return ReadCode(z, bits); }

StatusCode StartLzw(LzwDecoder& z, ReadAheadBuffer& input, int16_t file, uint8_t n, uint16_t* stringTable,
                    uint16_t* pixelStack) {
  // Clear and end codes must leave room in the 12-bit table.
  if (n < 1 || n > 11) return STATUS_BAD_FORMAT;
  z.input = &input;
  z.file = file;
  z.minCodeSize = n;
  z.clearCode = uint16_t(1u << n);
  z.endCode = uint16_t(z.clearCode + 1);
  z.prefix = stringTable;
  z.suffix = stringTable + kLzwTableEntries;
  z.stack = pixelStack;
  z.stackDepth = 0;
  z.pendingStart = z.pendingEnd = 0;
  z.ended = 0;
  z.previousCode = z.firstChar = 0;
  // Pixels of more than 8 bits do not fit a piece's bytes.
  z.pieces = n <= 8;
  if (z.pieces) {
    uint8_t* const pieces = reinterpret_cast<uint8_t*>(z.stack);
    for (uint32_t i = 0; i < z.clearCode; ++i) {
      z.prefix[i] = 0;
      z.suffix[i] = 1;
      std::memset(pieces + 8 * i, 0, 8);
      pieces[8 * i] = uint8_t(i);
    }
  } else {
    for (uint32_t i = 0; i < kLzwTableEntries; ++i) {
      z.prefix[i] = 0;
      z.suffix[i] = uint16_t(i < z.clearCode ? i : 0);
    }
  }
  ResetTable(z);
  // Two bytes stand before the first block, so the first refill carries
  // nothing real over.
  std::memset(z.block, 0, sizeof z.block);
  z.bitPosition = z.validBits = 16;
  z.terminatorSeen = false;
  return STATUS_OK;
}

// Reads and drops sub-blocks up to the terminator.
static void DrainSubBlocks(LzwDecoder& z) {
  uint8_t scratch[255];
  while (!z.terminatorSeen) {
    int16_t size = ReadGifSubBlock(z, scratch);
    if (size <= 0) z.terminatorSeen = true;
  }
}

// Decodes the next code's string onto the pixel stack (last pixel at the
// bottom). False when the stream ended; `ended` says why.
static inline bool DecodeNextString(LzwDecoder& z) {
  uint16_t* const stack = z.stack;
  const uint16_t clear = z.clearCode;
  for (;;) {
    const int32_t read = ReadCode(z, z.codeSize);
    if (read < 0) {
      z.ended = int16_t(read);
      return false;
    }
    uint16_t code = uint16_t(read);
    if (code == clear) {
      ResetTable(z);
      continue;
    }
    if (code == z.endCode) {
      DrainSubBlocks(z);
      z.ended = LZW_END_CODE;
      return false;
    }
    if (z.firstCode) {
      // After a clear only single pixels are known.
      if (code > clear) {
        z.ended = STATUS_BAD_FORMAT;
        return false;
      }
      z.firstCode = false;
      z.previousCode = z.firstChar = code;
      stack[0] = code;
      z.stackDepth = 1;
      return true;
    }
    const uint16_t incoming = code;
    uint16_t depth = 0;
    if (code >= z.nextSlot) {
      // Only the slot about to be filled may be named before it exists.
      if (code > z.nextSlot) {
        z.ended = STATUS_BAD_FORMAT;
        return false;
      }
      stack[depth++] = z.firstChar;
      code = z.previousCode;
    }
    // Table entries always point at lower slots, so chains end; the bound
    // keeps a damaged table from running the stack over anyway.
    const uint16_t* const prefix = z.prefix;
    const uint16_t* const suffix = z.suffix;
    while (code >= clear && depth < kLzwStackEntries - 1) {
      stack[depth++] = suffix[code];
      code = prefix[code];
    }
    stack[depth++] = code;
    z.firstChar = code;
    z.stackDepth = depth;
    if (z.nextSlot < kLzwTableEntries) {
      z.prefix[z.nextSlot] = z.previousCode;
      z.suffix[z.nextSlot] = code;
      ++z.nextSlot;
      if (z.nextSlot >= z.codeLimit && z.codeLimit < kLzwTableEntries) {
        z.codeLimit = uint16_t(z.codeLimit * 2);
        ++z.codeSize;
      }
    }
    z.previousCode = incoming;
    return true;
  }
}

namespace {

// Slot `slot` becomes the string of `code` followed by `pixel`.
inline void AddPiece(LzwDecoder& z, uint16_t slot, uint16_t code, uint8_t pixel) {
  uint8_t* const pieces = reinterpret_cast<uint8_t*>(z.stack);
  const uint16_t length = z.suffix[code];
  const uint16_t last = uint16_t(((length - 1) & 7) + 1);  // pixels in its last piece
  if (last < 8) {
    std::memcpy(pieces + 8 * slot, pieces + 8 * code, 8);
    pieces[8 * slot + last] = pixel;
    z.prefix[slot] = z.prefix[code];
  } else {
    pieces[8 * slot] = pixel;
    z.prefix[slot] = code;
  }
  z.suffix[slot] = uint16_t(length + 1);
}

// The string of `code` into `out`, last piece first; up to 7 bytes past its
// end are overwritten.
inline void WritePieces(const LzwDecoder& z, uint16_t code, uint16_t length, uint8_t* out) {
  const uint8_t* const pieces = reinterpret_cast<const uint8_t*>(z.stack);
  uint32_t at = uint32_t(length - 1) & ~7u;
  std::memcpy(out + at, pieces + 8 * code, 8);
  while (at) {
    code = z.prefix[code];
    at -= 8;
    std::memcpy(out + at, pieces + 8 * code, 8);
  }
}

uint32_t DecodePieces(LzwDecoder& z, uint8_t* destination, uint32_t count) {
  uint32_t n = 0;
  if (z.pendingStart < z.pendingEnd) {
    n = std::min<uint32_t>(z.pendingEnd - z.pendingStart, count);
    std::memcpy(destination, z.pending + z.pendingStart, n);
    z.pendingStart = uint16_t(z.pendingStart + n);
  }
  if (n >= count || z.ended) return n;
  // The decoder's state is kept in locals while codes come and put back on
  // the way out.
  const uint16_t clear = z.clearCode, endCode = z.endCode;
  uint32_t bitPosition = z.bitPosition, validBits = z.validBits;
  uint16_t nextSlot = z.nextSlot, codeLimit = z.codeLimit, previousCode = z.previousCode, firstChar = z.firstChar;
  uint8_t codeSize = z.codeSize;
  bool firstCode = z.firstCode;
  auto save = [&] {
    z.bitPosition = bitPosition;
    z.validBits = validBits;
    z.nextSlot = nextSlot;
    z.codeLimit = codeLimit;
    z.codeSize = codeSize;
    z.previousCode = previousCode;
    z.firstChar = firstChar;
    z.firstCode = firstCode;
  };
  while (n < count) {
    uint16_t code;
    if (bitPosition + codeSize <= validBits) {
      // The block has slack behind its bytes, so four can always be loaded.
      const uint32_t p = bitPosition >> 3;
      uint32_t v;
      std::memcpy(&v, z.block + p, 4);
      code = uint16_t((v >> (bitPosition & 7)) & ((1u << codeSize) - 1));
      bitPosition += codeSize;
    } else {
      z.bitPosition = bitPosition;
      z.validBits = validBits;
      const int32_t read = ReadCode(z, codeSize);
      bitPosition = z.bitPosition;
      validBits = z.validBits;
      if (read < 0) {
        z.ended = int16_t(read);
        break;
      }
      code = uint16_t(read);
    }
    if (code == clear) {
      codeSize = uint8_t(z.minCodeSize + 1);
      codeLimit = uint16_t(2 * clear);
      nextSlot = uint16_t(clear + 2);
      firstCode = true;
      continue;
    }
    if (code == endCode) {
      save();
      DrainSubBlocks(z);
      z.ended = LZW_END_CODE;
      return n;
    }
    bool first = false, made = false;
    if (firstCode) {
      // After a clear only single pixels are known.
      if (code > clear) {
        z.ended = STATUS_BAD_FORMAT;
        break;
      }
      firstCode = false;
      first = true;
    } else if (code >= nextSlot) {
      // Only the slot about to be filled may be named before it exists: the
      // last string and its own first pixel.
      if (code > nextSlot) {
        z.ended = STATUS_BAD_FORMAT;
        break;
      }
      AddPiece(z, nextSlot, previousCode, uint8_t(firstChar));
      made = true;
    }
    const uint16_t length = z.suffix[code];
    const bool direct = count - n >= uint32_t(length) + 7;
    uint8_t* const out = direct ? destination + n : z.pending;
    WritePieces(z, code, length, out);
    firstChar = out[0];
    if (!first && nextSlot < kLzwTableEntries) {
      if (!made) AddPiece(z, nextSlot, previousCode, out[0]);
      ++nextSlot;
      if (nextSlot >= codeLimit && codeLimit < kLzwTableEntries) {
        codeLimit = uint16_t(codeLimit * 2);
        ++codeSize;
      }
    }
    previousCode = code;
    if (direct) {
      n += length;
    } else {
      const uint32_t take = std::min<uint32_t>(length, count - n);
      std::memcpy(destination + n, out, take);
      n += take;
      z.pendingStart = uint16_t(take);
      z.pendingEnd = length;
    }
  }
  save();
  return n;
}

}  // namespace

uint32_t DecodeLzwPixels(LzwDecoder& z, uint8_t* destination, uint32_t count) {
  if (z.pieces) return DecodePieces(z, destination, count);
  uint32_t n = 0;
  const uint16_t* const stack = z.stack;
  while (n < count) {
    if (z.stackDepth == 0 && (z.ended || !DecodeNextString(z))) break;
    uint32_t take = std::min<uint32_t>(z.stackDepth, count - n);
    uint16_t depth = z.stackDepth;
    for (uint32_t i = 0; i < take; ++i) destination[n++] = uint8_t(stack[--depth]);
    z.stackDepth = depth;
  }
  return n;
}

int16_t NextLzwPixel(LzwDecoder& z) {
  if (z.pieces) {
    uint8_t pixel;
    return DecodePieces(z, &pixel, 1) == 1 ? int16_t(pixel) : z.ended;
  }
  if (z.stackDepth == 0 && (z.ended || !DecodeNextString(z))) return z.ended;
  return int16_t(z.stack[--z.stackDepth]);
}

int32_t NextGifRow(int32_t y, uint8_t& pass, int32_t height, bool interlaced) {
  if (!interlaced) return y + 1;
  static constexpr uint8_t kStep[4] = {8, 8, 4, 2};
  static constexpr uint8_t kStart[4] = {0, 4, 2, 1};
  y += kStep[pass];
  while (y >= height) {
    if (pass >= 3) return height;
    ++pass;
    y = kStart[pass];
  }
  return y;
}

StatusCode ReadGif(ReaderContext& context, ReaderVariant variant, const char* path, ImageBuffer& image,
                   uint16_t targets, uint16_t request, int16_t x, int16_t y) {
  ReaderFrame frame(context, variant, image, targets, request, x, y, FORMAT_GIF, RowLayout::Gif);
  StatusCode s = frame.Open(path);
  if (s != STATUS_OK) return s;
  const int16_t file = frame.file();
  ReaderState& state = frame.state();
  OpenReadAhead(state.readAhead);
  GifResources held{state.readAhead};
  auto read = [&](uint8_t* into, uint32_t n) { return ReadAhead(state.readAhead, file, into, n) == n; };

  uint8_t screen[13];
  if (!read(screen, 13) || std::memcmp(screen, "GIF", 3) != 0) return frame.FailEarly(STATUS_BAD_FORMAT);
  uint8_t table[768];
  uint16_t entries = 0;
  if (screen[10] & 0x80) {
    entries = uint16_t(2u << (screen[10] & 7));
    if (!read(table, 3u * entries)) return frame.FailEarly(STATUS_SHORT_READ);
  }
  uint8_t introducer = 0;
  if (!read(&introducer, 1)) return frame.FailEarly(STATUS_SHORT_READ);
  int16_t next = introducer;
  if (next == 0x21) {
    ReadAheadBytes bytes(state.readAhead, file);
    next = SkipGifExtensions(bytes, next);
  }
  if (next != 0x2C) return frame.FailEarly(STATUS_SHORT_READ);
  uint8_t descriptor[9];
  if (!read(descriptor, 9)) return frame.FailEarly(STATUS_SHORT_READ);
  const uint16_t width = Word(descriptor + 4), height = Word(descriptor + 6);
  const uint8_t flags = descriptor[8];
  if (flags & 0x80) {
    entries = uint16_t(2u << (flags & 7));
    if (!read(table, 3u * entries)) return frame.FailEarly(STATUS_SHORT_READ);
  }
  uint8_t minCodeSize = 0;
  if (!read(&minCodeSize, 1)) return frame.FailEarly(STATUS_SHORT_READ);
  // Sizes the record's 16-bit fields cannot hold, and code sizes the 12-bit
  // table cannot hold, are refused.
  if (width == 0 || height == 0 || width > 32767 || height > frame.MostRows() || minCodeSize < 1 || minCodeSize > 11)
    return frame.FailEarly(STATUS_BAD_FORMAT);

  if ((s = frame.PrepareRecord(int16_t(width), height, 8)) != STATUS_OK) return s;
  // Indices past the table show black, not what the record held before; a
  // file without any table is shown in grey levels.
  std::memset(image.palette, 0, sizeof image.palette);
  if (entries) {
    std::memcpy(image.palette, table, size_t(entries) * 3);
  } else {
    for (int i = 0; i < 256; ++i) image.palette[3 * i] = image.palette[3 * i + 1] = image.palette[3 * i + 2] = uint8_t(i);
  }
  image.colorCount = int16_t(entries ? entries : 256);
  image.rowOrder = 0;
  image.blueFirst = 0;
  if ((s = frame.AllocateStorage()) != STATUS_OK) return s;
  if ((s = frame.PrepareScreen()) != STATUS_OK) return s;
  if (frame.FileBacked()) {
    // The pixels are LZW coded: they cannot be read in place.
    image.storageHandle = 0;
    image.procData = nullptr;
    image.closeProc = nullptr;
    FreeImageStorage(image);
    return frame.FailEarly(STATUS_NOT_IN_SOURCE);
  }
  if ((s = frame.PrepareRows(uint32_t(width) * 4)) != STATUS_OK) return s;
  held.table = static_cast<uint16_t*>(platform::FarAlloc(kLzwTableBytes));
  held.stack = static_cast<uint16_t*>(platform::FarAlloc(kLzwStackBytes));
  if (!held.table || !held.stack) return frame.Fail(STATUS_NO_MEMORY);
  LzwDecoder& lzw = state.lzw;
  if (StartLzw(lzw, state.readAhead, file, minCodeSize, held.table, held.stack) != STATUS_OK)
    return frame.Fail(STATUS_FAILED);

  const bool interlaced = (flags & 0x40) != 0;
  const int32_t h = height;
  uint8_t pass = 0;
  int32_t row = 0;
  for (int32_t k = 0; row < h; row = NextGifRow(row, pass, h, interlaced), ++k) {
    uint8_t* into = frame.RowDestination(row);
    if (!into) return frame.Fail(STATUS_FAILED);
    uint32_t got = DecodeLzwPixels(lzw, into, width);
    if (got < width) {
      frame.NoteDataEnded(k);
      // The stream ended early: what came of this row is shown, the rest is 0.
      std::memset(into + got, 0, size_t(image.bytesPerRow) - got);
      if (got > 0)
        if (StatusCode d = frame.DeliverRow(row, into); d != STATUS_OK) return frame.Fail(d);
      row = NextGifRow(row, pass, h, interlaced);
      break;
    }
    if (image.bytesPerRow > width) std::memset(into + width, 0, size_t(image.bytesPerRow) - width);
    if (StatusCode d = frame.DeliverRow(row, into); d != STATUS_OK) return frame.Fail(d);
  }
  // Rows the stream never reached hold zeros, not whatever storage held (a
  // row sink fills them itself).
  if (row < h && frame.StoresRows()) {
    for (; row < h; row = NextGifRow(row, pass, h, interlaced)) {
      const int16_t stored = int16_t(h - 1 - row);
      if (uint8_t* direct = ImageRowPointer(image, stored, 0)) {
        std::memset(direct, 0, size_t(image.bytesPerRow));
      } else {
        uint8_t* zero = frame.RowDestination(row);
        std::memset(zero, 0, size_t(image.bytesPerRow));
        const int32_t put = PutImageRow(image, zero, stored, uint16_t(image.bytesPerRow));
        if (StatusCode d = RowMoved(put, image.bytesPerRow, true); d != STATUS_OK) return frame.Fail(d);
      }
    }
  }
  return frame.Finish();
}
