/*
 * Gathers the directory tags that describe a TIFF's samples, tiles, inks and JPEG tables, and
 * decides whether such a picture can be read. ReadTiffLayout walks the directory entries and fills
 * a TiffLayout, leaving the record's defaults for tags that are absent; damage is noted in flags
 * instead of failing the call. CheckTiffSupport then weighs that record together with the
 * TiffDirectory and returns the first ground for refusal, relying on those flags and on the 0 that
 * stands for samples that differ. The tile arrays belong to the record until ReleaseTiffLayout.
 */
#include "readers/tiff_layout.h"

#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/memory.h"

namespace {

constexpr uint16_t kTagFillOrder = 266, kTagPlanar = 284, kTagT4Options = 292, kTagT6Options = 293,
                   kTagTileWidth = 322, kTagTileLength = 323, kTagTileOffsets = 324, kTagTileByteCounts = 325,
                   kTagInkSet = 332, kTagNumberOfInks = 334, kTagSampleFormat = 339, kTagJpegTables = 347,
                   kTagYCbCrCoefficients = 529, kTagYCbCrSubSampling = 530, kTagReferenceBlackWhite = 532;
constexpr uint16_t kTypeByte = 1, kTypeUndefined = 7;

// The seek offset is a signed 32-bit number, so positions from 2 GiB on are refused before the
// cast could turn them negative; landing elsewhere counts as failure too.
bool SeekTo(int16_t file, uint32_t position) {
  return position <= 0x7FFFFFFFu && platform::FileSeek(file, int32_t(position), 0) == int32_t(position);
}

// field stays in the file's byte order: it holds the values themselves when they take at most 4
// bytes, and otherwise the offset where they stand.
struct Entry {
  uint16_t tag = 0, type = 0;
  uint32_t count = 0;
  uint8_t field[4] = {};
};

// 0 marks a type whose values are not read; ReadValues then returns 0 and the caller keeps its
// default.
uint32_t ElementBytes(uint16_t type) {
  switch (type) {
    case kTypeByte: case kTypeUndefined: return 1;
    case TIFF_TYPE_SHORT: return 2;
    case TIFF_TYPE_LONG: return 4;
    case TIFF_TYPE_RATIONAL: return 8;
    default: return 0;
  }
}

// Up to `max` values of an entry, as numbers (a RATIONAL as its quotient):
// the number read, or -1 when they lie outside the file.
int32_t ReadValues(int16_t file, const TiffHeader& h, const Entry& e, double* out, uint32_t max) {
  const uint32_t size = ElementBytes(e.type);
  if (size == 0 || e.type == kTypeUndefined) return 0;
  const uint32_t n = e.count < max ? e.count : max;
  uint8_t raw[64];
  if (uint64_t(n) * size > sizeof raw) return -1;
  // The full count decides, not the clipped n: three SHORTs asked for with max 1 need 2 bytes, yet
  // the file keeps all 6 elsewhere and field is an offset.
  if (uint64_t(e.count) * size <= 4) {
    std::memcpy(raw, e.field, 4);
  } else {
    const uint32_t at = TiffLongAt(e.field, h.byteOrder);
    if (at > h.fileLength || n * size > h.fileLength - at || !SeekTo(file, at) ||
        platform::FileRead(file, raw, n * size) != n * size)
      return -1;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* p = raw + i * size;
    switch (e.type) {
      case kTypeByte: out[i] = p[0]; break;
      case TIFF_TYPE_SHORT: out[i] = TiffShortAt(p, h.byteOrder); break;
      case TIFF_TYPE_LONG: out[i] = TiffLongAt(p, h.byteOrder); break;
      default: {
        // A zero denominator gives 0.0, so that no infinity or NaN reaches the integer casts of
        // the callers.
        const uint32_t den = TiffLongAt(p + 4, h.byteOrder);
        out[i] = den ? double(TiffLongAt(p, h.byteOrder)) / den : 0.0;
      }
    }
  }
  return int32_t(n);
}

// A SHORT or LONG array of `count` values from the heap, or nullptr (with
// `unreadable` set when the file does not hold it).
uint32_t* ReadArray(int16_t file, const TiffHeader& h, const Entry& e, bool& unreadable, bool& noMemory) {
  const uint32_t size = e.type == TIFF_TYPE_SHORT ? 2 : e.type == TIFF_TYPE_LONG ? 4 : 0;
  // The limit of 2^24 values keeps the allocation within 64 MiB and e.count * 4 within 32 bits. An
  // empty array counts as unreadable.
  if (size == 0 || e.count == 0 || e.count > (1u << 24)) {
    unreadable = true;
    return nullptr;
  }
  const uint64_t bytes = uint64_t(e.count) * size;
  auto* values = static_cast<uint32_t*>(platform::FarAlloc(e.count * 4));
  if (!values) {
    noMemory = true;
    return nullptr;
  }
  // The raw values are read into the result's own memory: a SHORT array fills the lower half, then
  // is spread out to 32 bits a value.
  auto* raw = reinterpret_cast<uint8_t*>(values);
  if (bytes <= 4) {
    std::memcpy(raw, e.field, size_t(bytes));
  } else {
    const uint32_t at = TiffLongAt(e.field, h.byteOrder);
    if (at > h.fileLength || bytes > h.fileLength - at || !SeekTo(file, at) ||
        platform::FileRead(file, raw, uint32_t(bytes)) != bytes) {
      platform::FarFree(values);
      unreadable = true;
      return nullptr;
    }
  }
  // Widened from the back, so nothing is overwritten before it is read.
  for (uint32_t i = e.count; i-- > 0;) {
    const uint8_t* p = raw + i * size;
    values[i] = size == 2 ? TiffShortAt(p, h.byteOrder) : TiffLongAt(p, h.byteOrder);
  }
  return values;
}

// The common value of a per-sample tag, 0 when the samples differ.
uint16_t CommonValue(const double* v, int32_t n) {
  // Bit sizes 8, 8, 8 give 8, while 5, 6, 5 give 0, which CheckTiffSupport refuses. Larger numbers
  // stop at 65535, so none is cut down to a plausible small value.
  if (n <= 0) return 0;
  for (int32_t i = 1; i < n; ++i)
    if (v[i] != v[0]) return 0;
  return v[0] > 0xFFFF ? uint16_t(0xFFFF) : uint16_t(v[0]);
}

}  // namespace

