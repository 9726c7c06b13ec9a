#include "readers/tiff.h"

#include <algorithm>
#include <cstring>

#include "identify/identify.h"
#include "identify/tiff_directory.h"
#include "image/image_buffer.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "readers/tiff_layout.h"
#include "readers/tiff_units.h"

namespace {

constexpr uint16_t kNone = 1, kModifiedHuffman = 2, kLzw = 5, kPackBits = 32773;
constexpr uint16_t kTagFillOrder = 266, kTagPlanar = 284;
constexpr int16_t kWhiteIsZero = 0, kBlackIsZero = 1;

// A block from the platform heap, released on every path out.
struct HeapBlock {
  uint8_t* p = nullptr;
  ~HeapBlock() { platform::FarFree(p); }
};

// The directory's strip arrays, released on every path out unless the
// file-backed record took them over.
struct DirectoryGuard {
  TiffDirectory& d;
  ~DirectoryGuard() { ReleaseTiffStrips(d); }
};

struct LzwGuard {
  TiffLzwState s;
  ~LzwGuard() { StopTiffLzw(s); }
};
struct FaxGuard {
  TiffFaxState s;
  ~FaxGuard() { StopModifiedHuffman(s); }
};
struct InputGuard {
  TiffByteInput in;
  ~InputGuard() { CloseTiffByteInput(in); }
};
struct LayoutGuard {
  TiffLayout& layout;
  ~LayoutGuard() { ReleaseTiffLayout(layout); }
};

// Whether the first strip of an LZW file holds pre-5.0 codes.
bool FirstStripIsOldLzw(int16_t file, const TiffDirectory& d, const TiffLayout& layout, uint32_t fileLength) {
  if (d.compression != TIFF_LZW || layout.tiled || d.stripCount == 0) return false;
  const uint32_t at = d.stripOffsets[0];
  uint8_t first[2] = {0, 0};
  if (at >= fileLength || platform::FileSeek(file, int32_t(at), 0) != int32_t(at) ||
      platform::FileRead(file, first, 2) != 2)
    return false;
  if (layout.fillOrder == 2) ReverseTiffBits(first, 2);
  return TiffOldStyleLzw(first);
}

uint32_t FileRowLength(int16_t width, int16_t bitsPerPixel) {
  const uint32_t w = uint16_t(width);
  switch (bitsPerPixel) {
    case 1: return (w + 7) / 8;
    case 4: return (w + 1) / 2;
    case 8: return w;
    case 24: return 3 * w;
    default: return 0;
  }
}

// The tags the directory record does not keep. Nothing here can fail the
// read: an entry that cannot be read leaves the defaults.
TiffSampleLayout ReadSampleLayout(int16_t file, const TiffHeader& header, const TiffDirectory& directory) {
  TiffSampleLayout layout;
  layout.sampleBits = uint16_t(directory.bitsPerSample);
  const char order = header.byteOrder;
  const uint32_t first = header.directoryOffset + 2;
  for (uint32_t i = 0; i < header.entryCount; ++i) {
    uint8_t e[12];
    const uint32_t at = first + i * 12;
    if (platform::FileSeek(file, int32_t(at), 0) != int32_t(at) || platform::FileRead(file, e, 12) != 12) break;
    const uint16_t tag = TiffShortAt(e, order), type = TiffShortAt(e + 2, order);
    const uint32_t count = TiffLongAt(e + 4, order);
    if (type != 3 && type != 4) continue;
    const uint32_t value = type == 3 ? TiffShortAt(e + 8, order) : TiffLongAt(e + 8, order);
    if (tag == kTagFillOrder) layout.fillOrder = uint16_t(value);
    if (tag == kTagPlanar) layout.planar = uint16_t(value);
    if (tag != TIFF_TAG_BITS_PER_SAMPLE || count == 0) continue;
    // Every sample's width: in the field for up to two SHORTs, else at its offset.
    const uint32_t elementBytes = type == 3 ? 2 : 4;
    uint8_t values[64];
    if (count > sizeof values / elementBytes) {
      layout.sampleBits = 0;
      continue;
    }
    if (count * elementBytes <= 4) {
      std::memcpy(values, e + 8, 4);
    } else {
      const uint32_t offset = TiffLongAt(e + 8, order);
      if (offset > 0x7FFFFFFFu || platform::FileSeek(file, int32_t(offset), 0) != int32_t(offset) ||
          platform::FileRead(file, values, count * elementBytes) != count * elementBytes) {
        layout.sampleBits = 0;
        continue;
      }
    }
    uint32_t common = 0;
    for (uint32_t j = 0; j < count; ++j) {
      const uint8_t* p = values + j * elementBytes;
      const uint32_t v = type == 3 ? TiffShortAt(p, order) : TiffLongAt(p, order);
      if (j == 0) common = v;
      else if (v != common) common = 0;
    }
    layout.sampleBits = uint16_t(std::min<uint32_t>(common, 0xFFFF));
  }
  return layout;
}

// Pixels whose samples the stored rows cannot take as they are: grey or RGB
// with extra samples after the colour (alpha, dropped), or with 16-bit
// samples (their high byte kept). Rows are converted in place as they arrive.
struct SampleConversion {
  bool needed = false;
  uint16_t fileSamples = 0;   // samples of a pixel in the file
  uint16_t keptSamples = 0;   // 1 grey, 3 RGB
  uint16_t sampleBytes = 1;   // 1 or 2
  uint16_t highByte = 0;      // offset of a 16-bit sample's high byte
  uint32_t fileRowLength = 0;
  uint8_t* buffer = nullptr;  // where file rows are decoded (a heap block)
};

bool SupportedSamples(const TiffDirectory& d, const TiffSampleLayout& layout);

// The conversion for the first directory, or one with `needed` false when the
// pixels are stored as they are or are not read at all.
SampleConversion ChooseConversion(const TiffDirectory& d, const TiffSampleLayout& layout, char byteOrder) {
  SampleConversion c;
  if (SupportedSamples(d, layout)) return c;
  const int16_t samples = d.samplesPerPixel;
  const uint16_t bits = layout.sampleBits;
  if (layout.planar != 1 || (bits != 8 && bits != 16) || samples < 1 || samples > 16) return c;
  const bool grey = d.photometric == -1 ? samples <= 2 : d.photometric == kWhiteIsZero || d.photometric == kBlackIsZero;
  const bool rgb = d.photometric == -1 ? samples >= 3 : d.photometric == 2;
  if (grey && samples <= 2 && !(samples == 1 && bits == 8)) {
    c.keptSamples = 1;
  } else if (rgb && samples >= 3 && !(samples == 3 && bits == 8)) {
    c.keptSamples = 3;
  } else {
    return c;
  }
  c.needed = true;
  c.fileSamples = uint16_t(samples);
  c.sampleBytes = uint16_t(bits / 8);
  c.highByte = bits == 16 && byteOrder == 'I' ? 1 : 0;
  c.fileRowLength = uint32_t(uint16_t(d.width)) * c.fileSamples * c.sampleBytes;
  return c;
}

// Horizontal differencing undone for any samples: each sample summed with
// the same sample of the pixel before, 16-bit ones in the file's byte order.
void UndoPredictorSamples(uint8_t* row, uint32_t width, const SampleConversion& c) {
  const uint32_t values = width * c.fileSamples;
  if (c.sampleBytes == 1) {
    for (uint32_t i = c.fileSamples; i < values; ++i) row[i] = uint8_t(row[i] + row[i - c.fileSamples]);
    return;
  }
  const uint32_t hi = c.highByte, lo = 1 - c.highByte;
  for (uint32_t i = c.fileSamples; i < values; ++i) {
    uint8_t* v = row + 2 * i;
    const uint8_t* before = v - 2 * c.fileSamples;
    const uint16_t sum = uint16_t(((v[hi] << 8) | v[lo]) + ((before[hi] << 8) | before[lo]));
    v[hi] = uint8_t(sum >> 8);
    v[lo] = uint8_t(sum);
  }
}

// A file row turned into a stored row, in place (the stored row is never
// longer, and each byte is read before its place is written).
void ConvertSamples(uint8_t* row, uint32_t width, const SampleConversion& c) {
  const uint32_t step = uint32_t(c.fileSamples) * c.sampleBytes;
  const uint8_t* in = row + c.highByte;
  uint8_t* out = row;
  for (uint32_t x = 0; x < width; ++x, in += step, out += c.keptSamples)
    for (uint32_t k = 0; k < c.keptSamples; ++k) out[k] = in[k * c.sampleBytes];
}

// A decoded file row made ready for the stored row: the predictor where the
// row needs the general form, then the conversion.
void FinishFileRow(uint8_t* row, const TiffDirectory& d, const SampleConversion& c) {
  if (!c.needed) return;
  if (d.predictor == 2 && d.compression == 5) UndoPredictorSamples(row, uint32_t(uint16_t(d.width)), c);
  ConvertSamples(row, uint32_t(uint16_t(d.width)), c);
}

// Where file row k is decoded: the frame's row, or the conversion's buffer
// when the file's row is longer than the stored one.
uint8_t* DecodeTarget(ReaderFrame& frame, int32_t k, const SampleConversion& c) {
  return c.needed ? c.buffer : frame.RowDestination(k);
}

// A decoded file row to the frame, converted first where it must be.
StatusCode DeliverFileRow(ReaderFrame& frame, int32_t k, uint8_t* row, const TiffDirectory& d,
                          const SampleConversion& c) {
  if (c.needed) {
    FinishFileRow(row, d, c);
    uint8_t* stored = frame.RowDestination(k);
    if (!stored) return STATUS_FAILED;
    std::memcpy(stored, row, size_t(uint16_t(d.width)) * c.keptSamples);
    row = stored;
  }
  return frame.DeliverRow(k, row);
}

// The depths whose rows the reader knows: 1, 4 and 8-bit single samples and
// 8-bit RGB, stored interleaved.
bool SupportedSamples(const TiffDirectory& d, const TiffSampleLayout& layout) {
  if (d.samplesPerPixel == 1) {
    return (d.bitsPerPixel == 1 || d.bitsPerPixel == 4 || d.bitsPerPixel == 8 || d.bitsPerPixel == 24) &&
           layout.sampleBits == uint16_t(d.bitsPerPixel);
  }
  return d.samplesPerPixel == 3 && d.bitsPerPixel == 24 && layout.sampleBits == 8 && layout.planar == 1;
}

// The palette of a gray image of 1, 4 or 8 bits.
uint16_t GrayRamp(uint8_t* palette, int16_t bitsPerPixel, bool whiteIsZero) {
  const uint16_t count = uint16_t(1u << bitsPerPixel);
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t v;
    if (bitsPerPixel == 1) v = i ? 255 : 0;
    else if (bitsPerPixel == 4) v = uint8_t(8 + 16 * i);
    else v = uint8_t(i);
    if (whiteIsZero) v = bitsPerPixel == 1 ? uint8_t(255 - v) : bitsPerPixel == 4 ? uint8_t(247 - 16 * i)
                                                                                  : uint8_t(255 - i);
    palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = v;
  }
  return count;
}

