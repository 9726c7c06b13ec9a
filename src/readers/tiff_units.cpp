#include "readers/tiff_units.h"

#if TORVIS_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#if TORVIS_HAVE_ZLIB
#include <zlib.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/image_buffer.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "readers/tiff_decode.h"
#include "readers/inflate.h"
#include "readers/tiff_fax.h"

namespace {

struct HeapBlock {
  uint8_t* p = nullptr;
  explicit HeapBlock(uint32_t bytes = 0) : p(bytes ? static_cast<uint8_t*>(platform::FarAlloc(bytes)) : nullptr) {}
  ~HeapBlock() { platform::FarFree(p); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  void Reset(uint32_t bytes) {
    platform::FarFree(p);
    p = bytes ? static_cast<uint8_t*>(platform::FarAlloc(bytes)) : nullptr;
  }
};

#if TORVIS_HAVE_ZLIB
void* ZlibAlloc(void*, uInt items, uInt size) {
  const uint64_t bytes = uint64_t(items) * size;
  return bytes > 0xFFFFFFFFu ? nullptr : platform::FarAlloc(uint32_t(bytes));
}
void ZlibFree(void*, void* block) { platform::FarFree(block); }
#endif

// Where the strips or tiles lie and what each covers.
struct Units {
  uint32_t width = 0, height = 0;  // of one unit (a strip is the image's width)
  uint32_t across = 0, down = 0, planes = 1;
  const uint32_t* offsets = nullptr;
  const uint32_t* counts = nullptr;
  uint32_t count = 0;
  uint32_t fileLength = 0;

  uint32_t Bytes(uint32_t i) const {
    if (i >= count || offsets[i] >= fileLength) return 0;
    return std::min(counts[i], fileLength - offsets[i]);
  }
};

// One unit's rows, by compression.
class UnitDecoder {
 public:
  UnitDecoder(uint16_t compression, bool reverseBits) : compression_(compression), reverseBits_(reverseBits) {}
  ~UnitDecoder() {
#if TORVIS_HAVE_LIBDEFLATE
    if (whole_) libdeflate_free_decompressor(whole_);
#endif
    CloseTiffByteInput(input_);
    CloseTiffLzwStream(lzw_);
    CloseTiffFaxRows(fax_);
#if TORVIS_HAVE_ZLIB
    if (zlibOpen_) inflateEnd(&z_);
#endif
  }
  UnitDecoder(const UnitDecoder&) = delete;
  UnitDecoder& operator=(const UnitDecoder&) = delete;

  StatusCode Open(int16_t file, uint32_t unitWidth, uint32_t t4Options) {
    // The LZW table and window first: the input buffer does with less.
    if (compression_ == TIFF_LZW && OpenTiffLzwStream(lzw_) != STATUS_OK) return STATUS_NO_MEMORY;
    // JPEG streams are never bit-reversed; CCITT and the byte codings are.
    if (OpenTiffByteInput(input_, file, reverseBits_ && compression_ != TIFF_JPEG) != STATUS_OK) return STATUS_NO_MEMORY;
    switch (compression_) {
      case TIFF_LZW:
        return STATUS_OK;
      case TIFF_DEFLATE:
      case TIFF_DEFLATE_OLD:
#if TORVIS_HAVE_ZLIB
        std::memset(&z_, 0, sizeof z_);
        z_.zalloc = ZlibAlloc;
        z_.zfree = ZlibFree;
        if (inflateInit(&z_) != Z_OK) return STATUS_NO_MEMORY;
        zlibOpen_ = true;
#endif
#if TORVIS_HAVE_LIBDEFLATE
        whole_ = libdeflate_alloc_decompressor();  // without it every unit is inflated by zlib
#endif
        return STATUS_OK;
      case TIFF_MODIFIED_HUFFMAN:
        return OpenTiffFaxRows(fax_, FaxMode::ModifiedHuffman, unitWidth, 0);
      case TIFF_T4:
        return OpenTiffFaxRows(fax_, FaxMode::T4, unitWidth, t4Options);
      case TIFF_T6:
        return OpenTiffFaxRows(fax_, FaxMode::T6, unitWidth, 0);
      default:
        return STATUS_OK;
    }
  }

  // Moves to a unit of `bytes` bytes at `offset` whose rows take `expected`
  // bytes: 1, or -7 when it holds none.
  StatusCode Start(uint32_t offset, uint32_t bytes, uint32_t expected) {
    if (bytes == 0 || !SeekTiffByteInput(input_, offset)) return STATUS_SHORT_READ;
    left_ = bytes;
    wholeAt_ = wholeEnd_ = 0;
    inWhole_ = false;
    switch (compression_) {
      case TIFF_LZW: {
        uint8_t first[2] = {0, 0};
        const uint32_t got = ReadTiffBytes(input_, first, 2);
        if (!SeekTiffByteInput(input_, offset)) return STATUS_SHORT_READ;
        StartTiffLzwStrip(lzw_, input_, bytes);
        lzw_.oldStyle = got == 2 && TiffOldStyleLzw(first);
        break;
      }
      case TIFF_DEFLATE:
      case TIFF_DEFLATE_OLD:
        if (InflateWhole(bytes, expected)) return wholeStatus_;
#if TORVIS_HAVE_ZLIB
        if (inflateReset(&z_) != Z_OK) return STATUS_BAD_FORMAT;
        break;
#else
        return STATUS_NO_MEMORY;  // without zlib a unit is inflated whole or not at all
#endif
      case TIFF_MODIFIED_HUFFMAN:
      case TIFF_T4:
      case TIFF_T6:
        StartTiffFaxUnit(fax_, input_, bytes);
        break;
      default:
        break;
    }
    return STATUS_OK;
  }