// Returns false only when memory ran out, with the tile arrays released; a damaged directory still
// returns true and is reported by CheckTiffSupport. L must be a valid record on entry, since the
// arrays it holds are released first.
bool ReadTiffLayout(int16_t file, const TiffHeader& h, const TiffDirectory& d, TiffLayout& L) {
  ReleaseTiffLayout(L);
  L = TiffLayout{};
  L.samples = uint16_t(d.samplesPerPixel);
  L.sampleBits = uint16_t(d.bitsPerSample);
  bool noMemory = false, sawInks = false;
  // The entries follow the directory's 2-byte count, 12 bytes apiece.
  const uint32_t first = h.directoryOffset + 2;
  for (uint32_t i = 0; i < h.entryCount; ++i) {
    uint8_t raw[12];
    // Seeks for each entry because reading a tag's values moves the file position. A short read
    // ends the walk, and the tags found so far stay.
    if (!SeekTo(file, first + i * 12) || platform::FileRead(file, raw, 12) != 12) {
      L.tagsUnreadable = true;
      break;
    }
    Entry e;
    e.tag = TiffShortAt(raw, h.byteOrder);
    e.type = TiffShortAt(raw + 2, h.byteOrder);
    e.count = TiffLongAt(raw + 4, h.byteOrder);
    std::memcpy(e.field, raw + 8, 4);
    double v[8] = {};
    switch (e.tag) {
      case TIFF_TAG_BITS_PER_SAMPLE: {
        double bits[16];
        const int32_t n = ReadValues(file, h, e, bits, 16);
        // More than 16 samples give 0, because the 16 values read could not show that the rest
        // agree with them.
        if (n < 0) L.tagsUnreadable = true;
        else if (n > 0) L.sampleBits = e.count > 16 ? 0 : CommonValue(bits, n);
        break;
      }
      case kTagSampleFormat: {
        double formats[16];
        const int32_t n = ReadValues(file, h, e, formats, 16);
        if (n < 0) L.tagsUnreadable = true;
        else if (n > 0) L.sampleFormat = e.count > 16 ? 0 : CommonValue(formats, n);
        break;
      }
      case TIFF_TAG_ORIENTATION:
        if (ReadValues(file, h, e, v, 1) == 1) L.orientation = v[0] >= 1 && v[0] <= 8 ? uint16_t(v[0]) : 1;
        break;
      case kTagFillOrder:
        if (ReadValues(file, h, e, v, 1) == 1) L.fillOrder = uint16_t(v[0]);
        break;
      case kTagPlanar:
        if (ReadValues(file, h, e, v, 1) == 1) L.planar = uint16_t(v[0]);
        break;
      case kTagInkSet:
        if (ReadValues(file, h, e, v, 1) == 1) L.inkSet = uint16_t(v[0]);
        break;
      case kTagNumberOfInks:
        if (ReadValues(file, h, e, v, 1) == 1) L.inks = uint16_t(v[0]), sawInks = true;
        break;
      case kTagT4Options:
        if (ReadValues(file, h, e, v, 1) == 1) L.t4Options = uint32_t(v[0]);
        break;
      case kTagT6Options:
        if (ReadValues(file, h, e, v, 1) == 1) L.t6Options = uint32_t(v[0]);
        break;
      case kTagTileWidth:
        if (ReadValues(file, h, e, v, 1) == 1) L.tileWidth = uint32_t(v[0]), L.tiled = true;
        break;
      case kTagTileLength:
        if (ReadValues(file, h, e, v, 1) == 1) L.tileLength = uint32_t(v[0]), L.tiled = true;
        break;
      case kTagTileOffsets:
      case kTagTileByteCounts: {
        // Any tile tag marks the picture as tiled, even if its array can't be read, so that a
        // damaged tiled file isn't taken for one in strips.
        L.tiled = true;
        uint32_t* values = ReadArray(file, h, e, L.tagsUnreadable, noMemory);
        uint32_t*& slot = e.tag == kTagTileOffsets ? L.tileOffsets : L.tileByteCounts;
        platform::FarFree(slot);
        slot = values;
        if (e.tag == kTagTileOffsets || !L.tileCount || e.count < L.tileCount) L.tileCount = values ? e.count : 0;
        break;
      }
      case kTagYCbCrSubSampling:
        if (ReadValues(file, h, e, v, 2) == 2) L.subH = uint16_t(v[0]), L.subV = uint16_t(v[1]);
        break;
      case kTagYCbCrCoefficients:
        // A middle coefficient of 0, as a zero denominator gives, leaves all three as they were.
        if (ReadValues(file, h, e, v, 3) == 3 && v[1] > 0) L.luma[0] = v[0], L.luma[1] = v[1], L.luma[2] = v[2];
        break;
      case kTagReferenceBlackWhite:
        if (ReadValues(file, h, e, v, 6) == 6) {
          std::memcpy(L.referenceBlackWhite, v, sizeof L.referenceBlackWhite);
          L.sawReferenceBlackWhite = true;
        }
        break;
      case kTagJpegTables:
        if (e.type == kTypeUndefined || e.type == kTypeByte) {
          L.jpegTablesLength = e.count;
          // Only the place and length of the tables are kept. Tables outside the file merely set a
          // flag, which CheckTiffSupport heeds for JPEG compression alone.
          L.jpegTablesOffset = e.count <= 4 ? 0 : TiffLongAt(e.field, h.byteOrder);
          if (e.count > 4 && (L.jpegTablesOffset > h.fileLength || e.count > h.fileLength - L.jpegTablesOffset))
            L.jpegTablesOutside = true;
          if (e.count <= 4) L.jpegTablesLength = 0;  // too short to hold a table
        }
        break;
      default:
        break;
    }
  }
  // Without the tag, each sample counts as an ink. This waits for the end of the walk, when it is
  // known that the tag is absent.
  if (!sawInks) L.inks = L.samples;
  // Both tile arrays must be there, and only as many tiles as both hold count.
  if (L.tiled && (!L.tileOffsets || !L.tileByteCounts)) L.tileCount = 0;
  // Missing memory is no fault of the file, so it ends in false and not in a flag for
  // CheckTiffSupport.
  if (noMemory) {
    ReleaseTiffLayout(L);
    return false;
  }
  return true;
}