// The colour map: reds, greens, blues of 16-bit values, their high bytes
// kept; at most 256 entries. 1, or -4, -1, -7.
StatusCode ReadColourMap(int16_t file, const TiffHeader& header, const TiffDirectory& d, uint8_t* palette,
                         uint16_t& entries) {
  const uint32_t offset = d.colorMapOffset;
  if (platform::FileSeek(file, int32_t(offset), 0) != int32_t(offset)) return STATUS_SEEK_FAILED;
  const uint32_t bytes = uint32_t(d.colorMapValueCount) * 2;
  HeapBlock values;
  values.p = static_cast<uint8_t*>(platform::FarAlloc(bytes));
  if (!values.p) return STATUS_NO_MEMORY;
  if (platform::FileRead(file, values.p, bytes) != bytes) return STATUS_SHORT_READ;
  const uint32_t n = d.colorMapEntries;
  entries = uint16_t(std::min<uint32_t>(n, 256));
  for (uint32_t i = 0; i < entries; ++i)
    for (uint32_t c = 0; c < 3; ++c) palette[3 * i + c] = values.p[2 * (c * n + i) + (header.byteOrder == 'M' ? 0 : 1)];
  return STATUS_OK;
}

// The palette: the colour map, or a gray ramp. A missing photometric
// interpretation reads bilevel images as WhiteIsZero, others BlackIsZero.
StatusCode SetTiffPalette(ReaderFrame& frame, const TiffHeader& header, const TiffDirectory& d, int16_t bitsPerPixel) {
  ImageBuffer& image = frame.image();
  image.flags &= uint16_t(~IB_GRAY);
  if (bitsPerPixel > 8) return STATUS_OK;
  uint8_t palette[768];
  std::memcpy(palette, image.palette, sizeof palette);
  uint16_t entries = 0;
  if (d.colorMapEntries > 0) {
    const StatusCode s = ReadColourMap(frame.file(), header, d, palette, entries);
    if (s != STATUS_OK) return frame.Fail(s);
  } else {
    const int16_t photometric = d.photometric >= 0 ? d.photometric
                                : bitsPerPixel == 1 ? kWhiteIsZero
                                                    : kBlackIsZero;
    entries = GrayRamp(palette, bitsPerPixel, photometric == kWhiteIsZero);
    image.flags |= IB_GRAY;
  }
  std::memcpy(image.palette, palette, sizeof palette);
  image.colorCount = int16_t(entries);
  return STATUS_OK;
}