  // The unit's next `n` bytes of rows (one row for CCITT) into `out`, or left
  // where they were inflated with `out` moved there: 1, -7, -9.
  StatusCode Read(uint8_t*& out, uint32_t n) {
    switch (compression_) {
      case TIFF_NONE: {
        const uint32_t take = std::min(n, left_);
        const uint32_t got = ReadTiffBytes(input_, out, take);
        left_ -= got;
        return got == n ? STATUS_OK : STATUS_SHORT_READ;
      }
      case TIFF_PACKBITS: {
        const uint32_t used = DecodePackBitsRow(out, input_, n);
        if (used > left_) return STATUS_SHORT_READ;
        left_ -= used;
        return STATUS_OK;
      }
      case TIFF_LZW: {
        const uint32_t got = ReadTiffLzwStream(lzw_, out, n);
        if (got == n) return STATUS_OK;
        return lzw_.damaged && lzw_.bytesLeft > 0 ? STATUS_BAD_FORMAT : STATUS_SHORT_READ;
      }
      case TIFF_DEFLATE:
      case TIFF_DEFLATE_OLD:
        if (inWhole_) {
          if (wholeEnd_ - wholeAt_ < n) return STATUS_SHORT_READ;
          out = wholeOut_.p + wholeAt_;
          wholeAt_ += n;
          return STATUS_OK;
        }
#if TORVIS_HAVE_ZLIB
        return Inflate(out, n);
#else
        return STATUS_NO_MEMORY;
#endif
      case TIFF_MODIFIED_HUFFMAN:
      case TIFF_T4:
      case TIFF_T6:
        return ReadTiffFaxRow(fax_, out, n);
      default:
        return STATUS_TIFF_COMPRESSION;
    }
  }

  // The whole unit's bytes (for JPEG): 1, -7.
  StatusCode ReadAll(uint8_t* out) {
    const uint32_t n = left_;
    return ReadTiffBytes(input_, out, n) == n ? STATUS_OK : STATUS_SHORT_READ;
  }
  uint32_t Left() const { return left_; }

  // The rows of a unit inflated whole without fault, and their byte count;
  // nullptr when it was not.
  const uint8_t* WholeRows(uint32_t& bytes) const {
    bytes = inWhole_ && wholeStatus_ == STATUS_OK ? wholeEnd_ : 0;
    return bytes ? wholeOut_.p : nullptr;
  }
  // Buffers for units of up to `inBytes` bytes and `outBytes` of rows, and a
  // second one for rows, had before the first unit: inflating then needs no
  // memory, so every unit goes as it would without the second buffer. False
  // (nothing held) when they cannot all be had.
  bool ReserveTwo(uint32_t inBytes, uint32_t outBytes) {
    wholeIn_.Reset(0);
    wholeOut_.Reset(0);
    wholeIn_.Reset(inBytes);
    wholeOut_.Reset(outBytes);
    spare_.Reset(outBytes);
    if (!wholeIn_.p || !wholeOut_.p || !spare_.p) {
      wholeIn_.Reset(0);
      wholeOut_.Reset(0);
      spare_.Reset(0);
      wholeInCapacity_ = wholeOutCapacity_ = 0;
      return false;
    }
    wholeInCapacity_ = inBytes;
    wholeOutCapacity_ = outBytes;
    return true;
  }
  // Keeps the unit just inflated whole where it is (KeptRows): the next one
  // inflates into the second buffer.
  bool KeepWhole() {
    if (!inWhole_ || !wholeOut_.p || !spare_.p) return false;
    std::swap(spare_.p, wholeOut_.p);
    return true;
  }
  const uint8_t* KeptRows() const { return spare_.p; }

 private:
  // A unit whose bytes and rows both fit in memory, inflated in one call:
  // true when it was (wholeStatus_ then says how it went), false when the
  // buffers cannot be had and zlib must take it row by row.
  bool InflateWhole(uint32_t bytes, uint32_t expected) {
    if (bytes > wholeInCapacity_ || expected > wholeOutCapacity_) {
      wholeIn_.Reset(0);
      wholeOut_.Reset(0);
      wholeInCapacity_ = wholeOutCapacity_ = 0;
      wholeIn_.Reset(bytes);
      wholeOut_.Reset(expected);
      if (!wholeIn_.p || !wholeOut_.p) {
        wholeIn_.Reset(0);
        wholeOut_.Reset(0);
        return false;
      }
      wholeInCapacity_ = bytes;
      wholeOutCapacity_ = expected;
    }
    inWhole_ = true;
    if (ReadTiffBytes(input_, wholeIn_.p, bytes) != bytes) {
      wholeStatus_ = STATUS_SHORT_READ;
      return true;
    }
    size_t actual = 0;
#if TORVIS_HAVE_LIBDEFLATE
    if (whole_) {
      const libdeflate_result r = libdeflate_zlib_decompress(whole_, wholeIn_.p, bytes, wholeOut_.p, expected, &actual);
      // A stream longer than the unit's rows still gives them.
      wholeEnd_ = r == LIBDEFLATE_INSUFFICIENT_SPACE ? expected : uint32_t(actual);
      wholeStatus_ = r == LIBDEFLATE_SUCCESS || r == LIBDEFLATE_INSUFFICIENT_SPACE || r == LIBDEFLATE_SHORT_OUTPUT
                         ? STATUS_OK
                         : STATUS_BAD_FORMAT;
      return true;
    }
#endif
    // The built-in inflater, where no library is linked.
    const InflateResult r = InflateZlib(wholeIn_.p, bytes, wholeOut_.p, expected, actual);
    wholeEnd_ = r == InflateResult::kFull ? expected : uint32_t(actual);
    wholeStatus_ = r == InflateResult::kBroken ? STATUS_BAD_FORMAT : STATUS_OK;
    return true;
  }

#if TORVIS_HAVE_ZLIB
  StatusCode Inflate(uint8_t* out, uint32_t n) {
    z_.next_out = out;
    z_.avail_out = n;
    while (z_.avail_out > 0) {
      const uint8_t* data = nullptr;
      uint32_t have = left_ ? PeekTiffBytes(input_, &data) : 0;
      have = std::min(have, left_);
      if (have == 0 && streamEnded_) return STATUS_SHORT_READ;
      z_.next_in = const_cast<Bytef*>(data);
      z_.avail_in = have;
      const int r = inflate(&z_, Z_NO_FLUSH);
      const uint32_t used = have - z_.avail_in;
      TakeTiffBytes(input_, used);
      left_ -= used;
      if (r == Z_STREAM_END) {
        inflateReset(&z_);
        streamEnded_ = true;
        if (z_.avail_out > 0) return STATUS_SHORT_READ;
        break;
      }
      if (r == Z_BUF_ERROR && have == 0) return STATUS_SHORT_READ;
      if (r != Z_OK && r != Z_BUF_ERROR) return STATUS_BAD_FORMAT;
    }
    streamEnded_ = false;
    return STATUS_OK;
  }
#endif