// Clears the pointers and the count together, so a second call can't free the arrays again. The
// other fields keep their values.
void ReleaseTiffLayout(TiffLayout& L) {
  platform::FarFree(L.tileOffsets);
  platform::FarFree(L.tileByteCounts);
  L.tileOffsets = L.tileByteCounts = nullptr;
  L.tileCount = 0;
}

// Names for messages, including compressions that are read; nullptr for codes without a name, for
// which CheckTiffSupport gives the number alone.
const char* TiffCompressionName(uint16_t c) {
  switch (c) {
    case TIFF_NONE: return "no compression";
    case TIFF_MODIFIED_HUFFMAN: return "CCITT Modified Huffman";
    case TIFF_T4: return "CCITT Group 3";
    case TIFF_T6: return "CCITT Group 4";
    case TIFF_LZW: return "LZW";
    case TIFF_OLD_JPEG: return "old-style JPEG";
    case TIFF_JPEG: return "JPEG";
    case TIFF_DEFLATE: case TIFF_DEFLATE_OLD: return "Deflate";
    case TIFF_PACKBITS: return "PackBits";
    case 32809: return "ThunderScan";
    case 34661: return "JBIG";
    case 34676: case 34677: return "SGI Log";
    case 34712: return "JPEG 2000";
    case 34887: case 34888: case 34889: return "lerc";
    case 34925: return "LZMA";
    case 50000: return "Zstandard";
    case 50001: return "WebP";
    case 52546: return "JPEG XL";
    default: return nullptr;
  }
}