// The layouts the strip reader below does not take: tiles, planes, turned
// rows and the newer compressions and samples.
StatusCode ReadTiffUnits(ReaderFrame& frame, ReaderContext& context, const TiffHeader& header, TiffDirectory& d,
                         const TiffLayout& layout, const TiffPlan& plan) {
  ImageBuffer& image = frame.image();
  StatusCode s;
  if ((s = frame.PrepareRecord(plan.width, plan.height, plan.bitsPerPixel)) != STATUS_OK) return s;
  image.rowOrder = 2;
  // JPEG colour comes from the decoder blue first.
  image.blueFirst = d.compression == TIFF_JPEG && plan.bitsPerPixel == 24 ? 1 : 0;
  image.format = FORMAT_TIFF;
  if ((s = frame.AllocateStorage()) != STATUS_OK) return s;
  // A palette file's colour map, or the ramp of a grey one (2-bit and deeper
  // grey samples arrive as 8-bit values).
  if ((s = SetTiffPalette(frame, header, d, plan.bitsPerPixel)) != STATUS_OK) return s;
  if ((s = frame.PrepareScreen()) != STATUS_OK) return s;
  if (frame.FileBacked()) {
    // These rows are not the file's bytes: they cannot be read in place.
    image.storageHandle = 0;
    image.procData = nullptr;
    image.closeProc = nullptr;
    FreeImageStorage(image);
    return frame.FailEarly(STATUS_NOT_IN_SOURCE);
  }
  if ((s = frame.PrepareRows((uint32_t(uint16_t(plan.width)) + 4) * 4)) != STATUS_OK) return s;
  return DecodeTiffUnits(frame, header, d, layout, plan, context.tiffJpeg, context.tiffJpegState);
}