  uint16_t compression_;
  bool reverseBits_;
  TiffByteInput input_;
  TiffLzwStream lzw_;
  TiffFaxRows fax_;
#if TORVIS_HAVE_ZLIB
  z_stream z_{};
  bool zlibOpen_ = false;
#endif
#if TORVIS_HAVE_LIBDEFLATE
  libdeflate_decompressor* whole_ = nullptr;
#endif
  HeapBlock wholeIn_, wholeOut_, spare_;
  uint32_t wholeInCapacity_ = 0, wholeOutCapacity_ = 0, wholeAt_ = 0, wholeEnd_ = 0;
  bool inWhole_ = false;
  StatusCode wholeStatus_ = STATUS_OK;
  bool streamEnded_ = false;
  uint32_t left_ = 0;
};

// Horizontal differencing undone on one row of `values` samples of
// `bytes` bytes each, `stride` samples to a pixel.
void UndoDifferencing(uint8_t* row, uint32_t values, uint32_t stride, uint32_t bytes, char order) {
  if (bytes == 1) {
    UndoPredictor(row, row, values, stride);
    return;
  }
  const bool big = order == 'M';
  auto get = [&](uint32_t i) {
    const uint8_t* p = row + i * bytes;
    uint32_t v = 0;
    for (uint32_t k = 0; k < bytes; ++k) v |= uint32_t(p[big ? k : bytes - 1 - k]) << (8 * (bytes - 1 - k));
    return v;
  };
  auto put = [&](uint32_t i, uint32_t v) {
    uint8_t* p = row + i * bytes;
    for (uint32_t k = 0; k < bytes; ++k) p[big ? k : bytes - 1 - k] = uint8_t(v >> (8 * (bytes - 1 - k)));
  };
  for (uint32_t i = stride; i < values; ++i) put(i, get(i) + get(i - stride));
}

// The floating-point predictor undone: the row's bytes summed along the row
// `stride` apart, then each sample's bytes gathered from the byte planes
// (most significant plane first) into the file's byte order.
void UndoFloatPredictor(uint8_t* row, uint8_t* scratch, uint32_t values, uint32_t stride, char order) {
  const uint32_t bytes = values * 4;
  for (uint32_t i = stride; i < bytes; ++i) row[i] = uint8_t(row[i] + row[i - stride]);
  std::memcpy(scratch, row, bytes);
  for (uint32_t i = 0; i < values; ++i)
    for (uint32_t k = 0; k < 4; ++k) row[4 * i + (order == 'M' ? k : 3 - k)] = scratch[k * values + i];
}

// File samples to the delivered pixels.
struct Converter {
  TiffPixels kind = TiffPixels::Grey;
  uint32_t samples = 1;  // in a unit's pixel (1 with separate planes)
  uint32_t bits = 8;
  bool isFloat = false;
  char order = 'I';
  uint32_t pixelBytes = 1;  // delivered
  int16_t photometric = -1;
  // YCbCr.
  uint32_t subH = 1, subV = 1;
  int32_t yTab[256] = {}, crR[256] = {}, cbB[256] = {}, crG[256] = {}, cbG[256] = {};

  void SetUpYCbCr(const TiffLayout& L) {
    const double* rbw = L.referenceBlackWhite;
    const double lr = L.luma[0], lg = L.luma[1], lb = L.luma[2];
    for (int i = 0; i < 256; ++i) {
      // Each code scaled onto its coding range between its reference black and white.
      auto code = [&](double black, double white, double range) {
        const double span = white - black != 0 ? white - black : 1;
        return (i - black) * range / span;
      };
      const double y = code(rbw[0], rbw[1], 255);
      const double cb = code(rbw[2], rbw[3], 127);
      const double cr = code(rbw[4], rbw[5], 127);
      // R = Y + (2 - 2 Lr) Cr, B = Y + (2 - 2 Lb) Cb, G from the luma equation.
      // Odd coefficients or references give terms far outside the pixel
      // range: each is held to +-4096, so that three still add up in 32 bits.
      auto fixed = [](double v) {
        if (!std::isfinite(v)) return int32_t(0);
        return int32_t(std::lround(std::clamp(v, -4096.0, 4096.0) * 65536));
      };
      yTab[i] = fixed(y);
      crR[i] = fixed((2 - 2 * lr) * cr);
      cbB[i] = fixed((2 - 2 * lb) * cb);
      crG[i] = fixed(-lr * (2 - 2 * lr) / lg * cr);
      cbG[i] = fixed(-lb * (2 - 2 * lb) / lg * cb);
    }
  }

  static uint8_t Clamp16(int32_t v) { return uint8_t(std::clamp((v + 32768) >> 16, 0, 255)); }
  void YCbCrPixel(uint8_t* out, uint8_t y, uint8_t cb, uint8_t cr) const {
    const int32_t Y = yTab[y];
    out[0] = Clamp16(Y + crR[cr]);
    out[1] = Clamp16(Y + crG[cr] + cbG[cb]);
    out[2] = Clamp16(Y + cbB[cb]);
  }

