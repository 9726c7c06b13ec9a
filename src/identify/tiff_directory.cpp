#include "identify/tiff_directory.h"

#include "platform/files.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t kEntryBytes = 12;
constexpr int32_t kInt16Max = 32767;

bool ReadExactly(int16_t file, void* buffer, uint32_t count) {
  return platform::FileRead(file, buffer, count) == count;
}

bool SeekTo(int16_t file, uint32_t position) {
  return position <= 0x7FFFFFFFu && platform::FileSeek(file, int32_t(position), 0) == int32_t(position);
}

// One directory entry as it stands in the file.
struct TiffEntry {
  uint16_t tag = 0, type = 0;
  uint32_t count = 0;
  const uint8_t* field = nullptr;  // the 4-byte value field
  char order = 'I';

  bool Known() const { return type == TIFF_TYPE_SHORT || type == TIFF_TYPE_LONG || type == TIFF_TYPE_RATIONAL; }
  // SHORT: the field's first 16-bit value; LONG and RATIONAL: all 32 bits.
  uint32_t Value() const { return type == TIFF_TYPE_SHORT ? TiffShortAt(field, order) : TiffLongAt(field, order); }
  uint32_t Offset() const { return TiffLongAt(field, order); }
};

// A strip array of `count` values and a closing 0, from the heap. Values that
// fit the 4-byte field are stored in it; the others lie at the field's offset.
uint32_t* ReadStripArray(int16_t file, const TiffHeader& header, const TiffEntry& e) {
  if (e.count > 0xFFFF) return nullptr;  // more strips than the strip count can hold
  const uint32_t elementBytes = e.type == TIFF_TYPE_SHORT ? 2 : 4;
  const uint32_t dataBytes = e.count * elementBytes;
  auto* values = static_cast<uint32_t*>(platform::FarAlloc((e.count + 1) * 4));
  if (!values) return nullptr;
  auto* raw = reinterpret_cast<uint8_t*>(values);
  if (dataBytes <= 4) {
    for (uint32_t i = 0; i < dataBytes; ++i) raw[i] = e.field[i];
  } else {
    const uint32_t offset = e.Offset();
    if (offset > header.fileLength || dataBytes > header.fileLength - offset || !SeekTo(file, offset) ||
        !ReadExactly(file, raw, dataBytes)) {
      platform::FarFree(values);
      return nullptr;
    }
  }
  // Widen in place from the back, so no element is overwritten before it is read.
  for (uint32_t i = e.count; i-- > 0;) {
    const uint8_t* p = raw + i * elementBytes;
    values[i] = elementBytes == 2 ? TiffShortAt(p, e.order) : TiffLongAt(p, e.order);
  }
  values[e.count] = 0;
  return values;
}

uint32_t* SingleValueArray(uint32_t value) {
  auto* values = static_cast<uint32_t*>(platform::FarAlloc(8));
  if (values) values[0] = value, values[1] = 0;
  return values;
}

bool FitsInt16(uint32_t v) { return v <= uint32_t(kInt16Max); }

}  // namespace

uint16_t TiffShortAt(const uint8_t* b, char byteOrder) {
  return byteOrder == 'M' ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[1] << 8 | b[0]);
}

uint32_t TiffLongAt(const uint8_t* b, char byteOrder) {
  if (byteOrder == 'M') return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  return uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}

uint16_t ReadTiffShort(int16_t file, char byteOrder, bool* ok) {
  uint8_t b[2] = {0, 0};
  const bool got = ReadExactly(file, b, 2);
  if (ok) *ok = got;
  return TiffShortAt(b, byteOrder);
}

uint32_t ReadTiffLong(int16_t file, char byteOrder, bool* ok) {
  uint8_t b[4] = {0, 0, 0, 0};
  const bool got = ReadExactly(file, b, 4);
  if (ok) *ok = got;
  return TiffLongAt(b, byteOrder);
}

bool ReadTiffHeader(int16_t file, TiffHeader& header) {
  const int32_t end = platform::FileSeek(file, 0, 2);
  if (end < 0 || !SeekTo(file, 0)) return false;
  header.fileLength = uint32_t(end);

  uint8_t b[8];
  if (!ReadExactly(file, b, 8)) return false;
  if (b[0] != b[1] || (b[0] != 'I' && b[0] != 'M')) return false;
  header.byteOrder = char(b[0]);
  header.version = TiffShortAt(b + 2, header.byteOrder);
  if (header.version != 42) return false;
  header.directoryOffset = TiffLongAt(b + 4, header.byteOrder);

  // The entry count and every entry it announces must lie inside the file.
  const uint32_t offset = header.directoryOffset;
  if (offset > header.fileLength || header.fileLength - offset < 2 || !SeekTo(file, offset)) return false;
  bool ok = false;
  header.entryCount = ReadTiffShort(file, header.byteOrder, &ok);
  if (!ok) return false;
  return uint64_t(header.entryCount) * kEntryBytes <= header.fileLength - offset - 2;
}

uint32_t TiffStatedWidth(int16_t file) {
  TiffHeader header;
  if (!ReadTiffHeader(file, header)) return 0;
  const uint32_t first = header.directoryOffset + 2;
  for (uint32_t i = 0; i < header.entryCount; ++i) {
    uint8_t raw[kEntryBytes];
    if (!SeekTo(file, first + i * kEntryBytes) || !ReadExactly(file, raw, kEntryBytes)) return 0;
    TiffEntry e;
    e.order = header.byteOrder;
    e.tag = TiffShortAt(raw, e.order);
    e.type = TiffShortAt(raw + 2, e.order);
    e.count = TiffLongAt(raw + 4, e.order);
    e.field = raw + 8;
    if (e.tag == TIFF_TAG_IMAGE_WIDTH && e.Known()) return e.Value();
  }
  return 0;
}