struct LzwStreamGuard {
  TiffLzwStream s;
  ~LzwStreamGuard() { CloseTiffLzwStream(s); }
};

// LZW strips read and expanded as they go, a row at a time.
StatusCode ReadStreamedLzwStrips(ReaderFrame& frame, const TiffDirectory& d, const TiffSampleLayout& layout,
                                 const SampleConversion& conversion, TiffStripState& strips, uint32_t rowsPerStrip,
                                 uint32_t rowLength) {
  InputGuard input;
  LzwStreamGuard stream;
  // The decoder's table and window first: the input buffer does with less.
  if (OpenTiffLzwStream(stream.s) != STATUS_OK ||
      OpenTiffByteInput(input.in, frame.file(), layout.fillOrder == 2) != STATUS_OK)
    return frame.Fail(STATUS_NO_MEMORY);
  const uint32_t width = uint32_t(uint16_t(d.width));
  int32_t k = 0;
  for (uint32_t s = 0; k < d.height; ++s) {
    const uint32_t rows = std::min<uint32_t>(rowsPerStrip, uint32_t(d.height - k));
    uint32_t bytes = TiffStripBytes(strips, uint16_t(std::min<uint32_t>(s, 0xFFFF)));
    if (bytes && !SeekTiffByteInput(input.in, strips.offsets[s])) bytes = 0;
    StartTiffLzwStrip(stream.s, input.in, bytes);
    for (uint32_t j = 0; j < rows; ++j, ++k) {
      uint8_t* row = DecodeTarget(frame, k, conversion);
      if (!row) return frame.Fail(STATUS_FAILED);
      const uint32_t got = ReadTiffLzwStream(stream.s, row, rowLength);
      if (got < rowLength) std::memset(row + got, 0, rowLength - got), frame.NoteDataEnded(k);
      if (!conversion.needed && d.predictor == 2 && d.bitsPerPixel == 8) UndoPredictor8(width, row, row);
      if (!conversion.needed && d.predictor == 2 && d.bitsPerPixel == 24) UndoPredictor24(width, row, row);
      if (StatusCode r = DeliverFileRow(frame, k, row, d, conversion); r != STATUS_OK) return frame.Fail(r);
    }
  }
  return STATUS_OK;
}