  // Sample k of pixel x as 8 bits.
  uint8_t Sample(const uint8_t* raw, uint32_t x, uint32_t k) const {
    const uint32_t i = x * samples + k;
    if (bits == 8) return raw[i];
    if (bits == 16) return raw[2 * i + (order == 'M' ? 0 : 1)];
    const uint8_t* p = raw + 4 * i;
    const uint32_t u = order == 'M' ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                                    : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    float f;
    std::memcpy(&f, &u, 4);
    if (!(f > 0.0f)) return 0;  // NaN too
    if (f >= 1.0f) return 255;
    return uint8_t(f * 255.0f + 0.5f);
  }

  // `cols` pixels of a raw row into `out`. With separate planes `out` gets
  // one 8-bit sample a pixel.
  void Row(const uint8_t* raw, uint8_t* out, uint32_t cols, bool plane) const {
    if (kind == TiffPixels::Bits) {
      std::memcpy(out, raw, (cols * bits + 7) / 8);
      return;
    }
    if (bits == 2) {
      for (uint32_t x = 0; x < cols; ++x) {
        const uint8_t v = uint8_t((raw[x / 4] >> (6 - 2 * (x % 4))) & 3);
        out[x] = kind == TiffPixels::Index ? v : uint8_t(v * 85);
      }
      return;
    }
    if (plane || kind == TiffPixels::Grey || kind == TiffPixels::Index) {
      if (bits == 8 && samples == 1) {
        std::memcpy(out, raw, cols);
        return;
      }
      for (uint32_t x = 0; x < cols; ++x) out[x] = Sample(raw, x, 0);
      return;
    }
    if (kind == TiffPixels::Rgb) {
      if (bits == 8 && samples == 3) {
        std::memcpy(out, raw, size_t(cols) * 3);
        return;
      }
      for (uint32_t x = 0; x < cols; ++x, out += 3)
        for (uint32_t k = 0; k < 3; ++k) out[k] = Sample(raw, x, k);
      return;
    }
    if (kind == TiffPixels::Cmyk) {
      for (uint32_t x = 0; x < cols; ++x, out += 3) {
        const uint32_t white = 255 - Sample(raw, x, 3);
        for (uint32_t k = 0; k < 3; ++k) out[k] = uint8_t((255 - Sample(raw, x, k)) * white / 255);
      }
      return;
    }
    // YCbCr without subsampling.
    for (uint32_t x = 0; x < cols; ++x, out += 3) YCbCrPixel(out, raw[3 * x], raw[3 * x + 1], raw[3 * x + 2]);
  }

  // One row of subsampled YCbCr blocks into subV rows of `cols` RGB pixels,
  // `stride` bytes apart.
  void Blocks(const uint8_t* raw, uint8_t* out, uint32_t cols, uint32_t stride) const {
    const uint32_t blockBytes = subH * subV + 2;
    for (uint32_t b = 0; b * subH < cols; ++b, raw += blockBytes) {
      const uint8_t cb = raw[subH * subV], cr = raw[subH * subV + 1];
      for (uint32_t j = 0; j < subV; ++j)
        for (uint32_t i = 0; i < subH && b * subH + i < cols; ++i)
          YCbCrPixel(out + j * stride + 3 * (b * subH + i), raw[j * subH + i], cb, cr);
    }
  }
};

// Pixel helpers for the turned delivery, any depth.
inline uint32_t PixelAt(const uint8_t* row, uint32_t x, uint32_t bpp) {
  switch (bpp) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (row[x >> 1] >> (x & 1 ? 0 : 4)) & 15;
    case 8: return row[x];
    default: return uint32_t(row[3 * x]) | uint32_t(row[3 * x + 1]) << 8 | uint32_t(row[3 * x + 2]) << 16;
  }
}
inline void SetPixel(uint8_t* row, uint32_t x, uint32_t bpp, uint32_t v) {
  switch (bpp) {
    case 1: {
      const uint8_t bit = uint8_t(0x80 >> (x & 7));
      row[x >> 3] = uint8_t(v ? row[x >> 3] | bit : row[x >> 3] & ~bit);
      break;
    }
    case 4: {
      const unsigned shift = x & 1 ? 0 : 4;
      row[x >> 1] = uint8_t((row[x >> 1] & ~(15 << shift)) | (v & 15) << shift);
      break;
    }
    case 8: row[x] = uint8_t(v); break;
    default: row[3 * x] = uint8_t(v), row[3 * x + 1] = uint8_t(v >> 8), row[3 * x + 2] = uint8_t(v >> 16);
  }
}

void MirrorRow(uint8_t* row, uint32_t width, uint32_t bpp) {
  if (bpp == 8) {
    std::reverse(row, row + width);
    return;
  }
  if (bpp == 24) {
    for (uint32_t a = 0, b = width - 1; a < b; ++a, --b)
      for (uint32_t k = 0; k < 3; ++k) std::swap(row[3 * a + k], row[3 * b + k]);
    return;
  }
  for (uint32_t a = 0, b = width - 1; a < b; ++a, --b) {
    const uint32_t va = PixelAt(row, a, bpp), vb = PixelAt(row, b, bpp);
    SetPixel(row, a, bpp, vb);
    SetPixel(row, b, bpp, va);
  }
}

struct Staging {
  ImageBuffer image;
  bool used = false;
  ~Staging() {
    if (used) FreeImageStorage(image);
  }
};

}  // namespace