void ReleaseTiffStrips(TiffDirectory& d) {
  platform::FarFree(d.stripOffsets);
  platform::FarFree(d.stripByteCounts);
  d.stripOffsets = nullptr;
  d.stripByteCounts = nullptr;
  d.stripCount = 0;
}

bool ReadTiffDirectory(int16_t file, const TiffHeader& header, TiffDirectory& d, int32_t mostRows) {
  d = TiffDirectory{};
  bool sawBitsPerSample = false;
  uint32_t offsetCount = 0, byteCountCount = 0;
  // samples x bits per sample, refused when the 16-bit field cannot hold it.
  auto recompute = [&d]() {
    const int32_t bits = int32_t(d.samplesPerPixel) * d.bitsPerSample;
    if (bits > kInt16Max) return false;
    d.bitsPerPixel = int16_t(bits);
    return true;
  };
  auto fail = [&d]() {
    ReleaseTiffStrips(d);
    return false;
  };

  const uint32_t first = header.directoryOffset + 2;
  for (uint32_t i = 0; i < header.entryCount; ++i) {
    uint8_t raw[kEntryBytes];
    if (!SeekTo(file, first + i * kEntryBytes) || !ReadExactly(file, raw, kEntryBytes)) return fail();
    TiffEntry e;
    e.order = header.byteOrder;
    e.tag = TiffShortAt(raw, e.order);
    e.type = TiffShortAt(raw + 2, e.order);
    e.count = TiffLongAt(raw + 4, e.order);
    e.field = raw + 8;
    if (!e.Known()) continue;
    const uint32_t v = e.Value();

    switch (e.tag) {
      case TIFF_TAG_IMAGE_WIDTH:
        if (!FitsInt16(v)) return fail();
        d.width = int16_t(v);
        break;
      case TIFF_TAG_IMAGE_LENGTH:
        if (v > uint32_t(mostRows) || v > 65535) return fail();
        d.height = int32_t(v);
        break;
      case TIFF_TAG_BITS_PER_SAMPLE:
        sawBitsPerSample = true;
        if (e.count == 1 && (v == 1 || v == 4 || v == 8 || v == 24)) d.bitsPerSample = int16_t(v);
        if (!FitsInt16(e.count)) return fail();
        d.samplesPerPixel = int16_t(e.count);
        if (!recompute()) return fail();
        break;
      case TIFF_TAG_COMPRESSION:
        d.compression = v > 0xFFFF ? uint16_t(0xFFFF) : uint16_t(v);  // no such scheme
        break;
      case TIFF_TAG_PHOTOMETRIC:
        d.photometric = int16_t(uint16_t(v));
        break;
      case TIFF_TAG_STRIP_OFFSETS:
      case TIFF_TAG_STRIP_BYTE_COUNTS: {
        uint32_t* values = ReadStripArray(file, header, e);
        if (!values) return fail();
        // A repeated tag replaces the earlier array.
        uint32_t*& slot = e.tag == TIFF_TAG_STRIP_OFFSETS ? d.stripOffsets : d.stripByteCounts;
        platform::FarFree(slot);
        slot = values;
        (e.tag == TIFF_TAG_STRIP_OFFSETS ? offsetCount : byteCountCount) = e.count;
        break;
      }
      case TIFF_TAG_ORIENTATION:
        d.rowOrder = (v == 1 || v == 2 || v == 5 || v == 6) ? 2 : 0;
        d.orientation = v > 0xFFFF ? uint16_t(0xFFFF) : uint16_t(v);
        break;
      case TIFF_TAG_SAMPLES_PER_PIXEL:
        if (!FitsInt16(v)) return fail();
        d.samplesPerPixel = int16_t(v);
        if (!recompute()) return fail();
        break;
      case TIFF_TAG_ROWS_PER_STRIP:
        // Anything at least as tall as the largest image is one strip.
        d.rowsPerStrip = v <= 65535 ? int32_t(v) : -1;
        break;
      case TIFF_TAG_PREDICTOR:
        d.predictor = v > 0xFFFF ? uint16_t(0xFFFF) : uint16_t(v);
        break;
      case TIFF_TAG_COLOR_MAP:
        if (e.count > 0xFFFF) return fail();
        d.colorMapOffset = e.Offset() & 0x7FFFFFFFu;
        d.colorMapValueCount = uint16_t(e.count);
        d.colorMapEntries = uint16_t(e.count / 3);
        break;
      default:
        break;
    }
  }

  // Without BitsPerSample a sample has one bit, as TIFF itself defines.
  if (!sawBitsPerSample) {
    d.bitsPerSample = 1;
    if (!recompute()) return fail();
  }
  if (!d.stripByteCounts) {
    const uint64_t bits = uint64_t(uint16_t(d.width)) * uint32_t(d.height) * uint16_t(d.bitsPerPixel);
    const uint64_t bytes = (bits + 7) / 8;
    d.stripByteCounts = SingleValueArray(bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(bytes));
    if (!d.stripByteCounts) return fail();
    byteCountCount = 1;
  }
  if (!d.stripOffsets) {
    d.stripOffsets = SingleValueArray(0);
    if (!d.stripOffsets) return fail();
    offsetCount = 0;
  }
  // Walking one array past the end of the other would leave the buffer.
  d.stripCount = uint16_t(offsetCount < byteCountCount ? offsetCount : byteCountCount);
  return true;
}