// Rows of the compressions that take a strip whole (LZW, Modified Huffman):
// each strip is read into the input buffer and decoded, and its rows are
// delivered in turn. LZW fills an output buffer of the strip's rows first;
// Modified Huffman rows start on a byte of the input, so they are decoded
// one by one straight into their destination.
StatusCode ReadCompressedStrips(ReaderFrame& frame, const TiffDirectory& d, const TiffSampleLayout& layout,
                                const SampleConversion& conversion, TiffStripState& strips, uint32_t rowsPerStrip,
                                uint32_t rowLength) {
  const int16_t file = frame.file();
  const int32_t height = d.height;
  const bool lzw = d.compression == kLzw;
  uint32_t largest = 0;
  for (uint16_t i = 0; i < strips.stripCount; ++i) largest = std::max(largest, TiffStripBytes(strips, i));

  const uint32_t outputSize = rowsPerStrip * rowLength + 10;
  HeapBlock input, output;
  LzwGuard lzwState;
  FaxGuard fax;
  input.p = static_cast<uint8_t*>(platform::FarAlloc(std::max<uint32_t>(largest, 1)));
  if (lzw) {
    output.p = static_cast<uint8_t*>(platform::FarAlloc(outputSize));
    if (!input.p || !output.p || StartTiffLzw(lzwState.s, outputSize) != STATUS_OK) {
      // Strips too large for memory: decode them as a stream instead.
      platform::FarFree(input.p);
      platform::FarFree(output.p);
      input.p = output.p = nullptr;
      StopTiffLzw(lzwState.s);
      return ReadStreamedLzwStrips(frame, d, layout, conversion, strips, rowsPerStrip, rowLength);
    }
  } else if (!input.p || StartModifiedHuffman(fax.s) != STATUS_OK) {
    return frame.Fail(STATUS_NO_MEMORY);
  }

  const bool predict8 = lzw && !conversion.needed && d.predictor == 2 && d.bitsPerPixel == 8;
  const bool predict24 = lzw && !conversion.needed && d.predictor == 2 && d.bitsPerPixel == 24;
  int32_t k = 0;
  for (uint32_t s = 0; k < height; ++s) {
    const uint32_t rows = std::min<uint32_t>(rowsPerStrip, uint32_t(height - k));
    uint32_t got = 0;
    if (s < strips.stripCount) {
      const uint32_t offset = strips.offsets[s];
      const uint32_t bytes = TiffStripBytes(strips, uint16_t(s));
      if (bytes && platform::FileSeek(file, int32_t(offset), 0) == int32_t(offset))
        got = platform::FileRead(file, input.p, bytes);
      if (layout.fillOrder == 2) ReverseTiffBits(input.p, got);
    }
    // Rows the strips do not hold are delivered blank, never stale: a
    // damaged LZW strip keeps what was decoded, a damaged Modified Huffman
    // strip the rows before the bad code.
    uint32_t good = 0;
    if (lzw) {
      if (got) DecodeTiffLzwStrip(lzwState.s, input.p, got, output.p, outputSize, &good);
      if (good < rows * rowLength) {
        std::memset(output.p + good, 0, rows * rowLength - good);
        frame.NoteDataEnded(k + int32_t(good / rowLength));
      }
    }
    uint32_t used = 0;
    bool faxOk = got > 0;
    for (uint32_t j = 0; j < rows; ++j, ++k) {
      uint8_t* row = DecodeTarget(frame, k, conversion);
      if (!row) return frame.Fail(STATUS_FAILED);
      if (lzw) {
        const uint8_t* decoded = output.p + j * rowLength;
        if (predict8) UndoPredictor8(uint32_t(d.width), decoded, row);
        else if (predict24) UndoPredictor24(uint32_t(d.width), decoded, row);
        else std::memcpy(row, decoded, rowLength);
      } else {
        uint32_t n = 0;
        faxOk = faxOk && DecodeModifiedHuffmanRows(fax.s, input.p + used, got - used, row, 1,
                                                   uint32_t(uint16_t(d.width)), rowLength, nullptr, &n) == 1;
        if (!faxOk) std::memset(row, 0, rowLength), frame.NoteDataEnded(k);
        used += n;
      }
      if (StatusCode r = DeliverFileRow(frame, k, row, d, conversion); r != STATUS_OK) return frame.Fail(r);
    }
  }
  return STATUS_OK;
}

}  // namespace