TiffPlan PlanTiff(const TiffDirectory& d, const TiffLayout& L, bool oldLzw) {
  TiffPlan plan;
  const uint16_t c = d.compression;
  const int16_t p = d.photometric;
  const uint16_t bits = L.sampleBits, samples = L.samples;
  plan.general = L.tiled || L.orientation != 1 || oldLzw || (L.planar == 2 && samples > 1) ||
                 !(c == TIFF_NONE || c == TIFF_MODIFIED_HUFFMAN || c == TIFF_LZW || c == TIFF_PACKBITS) ||
                 p == TIFF_SEPARATED || p == TIFF_YCBCR || L.sampleFormat == 3 || bits == 2 || bits == 32;
  plan.storedWidth = d.width;
  plan.storedHeight = d.height;
  const bool turned = TiffTransposed(L.orientation);
  plan.width = turned ? int16_t(d.height) : d.width;  // a tall turned picture is refused before this is used
  plan.height = turned ? d.width : d.height;
  const bool grey = p == -1 ? samples <= 2 : p == TIFF_WHITE_IS_ZERO || p == TIFF_BLACK_IS_ZERO || (p == TIFF_RGB && samples < 3);
  if ((bits == 1 || bits == 4) && samples == 1) {
    plan.kind = TiffPixels::Bits;
    plan.bitsPerPixel = int16_t(bits);
  } else if (p == TIFF_PALETTE) {
    plan.kind = TiffPixels::Index;
    plan.bitsPerPixel = 8;
  } else if (grey) {
    plan.kind = TiffPixels::Grey;
    plan.bitsPerPixel = 8;
  } else {
    plan.kind = p == TIFF_SEPARATED ? TiffPixels::Cmyk
                : p == TIFF_YCBCR && c != TIFF_JPEG ? TiffPixels::YCbCr
                                                    : TiffPixels::Rgb;
    plan.bitsPerPixel = 24;
  }
  return plan;
}