namespace {

// The value arrives as signed 16 bits, where 32803 appears as -32733; the cast brings it back.
// CheckTiffSupport refuses whatever has a name here, so an interpretation that is to be read must
// not be listed.
const char* PhotometricName(int16_t p) {
  switch (uint16_t(p)) {
    case 8: return "CIE L*a*b*";
    case 9: return "ICC L*a*b*";
    case 10: return "ITU L*a*b*";
    case 32803: return "colour filter array";
    case 32844: return "LogL";
    case 32845: return "LogLuv";
    case 34892: return "linear raw";
    default: return nullptr;
  }
}

}  // namespace

// Needs a layout filled by ReadTiffLayout for the same directory. The tests run in order and the
// first that fails decides, so later ones may rely on earlier ones: the tile sizes are known to be
// nonzero before they divide. A picture without width or height is refused with an empty message.
StatusCode CheckTiffSupport(const TiffDirectory& d, const TiffLayout& L, bool hasJpeg, char* reason,
                            size_t reasonSize) {
  char scratch[8];
  // Without a usable buffer the messages go to a scratch one, so no test needs to ask.
  if (!reason || reasonSize == 0) reason = scratch, reasonSize = sizeof scratch;
  reason[0] = 0;
  // Arguments reach snprintf untyped, hence the casts at the calls to match %u and %d. Text too
  // long for the buffer is cut and still terminated.
  auto refuse = [&](StatusCode code, const char* format, auto... values) {
    std::snprintf(reason, reasonSize, format, values...);
    return code;
  };
  const uint16_t c = d.compression;
  const bool fax = c == TIFF_MODIFIED_HUFFMAN || c == TIFF_T4 || c == TIFF_T6;
  const bool known = c == TIFF_NONE || fax || c == TIFF_LZW || c == TIFF_JPEG || c == TIFF_DEFLATE ||
                     c == TIFF_DEFLATE_OLD || c == TIFF_PACKBITS;
  if (c == TIFF_OLD_JPEG)
    return refuse(STATUS_TIFF_COMPRESSION, "TIFF: old-style JPEG (compression 6) outside the JTIF layout is not read");
  if (!known) {
    const char* name = TiffCompressionName(c);
    if (name) return refuse(STATUS_TIFF_COMPRESSION, "TIFF compression %u (%s) is not read", unsigned(c), name);
    return refuse(STATUS_TIFF_COMPRESSION, "TIFF compression %u is not read", unsigned(c));
  }
  if (c == TIFF_JPEG && !hasJpeg) return refuse(STATUS_TIFF_COMPRESSION, "TIFF: JPEG compression is not read here");
  if (c == TIFF_JPEG && L.jpegTablesOutside)
    return refuse(STATUS_BAD_FORMAT, "damaged TIFF: the JPEG tables lie outside the file");
  // Comes before the tests on the layout's values: after a failed read those may be mere defaults.
  if (L.tagsUnreadable) return refuse(STATUS_BAD_FORMAT, "damaged TIFF: a tag's values lie outside the file");
  if (d.width < 1 || d.height < 1) return STATUS_BAD_FORMAT;

  const int16_t p = d.photometric;
  if (const char* name = PhotometricName(p))
    return refuse(STATUS_BAD_FORMAT, "TIFF: photometric interpretation %d (%s) is not read", int(p), name);
  // Codes above 32767 are negative here, hence the test below -1; -1 itself passes and is settled
  // by the sample count further down.
  if (p > TIFF_YCBCR || (p == 4 && L.sampleBits != 1) || p < -1)
    return refuse(STATUS_BAD_FORMAT, "TIFF: photometric interpretation %d is not read", int(p));
  const uint16_t samples = L.samples, bits = L.sampleBits;
  if (samples < 1 || samples > 16) return refuse(STATUS_BAD_FORMAT, "TIFF: %u samples a pixel are not read", unsigned(samples));
  if (bits == 0) return refuse(STATUS_BAD_FORMAT, "TIFF: samples of different sizes are not read");
  if (L.sampleFormat == 0) return refuse(STATUS_BAD_FORMAT, "TIFF: samples of different formats are not read");
  if (L.sampleFormat == 2) return refuse(STATUS_BAD_FORMAT, "TIFF: signed integer samples are not read");
  if (L.sampleFormat == 3 && bits != 32)
    return refuse(STATUS_BAD_FORMAT, "TIFF: %u-bit floating-point samples are not read", unsigned(bits));
  if (L.sampleFormat != 1 && L.sampleFormat != 3 && L.sampleFormat != 4)
    return refuse(STATUS_BAD_FORMAT, "TIFF: sample format %u is not read", unsigned(L.sampleFormat));
  const bool isFloat = L.sampleFormat == 3;
  if (bits == 32 && !isFloat) return refuse(STATUS_BAD_FORMAT, "TIFF: 32-bit integer samples are not read");
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 32)
    return refuse(STATUS_BAD_FORMAT, "TIFF: %u-bit samples are not read", unsigned(bits));
  if (L.planar != 1 && L.planar != 2)
    return refuse(STATUS_BAD_FORMAT, "TIFF: planar configuration %u is not read", unsigned(L.planar));

  // With an interpretation of -1, one or two samples count as grey and three or more as RGB.
  const bool grey = p == -1 ? samples <= 2 : p == TIFF_WHITE_IS_ZERO || p == TIFF_BLACK_IS_ZERO;
  const bool rgb = p == -1 ? samples >= 3 : p == TIFF_RGB;
  if (bits < 8 && samples != 1)
    return refuse(STATUS_BAD_FORMAT, "TIFF: %u-bit samples with %u samples a pixel are not read", unsigned(bits),
                  unsigned(samples));
  if (p == TIFF_PALETTE && (samples != 1 || bits > 8))
    return refuse(STATUS_BAD_FORMAT, "TIFF: palette images of %u samples of %u bits are not read", unsigned(samples),
                  unsigned(bits));
  if (p == TIFF_SEPARATED) {
    if (L.inkSet != 1) return refuse(STATUS_BAD_FORMAT, "TIFF: separated inks of ink set %u are not read", unsigned(L.inkSet));
    // Samples beyond the four inks are allowed here, but not with JPEG compression further down.
    if (L.inks != 4 || samples < 4) return refuse(STATUS_BAD_FORMAT, "TIFF: CMYK with %u inks is not read", unsigned(L.inks));
    if (bits != 8 && bits != 16) return refuse(STATUS_BAD_FORMAT, "TIFF: CMYK of %u-bit samples is not read", unsigned(bits));
    if (L.planar == 2) return refuse(STATUS_BAD_FORMAT, "TIFF: CMYK in separate planes is not read");
  }
  if (p == TIFF_YCBCR) {
    if (samples != 3 || bits != 8)
      return refuse(STATUS_BAD_FORMAT, "TIFF: YCbCr of %u samples of %u bits is not read", unsigned(samples), unsigned(bits));
    // JPEG data carries its own sampling factors, so the tag is checked for the other compressions
    // only. 4 x 2 passes and 1 x 2 doesn't, as the vertical factor may not exceed the horizontal.
    if (c != TIFF_JPEG) {
      if (L.planar == 2) return refuse(STATUS_BAD_FORMAT, "TIFF: YCbCr in separate planes is not read");
      const bool okH = L.subH == 1 || L.subH == 2 || L.subH == 4, okV = L.subV == 1 || L.subV == 2 || L.subV == 4;
      if (!okH || !okV || L.subV > L.subH)
        return refuse(STATUS_BAD_FORMAT, "TIFF: YCbCr subsampling %u x %u is not read", unsigned(L.subH), unsigned(L.subV));
    }
  }
  if (isFloat && !grey && !rgb) return refuse(STATUS_BAD_FORMAT, "TIFF: floating-point samples are read for grey and RGB only");
  if (fax && samples != 1)
    return refuse(STATUS_BAD_FORMAT, "TIFF: CCITT compression of %u samples a pixel is not read", unsigned(samples));
  if (fax && bits != 1) return refuse(STATUS_BAD_FORMAT, "TIFF: CCITT compression of %u-bit samples is not read", unsigned(bits));
  // Bit 1 of the options announces uncompressed mode, for which the row decoder has no code.
  if (c == TIFF_T4 && (L.t4Options & 2)) return refuse(STATUS_BAD_FORMAT, "TIFF: CCITT Group 3 uncompressed mode is not read");
  if (c == TIFF_T6 && (L.t6Options & 2)) return refuse(STATUS_BAD_FORMAT, "TIFF: CCITT Group 4 uncompressed mode is not read");
  if (c == TIFF_JPEG) {
    if (bits != 8) return refuse(STATUS_BAD_FORMAT, "TIFF: JPEG of %u-bit samples is not read", unsigned(bits));
    if (p == TIFF_SEPARATED && samples != 4)
      return refuse(STATUS_BAD_FORMAT, "TIFF: JPEG-compressed CMYK with %u samples a pixel is not read", unsigned(samples));
    if (!grey && !rgb && p != TIFF_YCBCR && p != TIFF_SEPARATED)
      return refuse(STATUS_BAD_FORMAT, "TIFF: JPEG-compressed photometric interpretation %d is not read", int(p));
    // Each plane's stream is one component; the chroma planes of YCbCr are
    // subsampled as well, and no peer reads those.
    if (L.planar == 2 && p == TIFF_YCBCR)
      return refuse(STATUS_BAD_FORMAT, "TIFF: JPEG-compressed YCbCr in separate planes is not read");
  }
  // For other compressions the predictor tag is ignored, whatever it holds.
  const bool predicted = c == TIFF_LZW || c == TIFF_DEFLATE || c == TIFF_DEFLATE_OLD;
  if (predicted && d.predictor == 3 && !isFloat)
    return refuse(STATUS_BAD_FORMAT, "TIFF: the floating-point predictor on integer samples is not read");
  if (predicted && d.predictor != 1 && d.predictor != 2 && d.predictor != 3)
    return refuse(STATUS_BAD_FORMAT, "TIFF: predictor %u is not read", unsigned(d.predictor));
  if (predicted && d.predictor == 2 && bits < 8)
    return refuse(STATUS_BAD_FORMAT, "TIFF: the predictor on %u-bit samples is not read", unsigned(bits));
  // Rows past the record's 32767 go to the caller strip by strip: what
  // needs the whole picture put together first is refused on them.
  if (d.height > 32767) {
    const uint16_t o = L.orientation;
    // Tiles and JPEG strips are put together a row of them at a time.
    if (L.tiled && L.tileLength > 32767)
      return refuse(STATUS_BAD_FORMAT, "TIFF: tiles of more than 32767 rows are not read");
    if (!L.tiled && c == TIFF_JPEG && (d.rowsPerStrip <= 0 || d.rowsPerStrip > 32767))
      return refuse(STATUS_BAD_FORMAT, "TIFF: JPEG strips of more than 32767 rows are not read");
    if (L.planar == 2 && samples > 1)
      return refuse(STATUS_BAD_FORMAT, "TIFF: separate planes on pictures of more than 32767 rows are not read");
    // Orientation 2 only mirrors each row, so rows can still be handed on in file order; the
    // others turn or reverse the picture.
    if (o != 1 && o != 2)
      return refuse(STATUS_BAD_FORMAT, "TIFF: orientation %u on pictures of more than 32767 rows is not read", unsigned(o));
  }
  if (L.tiled) {
    if (L.tileWidth == 0 || L.tileLength == 0 || L.tileWidth > 32768 || L.tileLength > 32768)
      return refuse(STATUS_BAD_FORMAT, "damaged TIFF: tiles of %u x %u", unsigned(L.tileWidth), unsigned(L.tileLength));
    // Rounded up, since edge tiles are stored whole: 1000 x 600 pixels in 256 x 256 tiles need 4 x
    // 3 = 12, and three separate planes need 36. More tiles than needed are accepted.
    const uint64_t across = (uint64_t(uint16_t(d.width)) + L.tileWidth - 1) / L.tileWidth;
    const uint64_t down = (uint64_t(uint32_t(d.height)) + L.tileLength - 1) / L.tileLength;
    const uint64_t planes = L.planar == 2 ? samples : 1;
    if (uint64_t(L.tileCount) < across * down * planes)
      return refuse(STATUS_BAD_FORMAT, "damaged TIFF: %u tiles listed where %u are needed", unsigned(L.tileCount),
                    unsigned(across * down * planes));
  }
  return STATUS_OK;
}