// ---------------------------------------------------------------- strips

uint32_t TiffStripBytes(const TiffStripState& strips, uint16_t i) {
  if (i >= strips.stripCount) return 0;
  const uint32_t offset = strips.offsets[i];
  if (offset >= strips.fileLength) return 0;
  return std::min(strips.byteCounts[i], strips.fileLength - offset);
}

bool StartTiffStrip(TiffStripState& strips, TiffByteInput& input, uint32_t i) {
  if (i >= strips.stripCount) {
    strips.index = strips.stripCount;
    strips.left = 0;
    return false;
  }
  strips.index = int32_t(i);
  strips.left = TiffStripBytes(strips, uint16_t(i));
  if (strips.left && !SeekTiffByteInput(input, strips.offsets[i])) strips.left = 0;
  return true;
}

uint32_t ReadStripBytes(TiffByteInput& input, TiffStripState& strips, uint32_t count, uint8_t* destination) {
  uint32_t got = 0;
  while (got < count) {
    if (strips.left == 0) {
      if (uint32_t(strips.index + 1) > strips.last || !StartTiffStrip(strips, input, uint32_t(strips.index + 1)))
        break;
      continue;
    }
    const uint32_t take = std::min(strips.left, count - got);
    const uint32_t n = ReadTiffBytes(input, destination + got, take);
    got += n;
    strips.left = n < take ? 0 : strips.left - n;
  }
  return got;
}

// ---------------------------------------------------------------- file-backed source

int16_t TiffSourceOpen(int16_t, void*) { return 1; }

int32_t TiffSourceRead(int16_t handle, uint32_t offset, uint8_t* destination, uint32_t count, void* data) {
  auto* source = static_cast<TiffSourceData*>(data);
  if (!source || source->compression != kNone || !source->stripOffsets || !source->stripByteCounts) return 0;
  // The strip holding `offset`, by adding up the strips' byte counts.
  uint32_t i = 0;
  uint64_t start = 0;
  while (i < source->stripCount && offset - start >= source->stripByteCounts[i]) {
    start += source->stripByteCounts[i];
    ++i;
  }
  uint32_t got = 0, within = uint32_t(offset - start);
  for (; i < source->stripCount && got < count; ++i, within = 0) {
    const uint32_t want = std::min(source->stripByteCounts[i] - within, count - got);
    const uint64_t at = uint64_t(source->stripOffsets[i]) + within;
    if (at > 0x7FFFFFFFu || platform::FileSeek(handle, int32_t(at), 0) != int32_t(at)) break;
    const uint32_t n = platform::FileRead(handle, destination + got, want);
    got += n;
    if (n < want) break;
  }
  return int32_t(got);
}

int16_t TiffSourceClose(int16_t handle, void* data) {
  platform::FileClose(handle);
  if (auto* source = static_cast<TiffSourceData*>(data)) {
    platform::FarFree(source->stripOffsets);
    platform::FarFree(source->stripByteCounts);
    source->stripOffsets = source->stripByteCounts = nullptr;
    source->stripOffsetsCopy = source->stripByteCountsCopy = nullptr;
    source->stripCount = 0;
  }
  return 1;
}