StatusCode DecodeTiffUnits(ReaderFrame& frame, const TiffHeader& header, const TiffDirectory& d,
                           const TiffLayout& L, const TiffPlan& plan, TiffJpegProc jpeg, void* jpegState) {
  ImageBuffer& image = frame.image();
  const uint32_t W = uint16_t(plan.storedWidth), H = uint32_t(plan.storedHeight);
  const uint16_t c = d.compression;
  const uint32_t bpp = uint32_t(plan.bitsPerPixel), pixelBytes = bpp >= 8 ? bpp / 8 : 1;
  const bool separate = L.planar == 2 && L.samples > 1;

  Units u;
  u.fileLength = header.fileLength;
  u.planes = separate ? L.samples : 1;
  if (L.tiled) {
    u.width = L.tileWidth;
    u.height = L.tileLength;
    u.offsets = L.tileOffsets;
    u.counts = L.tileByteCounts;
    u.count = L.tileCount;
  } else {
    u.width = W;
    u.height = d.rowsPerStrip <= 0 || uint32_t(d.rowsPerStrip) > H ? H : uint32_t(d.rowsPerStrip);
    u.offsets = d.stripOffsets;
    u.counts = d.stripByteCounts;
    u.count = d.stripCount;
  }
  u.across = (W + u.width - 1) / u.width;
  u.down = (H + u.height - 1) / u.height;
  if (uint64_t(u.count) < uint64_t(u.across) * u.down * u.planes) return frame.Fail(STATUS_BAD_FORMAT);
  // Sub-byte pixels of a tile must start on a byte of the row.
  if (L.tiled && bpp < 8 && (u.width * bpp) % 8) return frame.Fail(STATUS_BAD_FORMAT);

  Converter conv;
  conv.kind = plan.kind;
  conv.samples = separate ? 1 : L.samples;
  conv.bits = L.sampleBits;
  conv.isFloat = L.sampleFormat == 3;
  conv.order = header.byteOrder;
  conv.pixelBytes = pixelBytes;
  conv.photometric = d.photometric;
  const bool blocks = plan.kind == TiffPixels::YCbCr && (L.subH > 1 || L.subV > 1);
  if (plan.kind == TiffPixels::YCbCr) {
    conv.SetUpYCbCr(L);
    conv.subH = L.subH;
    conv.subV = L.subV;
  }

  // The canvas: the image itself when only the buffer is filled and rows
  // keep their direction; otherwise a staging image of the stored geometry.
  const bool turned = TiffTransposed(L.orientation);
  const bool inPlace = frame.targets() == TARGET_BUFFER && !turned;
  // Rows to a sink go through the frame as decoded: there is no canvas but,
  // for tiles and JPEG strips, a band of one row of units put together.
  const bool direct = frame.HasRowSink();
  const bool banded = direct && (L.tiled || c == TIFF_JPEG);
  if (direct && (separate || turned || L.orientation > 2 || (banded && u.height > 32767)))
    return frame.Fail(STATUS_BAD_FORMAT);
  Staging staging;
  ImageBuffer* canvas = &image;
  HeapBlock blank;
  if (banded) {
    InitImageBuffer(staging.image, plan.storedWidth, int16_t(std::min(u.height, H)), plan.bitsPerPixel);
    if (AllocImageStorage(staging.image, MEM_ANY) != STATUS_OK) return frame.Fail(STATUS_NO_MEMORY);
    staging.used = true;
    canvas = &staging.image;
    blank.Reset(uint32_t(canvas->bytesPerRow) + 16);
    if (!blank.p) return frame.Fail(STATUS_NO_MEMORY);
    std::memset(blank.p, 0, size_t(canvas->bytesPerRow) + 16);
  } else if (!inPlace && !direct) {
    InitImageBuffer(staging.image, plan.storedWidth, int16_t(plan.storedHeight), plan.bitsPerPixel);
    if (AllocImageStorage(staging.image, MEM_ANY) != STATUS_OK) return frame.Fail(STATUS_NO_MEMORY);
    staging.used = true;
    canvas = &staging.image;
  }

  // Row buffers: a raw unit row (a row of blocks for subsampled YCbCr), the
  // delivered pixels of a unit row (subV of them for blocks), and a canvas
  // row for merging planes.
  const uint32_t unitSamples = conv.samples;
  const uint64_t rawRow64 = blocks ? uint64_t((u.width + L.subH - 1) / L.subH) * (L.subH * L.subV + 2)
                                   : (uint64_t(u.width) * unitSamples * conv.bits + 7) / 8;
  const uint32_t rowsPerStep = blocks ? L.subV : 1;
  const uint64_t outRow64 = uint64_t(u.width) * pixelBytes + 4;
  if (rawRow64 > 0x7FFFFFF || outRow64 > 0x7FFFFFF) return frame.Fail(STATUS_BAD_FORMAT);
  const uint32_t rawRow = uint32_t(rawRow64), outRow = uint32_t(outRow64);
  HeapBlock raw(rawRow + 16), out(outRow * rowsPerStep + 16), merge(separate ? W * pixelBytes + 16u : 0u);
  if (!raw.p || !out.p || (separate && !merge.p)) return frame.Fail(STATUS_NO_MEMORY);

  UnitDecoder decoder(c, L.fillOrder == 2);
  StatusCode s = decoder.Open(frame.file(), u.width, L.t4Options);
  if (s != STATUS_OK) return frame.Fail(s);
  const bool predictable = c == TIFF_LZW || c == TIFF_DEFLATE || c == TIFF_DEFLATE_OLD;
  const bool predict = d.predictor == 2 && predictable, predictFloat = d.predictor == 3 && predictable;
  HeapBlock scratch(predictFloat ? rawRow + 16 : 0);
  if (predictFloat && !scratch.p) return frame.Fail(STATUS_NO_MEMORY);
  // Planes past the colour ones (alpha) are not decoded.
  const uint32_t planesUsed = !separate ? 1 : plan.kind == TiffPixels::Rgb ? 3 : 1;
  // The JPEG decoder keeps what the units share until the picture is done.
  struct JpegPicture {
    TiffJpegProc jpeg;
    void* state;
    void* kept = nullptr;
    ~JpegPicture() {
      if (jpeg)
        jpeg(state, &kept, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, 0, 0, 0, nullptr, 0, TiffJpegCoding::Marked);
    }
  } jpegPicture{c == TIFF_JPEG ? jpeg : nullptr, jpegState};
  HeapBlock tables;
  if (c == TIFF_JPEG && L.jpegTablesLength) {
    tables.Reset(L.jpegTablesLength);
    if (!tables.p) return frame.Fail(STATUS_NO_MEMORY);
    const uint32_t at = L.jpegTablesOffset;
    if (platform::FileSeek(frame.file(), int32_t(at), 0) != int32_t(at) ||
        platform::FileRead(frame.file(), tables.p, L.jpegTablesLength) != L.jpegTablesLength)
      return frame.Fail(STATUS_SHORT_READ);
  }

  // Rows whose samples are the delivered pixels go to the canvas as decoded.
  const bool identity = !separate && !blocks && !conv.isFloat &&
                        (plan.kind == TiffPixels::Bits ||
                         (conv.bits == 8 && ((plan.kind == TiffPixels::Rgb && unitSamples == 3) ||
                                             ((plan.kind == TiffPixels::Grey || plan.kind == TiffPixels::Index) &&
                                              unitSamples == 1))));
  // A JPEG unit's rows go straight into the canvas as the decoder gives them;
  // a plane's grey rows become one sample of each pixel (blue first).
  struct JpegRows {
    ImageBuffer* canvas;
    uint32_t x0, y0, rows, pixelBytes;
    int32_t sample;  // -1: whole pixels
    uint8_t* merge;
    static bool Put(void* context, uint32_t x, uint32_t y, const uint8_t* row, uint32_t pixels) {
      auto& j = *static_cast<JpegRows*>(context);
      if (y >= j.rows) return true;  // past the image's last row
      const int16_t at = int16_t(j.y0 + y), left = int16_t(j.x0 + x);
      if (j.sample < 0) return PutImageRowAt(*j.canvas, row, at, left, pixels * j.pixelBytes) >= 0;
      if (j.sample != 2 && GetImageRowAt(*j.canvas, j.merge, at, left, pixels * 3) < 0) return false;
      for (uint32_t k = 0; k < pixels; ++k) j.merge[3 * k + j.sample] = row[k];
      return PutImageRowAt(*j.canvas, j.merge, at, left, pixels * 3) >= 0;
    }
  };
  // JPEG units of one row go to the decoder together, so that it can give
  // their rows in one piece: this many at most, their bytes within a share
  // of the heap (one unit always).
  constexpr uint32_t kJpegUnitsAtOnce = 8, kJpegBytesAtOnce = 0x28000;

  // Deflate tiles of 8-bit samples going to XMS are taken two side by side
  // where memory allows: each canvas row then costs one move, not two.
  const bool pairable = L.tiled && (c == TIFF_DEFLATE || c == TIFF_DEFLATE_OLD) && identity && conv.bits == 8 &&
                        !predictFloat && (canvas->flags & IB_XMS) && u.across >= 2;
  HeapBlock pairRow(pairable ? 2 * u.width * pixelBytes + 16 : 0u);
  if (pairRow.p) {
    uint32_t largest = 1;
    for (uint32_t i = 0; i < u.across * u.down; ++i) largest = std::max(largest, u.Bytes(i));
    if (!decoder.ReserveTwo(largest, u.height * rawRow)) pairRow.Reset(0);
  }
  // A tile's first `cols` pixels of row y from its inflated rows, the
  // predictor undone, into `to`.
  auto tileRow = [&](const uint8_t* rows, uint32_t y, uint32_t cols, uint8_t* to) {
    const uint8_t* from = rows + size_t(y) * rawRow;
    if (predict) UndoPredictor(from, to, cols * unitSamples, unitSamples);
    else std::memcpy(to, from, size_t(cols) * pixelBytes);
  };

  for (uint32_t plane = 0; plane < planesUsed; ++plane) {
    for (uint32_t row = 0; row < u.down; ++row) {
      // A band starts blank: what a unit does not give is never the last band's.
      const uint32_t top = banded ? row * u.height : 0, bandRows = std::min(u.height, H - row * u.height);
      for (uint32_t y = 0; banded && y < bandRows; ++y)
        if (PutImageRow(*canvas, blank.p, int16_t(y), canvas->bytesPerRow) < 0) return frame.Fail(STATUS_FAILED);
      for (uint32_t col = 0; col < u.across; ++col) {
        uint32_t index = (plane * u.down + row) * u.across + col;
        uint32_t x0 = col * u.width;
        const uint32_t y0 = row * u.height;
        uint32_t cols = std::min(u.width, W - x0);
        const uint32_t rows = std::min(u.height, H - y0);
        const uint32_t unitRows = L.tiled ? u.height : rows;
        const uint32_t expected = (unitRows + rowsPerStep - 1) / rowsPerStep * rawRow;
        if ((s = decoder.Start(u.offsets[index], u.Bytes(index), expected)) != STATUS_OK) return frame.Fail(s);

        uint32_t whole = 0;
        if (pairRow.p && col + 1 < u.across && decoder.WholeRows(whole) && whole >= rows * rawRow &&
            decoder.KeepWhole()) {
          // This tile's rows stay in the kept buffer while the next one is inflated.
          ++col;
          ++index;
          const uint32_t x1 = col * u.width, cols1 = std::min(u.width, W - x1);
          if ((s = decoder.Start(u.offsets[index], u.Bytes(index), expected)) != STATUS_OK) return frame.Fail(s);
          const uint8_t* kept = decoder.KeptRows();
          const uint8_t* second = decoder.WholeRows(whole);
          const bool both = second && whole >= rows * rawRow;
          for (uint32_t y = 0; y < rows; ++y) {
            tileRow(kept, y, cols, pairRow.p);
            if (both) tileRow(second, y, cols1, pairRow.p + size_t(cols) * pixelBytes);
            const uint32_t bytes = (both ? cols + cols1 : cols) * pixelBytes;
            if (PutImageRowAt(*canvas, pairRow.p, int16_t(y0 - top + y), int16_t(x0), bytes) < 0)
              return frame.Fail(STATUS_FAILED);
          }
          if (both) continue;
          // The second tile falls short: its rows go the usual way, to where it fails.
          x0 = x1;
          cols = cols1;
        }

        if (c == TIFF_JPEG) {
          HeapBlock streams[kJpegUnitsAtOnce];
          TiffJpegUnit units[kJpegUnitsAtOnce];
          uint32_t n = 0, bytes = 0;
          while (col + n < u.across && n < kJpegUnitsAtOnce) {
            const uint32_t next = index + n;
            if (n > 0 && (s = decoder.Start(u.offsets[next], u.Bytes(next), expected)) != STATUS_OK)
              return frame.Fail(s);
            const uint32_t length = decoder.Left();
            if (n > 0 && bytes + length > kJpegBytesAtOnce) break;
            streams[n].Reset(length + 16);
            if (!streams[n].p && n > 0) break;
            if (!streams[n].p) return frame.Fail(STATUS_NO_MEMORY);
            if ((s = decoder.ReadAll(streams[n].p)) != STATUS_OK) return frame.Fail(s);
            units[n] = TiffJpegUnit{streams[n].p, length};
            bytes += length;
            ++n;
          }
          // Only the pixels inside the image are asked for (blue first for colour).
          char reason[8];
          // Three samples coded as they are (PhotometricInterpretation RGB)
          // and inks carry no marker saying so: the container tells the
          // decoder. A separate plane is a grey stream.
          const TiffJpegCoding coding = separate || pixelBytes != 3        ? TiffJpegCoding::Marked
                                        : d.photometric == TIFF_SEPARATED ? TiffJpegCoding::Cmyk
                                        : d.photometric == -1 || d.photometric == TIFF_RGB ? TiffJpegCoding::Rgb
                                                                                           : TiffJpegCoding::Marked;
          // Planes R, G, B to bytes 2, 1, 0 of a pixel; the first written
          // (R) needs no row read back.
          const bool intoSample = separate && plan.kind == TiffPixels::Rgb;
          JpegRows into{canvas, x0, y0 - top, rows, separate ? 1 : pixelBytes, intoSample ? int32_t(2 - plane) : -1, merge.p};
          const uint32_t pixels = std::min(n * u.width, W - x0);
          s = jpeg(jpegState, &jpegPicture.kept, tables.p, L.jpegTablesLength, units, n, u.width, &JpegRows::Put,
                   &into, pixels, rows, uint16_t(separate ? 1 : pixelBytes), reason, sizeof reason, coding);
          if (s != STATUS_OK) return frame.Fail(s);
          col += n - 1;
          continue;
        }

        for (uint32_t y = 0; y < rows; y += rowsPerStep) {
          const uint8_t* ready;  // rowsPerStep delivered rows, outRow apart
          uint32_t readyStride = outRow;
          {
            uint8_t* fileRow = raw.p;
            if ((s = decoder.Read(fileRow, rawRow)) != STATUS_OK) return frame.Fail(s);
            if (predict) UndoDifferencing(fileRow, u.width * unitSamples, unitSamples, conv.bits / 8, header.byteOrder);
            if (predictFloat) UndoFloatPredictor(fileRow, scratch.p, u.width * unitSamples, unitSamples, header.byteOrder);
            if (blocks) {
              conv.Blocks(fileRow, out.p, cols, outRow);
              ready = out.p;
            } else if (identity) {
              ready = fileRow;  // the file's samples are the delivered pixels
            } else {
              conv.Row(fileRow, out.p, cols, separate);
              ready = out.p;
            }
          }
          for (uint32_t j = 0; j < rowsPerStep && y + j < rows; ++j) {
            const int16_t at = int16_t(y0 - top + y + j);
            const uint8_t* pix = ready + size_t(j) * readyStride;
            if (direct && !banded) {
              // A strip row is the whole row.
              const int32_t k = int32_t(y0 + y + j);
              uint8_t* dest = frame.RowDestination(k);
              if (!dest) return frame.Fail(STATUS_FAILED);
              std::memcpy(dest, pix, bpp < 8 ? (cols * bpp + 7) / 8 : cols * pixelBytes);
              if (L.orientation == 2) MirrorRow(dest, W, bpp);
              if (frame.DeliverRow(k, dest) != STATUS_OK) return frame.Fail(STATUS_FAILED);
              continue;
            }
            int32_t put;
            if (!separate) {
              const uint32_t bytes = bpp < 8 ? (cols * bpp + 7) / 8 : cols * pixelBytes;
              put = PutImageRowAt(*canvas, pix, at, int16_t(x0), bytes);
            } else if (plan.kind != TiffPixels::Rgb) {
              put = PutImageRowAt(*canvas, pix, at, int16_t(x0), cols);
            } else {
              // One sample of each pixel: the canvas row's other samples stay.
              if (plane > 0 && GetImageRowAt(*canvas, merge.p, at, int16_t(x0), cols * 3) < 0)
                return frame.Fail(STATUS_FAILED);
              for (uint32_t x = 0; x < cols; ++x) merge.p[3 * x + plane] = pix[x];
              put = PutImageRowAt(*canvas, merge.p, at, int16_t(x0), cols * 3);
            }
            if (put < 0) return frame.Fail(STATUS_FAILED);
          }
        }
      }
      for (uint32_t y = 0; banded && y < bandRows; ++y) {
        const int32_t k = int32_t(top + y);
        uint8_t* dest = frame.RowDestination(k);
        if (!dest) return frame.Fail(STATUS_FAILED);
        if (GetImageRow(*canvas, dest, int16_t(y), canvas->bytesPerRow) < 0) return frame.Fail(STATUS_FAILED);
        if (L.orientation == 2) MirrorRow(dest, W, bpp);
        if (frame.DeliverRow(k, dest) != STATUS_OK) return frame.Fail(STATUS_FAILED);
      }
    }
  }

  const uint16_t o = L.orientation;
  const bool mirror = o == 2 || o == 3, flip = o == 3 || o == 4;
  if (direct) return frame.Finish();
  if (inPlace) {
    if (mirror) {
      for (uint32_t y = 0; y < H; ++y) {
        if (GetImageRow(image, out.p, int16_t(y), image.bytesPerRow) < 0) return frame.Fail(STATUS_FAILED);
        MirrorRow(out.p, W, bpp);
        if (PutImageRow(image, out.p, int16_t(y), image.bytesPerRow) < 0) return frame.Fail(STATUS_FAILED);
      }
    }
    // Stored row 0 shown at the bottom.
    if (flip) image.rowOrder = 0;
    return frame.Finish();
  }

  if (!turned) {
    for (uint32_t k = 0; k < H; ++k) {
      uint8_t* dest = frame.RowDestination(int16_t(k));
      if (!dest) return frame.Fail(STATUS_FAILED);
      const uint32_t y = flip ? H - 1 - k : k;
      if (GetImageRow(*canvas, dest, int16_t(y), canvas->bytesPerRow) < 0) return frame.Fail(STATUS_FAILED);
      if (mirror) MirrorRow(dest, W, bpp);
      if (frame.DeliverRow(int16_t(k), dest) != STATUS_OK) return frame.Fail(STATUS_FAILED);
    }
    return frame.Finish();
  }

  // Turned: shown row Y is stored column x(Y); a group of shown rows is
  // gathered from one pass over the stored rows.
  const uint32_t outW = H, outH = W;
  const uint32_t cellBytes = bpp == 24 ? 3 : 1;
  uint32_t group = std::max<uint32_t>(8, (uint32_t(192) * 1024 / (outW * cellBytes)) & ~7u);
  group = std::min<uint32_t>(group, (outH + 7) & ~7u);
  HeapBlock gather, source;
  while (group >= 8) {
    gather.Reset(group * outW * cellBytes);
    source.Reset(group * cellBytes + 16);
    if (gather.p && source.p) break;
    group /= 2;
    group &= ~7u;
  }
  if (!gather.p || !source.p) return frame.Fail(STATUS_NO_MEMORY);
  const bool columnsForward = o == 5 || o == 6;   // shown row Y is stored column Y
  const bool rowsForward = o == 5 || o == 8;      // shown column X is stored row X
  for (uint32_t Y0 = 0; Y0 < outH; Y0 += group) {
    const uint32_t n = std::min(group, outH - Y0);
    // Stored columns [xa, xa + n) serve these rows; xa on a whole byte.
    const uint32_t first = columnsForward ? Y0 : W - Y0 - n;
    const uint32_t xa = bpp < 8 ? first & ~7u : first;
    const uint32_t span = first - xa + n;
    const uint32_t spanBytes = bpp < 8 ? (span * bpp + 7) / 8 : span * cellBytes;
    for (uint32_t y = 0; y < H; ++y) {
      if (GetImageRowAt(*canvas, source.p, int16_t(y), int16_t(xa), spanBytes) < 0) return frame.Fail(STATUS_FAILED);
      const uint32_t X = rowsForward ? y : H - 1 - y;
      for (uint32_t j = 0; j < n; ++j) {
        const uint32_t x = columnsForward ? Y0 + j : W - 1 - (Y0 + j);
        const uint32_t v = PixelAt(source.p, x - xa, bpp);
        uint8_t* cell = gather.p + (size_t(j) * outW + X) * cellBytes;
        if (cellBytes == 3) cell[0] = uint8_t(v), cell[1] = uint8_t(v >> 8), cell[2] = uint8_t(v >> 16);
        else cell[0] = uint8_t(v);
      }
    }
    for (uint32_t j = 0; j < n; ++j) {
      const int16_t k = int16_t(Y0 + j);
      uint8_t* dest = frame.RowDestination(k);
      if (!dest) return frame.Fail(STATUS_FAILED);
      const uint8_t* cells = gather.p + size_t(j) * outW * cellBytes;
      if (bpp >= 8) {
        std::memcpy(dest, cells, size_t(outW) * cellBytes);
      } else {
        std::memset(dest, 0, (outW * bpp + 7) / 8);
        for (uint32_t X = 0; X < outW; ++X) SetPixel(dest, X, bpp, cells[X]);
      }
      if (frame.DeliverRow(k, dest) != STATUS_OK) return frame.Fail(STATUS_FAILED);
    }
  }
  return frame.Finish();
}