// ---------------------------------------------------------------- the reader

StatusCode ReadTiff(ReaderContext& context, ReaderVariant variant, const char* path, ImageBuffer& image,
                    uint16_t targets, uint16_t request, int16_t x, int16_t y) {
  ReaderFrame frame(context, variant, image, targets, request, x, y, FORMAT_TIFF, RowLayout::Tiff);
  StatusCode s = frame.Open(path);
  if (s != STATUS_OK) return s;
  const int16_t file = frame.file();

  TiffHeader header;
  if (!ReadTiffHeader(file, header)) return frame.FailEarly(STATUS_BAD_FORMAT);
  const int32_t position = platform::FileSeek(file, 0, 1);
  if (position < 0) return frame.FailEarly(STATUS_SEEK_FAILED);
  TiffDirectory d;
  if (!ReadTiffDirectory(file, header, d, frame.MostRows())) return frame.FailEarly(STATUS_BAD_FORMAT);
  DirectoryGuard directoryGuard{d};

  TiffLayout units;
  LayoutGuard layoutGuard{units};
  if (!ReadTiffLayout(file, header, d, units)) return frame.FailEarly(STATUS_NO_MEMORY);
  if ((s = CheckTiffSupport(d, units, context.tiffJpeg != nullptr, nullptr, 0)) != STATUS_OK)
    return frame.FailEarly(s);
  const TiffPlan plan = PlanTiff(d, units, FirstStripIsOldLzw(file, d, units, header.fileLength));
  if (plan.general) return ReadTiffUnits(frame, context, header, d, units, plan);

  // Refused before anything is allocated or shown: schemes this reader does
  // not decode, and depths whose rows it cannot lay out.
  const uint16_t compression = d.compression;
  if (compression != kNone && compression != kModifiedHuffman && compression != kLzw && compression != kPackBits)
    return frame.FailEarly(STATUS_TIFF_COMPRESSION);
  const TiffSampleLayout layout = ReadSampleLayout(file, header, d);
  const SampleConversion conversion = ChooseConversion(d, layout, header.byteOrder);
  if ((!SupportedSamples(d, layout) && !conversion.needed) || d.width < 1 || d.height < 1)
    return frame.FailEarly(STATUS_BAD_FORMAT);
  if (compression == kModifiedHuffman && (d.bitsPerPixel != 1 || conversion.needed))
    return frame.FailEarly(STATUS_BAD_FORMAT);
  // From here on the directory describes the stored pixels; the file's rows
  // are `rowLength` long.
  const uint32_t rowLength = conversion.needed ? conversion.fileRowLength : FileRowLength(d.width, d.bitsPerPixel);
  if (conversion.needed) d.bitsPerPixel = int16_t(8 * conversion.keptSamples);
  const uint32_t rowsPerStrip =
      d.rowsPerStrip <= 0 || d.rowsPerStrip > d.height ? uint32_t(d.height) : uint32_t(d.rowsPerStrip);

  if ((s = frame.PrepareRecord(d.width, d.height, d.bitsPerPixel)) != STATUS_OK) return s;
  image.rowOrder = uint8_t(d.rowOrder);
  image.blueFirst = 0;
  image.format = FORMAT_TIFF;
  if ((s = frame.AllocateStorage()) != STATUS_OK) return s;

  if ((s = SetTiffPalette(frame, header, d, d.bitsPerPixel)) != STATUS_OK) return s;
  if ((s = frame.PrepareScreen()) != STATUS_OK) return s;

  if (frame.FileBacked() && conversion.needed) {
    // The file's samples are not the stored ones: they cannot be read in place.
    image.storageHandle = 0;
    image.procData = nullptr;
    image.closeProc = nullptr;
    FreeImageStorage(image);
    return frame.FailEarly(STATUS_NOT_IN_SOURCE);
  }
  if (frame.FileBacked()) {
    auto* source = static_cast<TiffSourceData*>(platform::FarAlloc(sizeof(TiffSourceData)));
    if (!source) return frame.Fail(STATUS_NO_MEMORY);
    *source = TiffSourceData{compression, uint32_t(position), d.stripOffsets, d.stripByteCounts,
                             d.stripOffsets,  d.stripByteCounts, d.stripCount};
    // The record owns the strip arrays from here; its close releases them.
    d.stripOffsets = d.stripByteCounts = nullptr;
    image.procData = source;
    image.openProc = TiffSourceOpen;
    image.readProc = TiffSourceRead;
    image.closeProc = TiffSourceClose;
    image.sourceStride = uint16_t(rowLength);
    return frame.KeepFileOpen();
  }

  if ((s = frame.PrepareRows((uint32_t(uint16_t(d.width)) + 4) * 4)) != STATUS_OK) return s;
  HeapBlock fileRow;
  SampleConversion rows = conversion;
  if (rows.needed) {
    fileRow.p = static_cast<uint8_t*>(platform::FarAlloc(rowLength + 16));
    if (!fileRow.p) return frame.Fail(STATUS_NO_MEMORY);
    rows.buffer = fileRow.p;
  }
  TiffStripState strips;
  strips.offsets = d.stripOffsets;
  strips.byteCounts = d.stripByteCounts;
  strips.stripCount = d.stripCount;
  strips.fileLength = header.fileLength;

  if (compression == kModifiedHuffman || compression == kLzw) {
    if ((s = ReadCompressedStrips(frame, d, layout, rows, strips, rowsPerStrip, rowLength)) != STATUS_OK)
      return s;
    return frame.Finish();
  }

  InputGuard input;
  if (OpenTiffByteInput(input.in, file, layout.fillOrder == 2) != STATUS_OK) return frame.Fail(STATUS_NO_MEMORY);
  bool more = true;  // the strip list still has data
  for (int32_t k = 0; k < d.height; ++k) {
    uint8_t* row = DecodeTarget(frame, k, rows);
    if (!row) return frame.Fail(STATUS_FAILED);
    // Each strip starts where its offset says, whatever the one before left
    // over; when the strips' rows are known, a row never borrows from the next.
    if (uint32_t(k) % rowsPerStrip == 0) {
      more = StartTiffStrip(strips, input.in, uint32_t(k) / rowsPerStrip);
      if (rowsPerStrip < uint32_t(d.height)) strips.last = uint32_t(k) / rowsPerStrip;
    }
    uint32_t got = 0;
    if (compression == kNone) {
      if (more) got = ReadStripBytes(input.in, strips, rowLength, row);
    } else {
      // PackBits rows run on in the file; the next strip follows when this
      // one's bytes are used up.
      if (more && strips.left == 0 && rowsPerStrip == uint32_t(d.height) && k > 0)
        more = StartTiffStrip(strips, input.in, uint32_t(strips.index + 1));
      if (more && TiffStripBytes(strips, uint16_t(strips.index)) > 0) {
        const uint32_t used = DecodePackBitsRow(row, input.in, rowLength);
        strips.left -= std::min(used, strips.left);
        got = rowLength;
        if (input.in.ended) frame.NoteDataEnded(k);
      }
    }
    // Bytes the strips do not hold are blank.
    if (got < rowLength) std::memset(row + got, 0, rowLength - got), frame.NoteDataEnded(k);
    if (StatusCode r = DeliverFileRow(frame, k, row, d, rows); r != STATUS_OK) return frame.Fail(r);
  }
  return frame.Finish();
}

bool DescribeTiffRefusal(const char* path, bool hasJpeg, char* reason, size_t reasonSize) {
  if (!reason || reasonSize == 0) return false;
  reason[0] = 0;
  const int16_t file = platform::FileOpenRead(path);
  if (file < 0) return false;
  TiffHeader header;
  TiffDirectory d;
  TiffLayout layout;
  bool refused = false;
  if (ReadTiffHeader(file, header) && ReadTiffDirectory(file, header, d, 65535)) {
    if (ReadTiffLayout(file, header, d, layout))
      refused = CheckTiffSupport(d, layout, hasJpeg, reason, reasonSize) != STATUS_OK && reason[0] != 0;
    ReleaseTiffLayout(layout);
    ReleaseTiffStrips(d);
  }
  platform::FileClose(file);
  return refused;
}
