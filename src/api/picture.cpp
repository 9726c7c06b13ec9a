#include "api/picture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "identify/identify.h"
#include "identify/tiff_directory.h"
#include "image/image_buffer.h"
#include "jpeg/driver.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/status_names.h"
#include "platform/system.h"
#include "readers/frame.h"
#include "readers/image_rgb.h"
#include "readers/tiff.h"
#include "jpeg/tiff_jpeg.h"

namespace api {
namespace {

using RasterReader = StatusCode (*)(ReaderContext&, ReaderVariant, const char*, ImageBuffer&, uint16_t, uint16_t,
                                    int16_t, int16_t);

RasterReader ReaderFor(uint16_t format) {
  switch (format) {
    case FORMAT_PCX: return ReadPcx;
    case FORMAT_GIF: return ReadGif;
    case FORMAT_TIFF: return ReadTiff;
    case FORMAT_TGA: return ReadTga;
    case FORMAT_BMP:
    case FORMAT_BMP_ALTERNATE: return ReadBmp;
    default: return nullptr;
  }
}

bool Compressed(int format) { return format == FORMAT_VORN || format == FORMAT_JFIF || format == FORMAT_JTIF; }

// The first bytes of the file, read through the machine's DOS like the
// picture itself (a file held in memory has no host name).
std::string Head(const std::string& path, size_t count) {
  const int16_t file = platform::FileOpenRead(path);
  if (file < 0) return {};
  std::string bytes(count, '\0');
  bytes.resize(platform::FileRead(file, bytes.data(), uint32_t(count)));
  platform::FileClose(file);
  return bytes;
}

// The JPEG process a JFIF file's frame marker names when it is not the
// baseline one, in words; "" for baseline or when no frame marker is found.
std::string JpegProcess(const std::string& path) {
  const std::string b = Head(path, 1 << 16);
  auto at = [&](size_t i) { return i < b.size() ? uint8_t(b[i]) : 0; };
  if (at(0) != 0xFF || at(1) != 0xD8) return {};
  size_t i = 2;
  while (i + 4 <= b.size()) {
    if (at(i) != 0xFF) return {};
    const uint8_t m = at(i + 1);
    if (m == 0xFF) {
      ++i;
      continue;
    }
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (m == 0xC0) return {};
      if (m == 0xC3) return "JPEG: lossless coding is not read";
      if (m == 0xC5 || m == 0xC6 || m == 0xC7) return "JPEG: hierarchical coding is not read";
      if (m >= 0xC9) return "JPEG: arithmetic coding is not read";
      // Extended and progressive frames of 8-bit samples are read; a refusal
      // of one is about its data.
      return at(i + 4) != 8 ? "JPEG: " + std::to_string(at(i + 4)) + "-bit samples are not read" : "";
    }
    if (m == 0xD9 || m == 0xDA) return {};
    i += 2 + ((size_t(at(i + 2)) << 8) | at(i + 3));
  }
  return {};
}

// The compression tag of a TIFF file's first directory, or -1.
int TiffCompression(const std::string& path) {
  const int16_t file = platform::FileOpenRead(path);
  if (file < 0) return -1;
  int value = -1;
  TiffHeader header;
  TiffDirectory directory;
  if (ReadTiffHeader(file, header) && ReadTiffDirectory(file, header, directory)) {
    value = directory.compression;
    ReleaseTiffStrips(directory);
  }
  platform::FileClose(file);
  return value;
}

}  // namespace

const char* FormatName(int format) {
  switch (format) {
    case FORMAT_PCX: return "PCX";
    case FORMAT_GIF: return "GIF";
    case FORMAT_TIFF: return "TIFF";
    case FORMAT_TGA: return "TGA";
    case FORMAT_VORN: return "VORN";
    case FORMAT_BMP:
    case FORMAT_BMP_ALTERNATE: return "BMP";
    case FORMAT_JFIF: return "JFIF";
    case FORMAT_JTIF: return "JTIF";
    default: return "";
  }
}

std::string RefusalReason(int code, int format, const std::string& path) {
  if (code == STATUS_CANNOT_OPEN) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return "no such file";
    if (::access(path.c_str(), R_OK) != 0) return "the file cannot be opened: permission denied";
  }
  if (code == STATUS_SHORT_READ && format == 0) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && st.st_size == 0) return "the file is empty";
  }
  if (format == FORMAT_JFIF && (code == STATUS_BAD_FORMAT || code == -63)) {
    std::string process = JpegProcess(path);
    if (!process.empty()) return process;
  }
  const std::string head = Head(path, 34);
  const bool tiffContainer = head.rfind(std::string("II*\0", 4), 0) == 0 || head.rfind(std::string("MM\0*", 4), 0) == 0;
  if (tiffContainer && (code == STATUS_TIFF_COMPRESSION || code == STATUS_BAD_FORMAT) &&
      (format == 0 || format == FORMAT_TIFF)) {
    // What the TIFF reader does not take, named as the reader names it.
    char why[160];
    if (DescribeTiffRefusal(path.c_str(), true, why, sizeof why)) return why;
    // A TIFF file whose compression is not read is not recognised either; its
    // compression says why.
    const int compression = TiffCompression(path);
    const bool read = compression >= 0 && TiffFormatOfCompression(uint16_t(compression)) != 0;
    if (code == STATUS_TIFF_COMPRESSION || (format == 0 && compression >= 0 && !read))
      if (compression >= 0) return "TIFF compression " + std::to_string(compression) + " is not read";
  }
  // A TIFF file of the old JPEG compression outside the JTIF layout (little-
  // endian, the directory at 8) is what the JTIF decoder refuses.
  if (format == FORMAT_JTIF && code == STATUS_BAD_FORMAT && head.rfind(std::string("II*\0\x08\0\0\0", 8), 0) != 0)
    return "TIFF: old-style JPEG (compression 6) outside the JTIF layout is not read";
  // A JPEG's rows come out as 24-bit ones, whatever its components.
  const bool jpegRows = format == FORMAT_JFIF && code == STATUS_NO_MEMORY;
  if (code == STATUS_BAD_FORMAT || jpegRows) {
    // Rows are held in 16-bit fields: at most 32767 pixels and 65532 bytes.
    uint32_t width = 0, bytesPerRow = 0, height = 0;
    if (tiffContainer && format == 0) {
      const int16_t file = platform::FileOpenRead(path);
      if (file >= 0) {
        width = TiffStatedWidth(file);
        platform::FileClose(file);
      }
      bytesPerRow = width;
    } else if (format != 0) {
      FormatReport report;
      IdentifyState state;
      if (IdentifyFile(path, report, state, true) == STATUS_OK) {
        width = state.width;
        height = state.height;
        bytesPerRow = jpegRows ? 3 * width : uint32_t((uint64_t(width) * uint16_t(report.bitsPerPixel) + 7) / 8);
      }
    }
    if (width > 32767 || bytesPerRow > 65532)
      return std::string(tiffContainer ? "TIFF" : format == FORMAT_JFIF ? "JPEG" : FormatName(format)) + ": rows of " +
             std::to_string(width) +
             " pixels are wider than are read (at most 32767 pixels and 65532 bytes a row)";
    // Frames of the plane decoder are put together whole, in the record's rows.
    if (jpegRows && height > 32767)
      return "JPEG: " + std::to_string(height) + " rows of this layout are more than are read (32767)";
  }
  if (code == STATUS_BAD_FORMAT && format == 0) return "not one of the eight formats";
  if (format == FORMAT_BMP && code == STATUS_BAD_FORMAT && head.size() >= 34) {
    const uint32_t compression = uint8_t(head[30]) | uint8_t(head[31]) << 8 | uint8_t(head[32]) << 16 |
                                 uint32_t(uint8_t(head[33])) << 24;
    if (compression > 3) return "BMP compression " + std::to_string(compression) + " is not read";
  }
  if (code == STATUS_BAD_FORMAT) return std::string("damaged or unusable ") + FormatName(format) + " header or data";
  if (code == STATUS_TGA_TYPE) {
    if (head.size() >= 3) return "TGA image type " + std::to_string(uint8_t(head[2])) + " is not read";
  }
  return StatusReason(code);
}

namespace {

// Identifies and reads the file into `image` (the 24-bit decode for the
// JPEG family). False with `out` holding the code and the reason.
// How far a picture whose file ended early came, in words; "" when whole.
std::string Shortfall(int32_t wholeRows, uint16_t endScan, int32_t height) {
  if (endScan > 0)
    return "the data ends in scan " + std::to_string(endScan) +
           (endScan > 1 ? " (" + std::to_string(endScan - 1) + (endScan == 2 ? " scan" : " scans") + " whole)" : "");
  if (wholeRows >= 0 && wholeRows < height) return std::to_string(wholeRows) + " of " + std::to_string(height) + " rows";
  return {};
}

int32_t WholeRows(const jpeg::CompressedState& d) {
  int32_t rows = d.decoder.reach.wholeRows;
  return rows > 0 && d.doubleHeight ? rows * 2 : rows;
}

// TGA files have no signature, and identification takes only those of up to
// 4000 x 4000 pixels for one. A file no format claims whose header is a TGA
// header in every other respect is read here as one, at any size its fields
// hold.
bool LargeTga(const std::string& path, FormatReport& report) {
  const std::string h = Head(path, 18);
  if (h.size() < 18) return false;
  const uint8_t* w = reinterpret_cast<const uint8_t*>(h.data());
  auto word = [&](int i) { return uint16_t(w[i] | (w[i + 1] << 8)); };
  if (!CheckTgaHeader(w) || word(8) > 2000 || word(10) > 2000 || w[16] > 32 || word(12) == 0 || word(14) == 0)
    return false;
  report.format = FORMAT_TGA;
  report.width = int16_t(word(12));
  report.height = int16_t(word(14));
  report.bitsPerPixel = w[16];
  return true;
}

// IdentifyFile, with the larger TGA files above.
StatusCode Identify(const std::string& path, FormatReport& report) {
  IdentifyState state;
  const StatusCode s = IdentifyFile(path, report, state, true);
  return s == STATUS_BAD_FORMAT && LargeTga(path, report) ? STATUS_OK : s;
}

bool LoadImage(const std::string& path, ReadOutcome& out, ImageBuffer& image, bool& greySource) {
  out.code = Identify(path, out.report);
  if (out.code != STATUS_OK) {
    out.reason = RefusalReason(out.code, 0, path);
    return false;
  }
  const int format = out.report.format;
  RasterReader read = ReaderFor(format);
  if (!read && !Compressed(format)) {
    out.code = STATUS_BAD_FORMAT;
    out.reason = "not one of the eight formats";
    return false;
  }
  StatusCode s;
  greySource = false;
  int32_t wholeRows = -1;  // rows the file's data reached, when it ended early
  uint16_t endScan = 0;
  if (Compressed(format)) {
    // The 24-bit decode, before any colour reduction.
    auto decoder = std::make_unique<jpeg::CompressedState>();
    s = jpeg::DecodeCompressedToImage(*decoder, path, image);
    if (s == STATUS_NO_MEMORY && format == FORMAT_JFIF) {
      // A frame wider than the period band budget holds: the plane decoder
      // reads it in host memory.
      FreeImageStorage(image);
      image = ImageBuffer{};
      decoder = std::make_unique<jpeg::CompressedState>();
      decoder->planesForEveryFrame = true;
      s = jpeg::DecodeCompressedToImage(*decoder, path, image);
    }
    wholeRows = WholeRows(*decoder);
    endScan = decoder->decoder.reach.endScan;
    // One component shown through the grey ramp (a VORN file may bring a palette of its own).
    greySource = decoder->decoder.componentCount == 1;
    for (int k = 0; k < 256 && greySource; ++k)
      greySource = decoder->palette[3 * k] == k && decoder->palette[3 * k + 1] == k && decoder->palette[3 * k + 2] == k;
  } else {
    ReaderState state;
    ReaderContext context{state};
    // JPEG strips and tiles of a TIFF file go through the JPEG decoder.
    std::unique_ptr<jpeg::CompressedState> tiffJpeg;
    if (format == FORMAT_TIFF) {
      tiffJpeg = std::make_unique<jpeg::CompressedState>();
      context.tiffJpeg = jpeg::DecodeTiffJpegUnit;
      context.tiffJpegState = tiffJpeg.get();
    }
    s = read(context, ReaderVariant::Buffer, path.c_str(), image, TARGET_BUFFER, MEM_ANY, 0, 0);
    wholeRows = state.wholeRows;
  }
  if (s != STATUS_OK) {
    FreeImageStorage(image);
    out.code = s;
    out.reason = RefusalReason(s, format, path);
    return false;
  }
  out.shortfall = Shortfall(wholeRows, endScan, image.height);
  return true;
}

ReadOutcome ReadStoredPicture(const std::string& path, machine::Picture& picture) {
  ReadOutcome out;
  ImageBuffer image{};
  bool greySource = false;
  if (!LoadImage(path, out, image, greySource)) return out;
  picture.width = image.width;
  picture.height = image.height;
  const bool converted = ImageToRgb(image, picture.rgb);
  const int depth = image.bitsPerPixel;
  FreeImageStorage(image);
  if (!converted) {
    out.code = STATUS_FAILED;
    out.reason = "the picture's " + std::to_string(depth) + "-bit rows cannot be turned into colours";
    return out;
  }
  return out;
}

// A JPEG-family decode handing its rows straight on, top row first.
struct RowStream {
  jpeg::CompressedState& s;
  const std::function<bool(const PictureShape&)>& begin;
  const std::function<bool(const uint8_t* row)>& take;
  std::vector<uint8_t> row;
  bool grey = false, begun = false, bottomFirst = false, stopped = false;

  bool Begin(uint32_t width, uint32_t height) {
    grey = s.decoder.componentCount == 1;
    for (int k = 0; k < 256 && grey; ++k)
      grey = s.palette[3 * k] == k && s.palette[3 * k + 1] == k && s.palette[3 * k + 2] == k;
    PictureShape shape;
    shape.width = width;
    shape.height = height;
    shape.kind = grey ? PngKind::Grey : PngKind::Rgb;
    row.assign(size_t(width) * (grey ? 1 : 3), 0);
    begun = true;
    return begin(shape);
  }
  // Rows the decode did not reach are black, as in a stored picture.
  bool Black(uint32_t from, uint32_t height) {
    std::fill(row.begin(), row.end(), 0);
    for (uint32_t y = from; y < height; ++y)
      if (!take(row.data())) return false;
    return true;
  }
};

StatusCode StreamRow(void* context, const uint8_t* bgr, uint32_t index) {
  RowStream& r = *static_cast<RowStream*>(context);
  if (index == 0) {
    // Rows decoded bottom first take the stored path.
    if (!r.s.topDownRows) {
      r.bottomFirst = true;
      return STATUS_NO_MEMORY;
    }
    if (!r.Begin(r.s.outputWidth, r.s.outputHeight)) {
      r.stopped = true;
      return STATUS_NO_MEMORY;
    }
  }
  uint8_t* out = r.row.data();
  const size_t width = r.s.outputWidth;
  if (r.grey) {
    for (size_t x = 0; x < width; ++x) out[x] = bgr[3 * x + 1];
  } else {
    for (size_t x = 0; x < width; ++x, out += 3, bgr += 3) out[0] = bgr[2], out[1] = bgr[1], out[2] = bgr[0];
  }
  if (!r.take(r.row.data())) {
    r.stopped = true;
    return STATUS_NO_MEMORY;
  }
  return 0;
}

// A raster reader's rows, put top row first and handed on as they come:
// a row that arrives in its turn goes straight out, one that comes early (a
// file stored bottom row first, an interlaced GIF) waits in storage on the
// machine, the way the record's own rows would, in bands the record's 16-bit
// row numbers reach; rows the file never gave are black.
class RowOrder final : public ReaderRowSink {
 public:
  RowOrder(const std::function<bool(const PictureShape&)>& begin, const std::function<bool(const uint8_t*)>& take)
      : begin_(begin), take_(take) {}
  ~RowOrder() override {
    for (ImageBuffer& band : bands_) FreeImageStorage(band);
  }

  bool Begin(const ImageBuffer& image, int32_t height) override {
    record_ = &image;
    height_ = height;
    rowBytes_ = image.bytesPerRow;
    topFirst_ = (image.rowOrder & 2) != 0;
    form_ = ImageRowForm(image, false);
    PictureShape shape;
    shape.width = uint32_t(image.width);
    shape.height = uint32_t(height);
    shape.kind = form_ == RowForm::Rgb ? PngKind::Rgb : form_ == RowForm::Grey ? PngKind::Grey : PngKind::Palette;
    shape.bitDepth = uint8_t(image.bitsPerPixel <= 8 ? image.bitsPerPixel : 8);
    std::memcpy(shape.palette, image.palette, sizeof shape.palette);
    out_.assign(size_t(image.width) * (form_ == RowForm::Rgb ? 3 : 1), 0);
    line_.assign(size_t(rowBytes_) + 4, 0);
    have_.assign(size_t(height), false);
    begun_ = true;
    if (!begin_(shape)) return Stop(STATUS_FAILED);
    return true;
  }

  bool Row(int32_t stored, const uint8_t* row) override {
    const int32_t y = topFirst_ ? stored : height_ - 1 - stored;
    if (y < next_ || y >= height_ || have_[size_t(y)]) return Stop(STATUS_FAILED);
    if (y > next_) return Keep(y, row);
    if (!Out(row)) return false;
    while (next_ < height_ && have_[size_t(next_)])
      if (!OutKept()) return false;
    return true;
  }

  // The rows not yet handed on, once the reader is done.
  bool Finish(const ImageBuffer& image, int32_t height) {
    if (!begun_ && !Begin(image, height)) return false;
    while (next_ < height_) {
      if (have_[size_t(next_)]) {
        if (!OutKept()) return false;
      } else {
        std::fill(line_.begin(), line_.end(), 0);
        if (!Out(line_.data())) return false;
      }
    }
    return true;
  }

  int32_t height() const { return height_; }
  // What stopped the read: 0 from the caller or a conversion, else the storage's code; 1 when nothing did.
  StatusCode stopped() const { return stopped_; }

 private:
  static constexpr int32_t kBandRows = 16384;

  bool Stop(StatusCode code) {
    stopped_ = code;
    return false;
  }
  bool Out(const uint8_t* row) {
    if (!StoredRowOut(*record_, row, form_, out_.data())) return Stop(STATUS_FAILED);
    if (!take_(out_.data())) return Stop(STATUS_FAILED);
    ++next_;
    return true;
  }
  // Band storage holds rows as 32-bit pixels: every row length is a multiple of 4.
  bool Keep(int32_t y, const uint8_t* row) {
    const size_t b = size_t(y / kBandRows);
    if (bands_.size() <= b) bands_.resize(b + 1);
    ImageBuffer& band = bands_[b];
    if (!(band.flags & IB_ALLOCATED)) {
      const int32_t rows = std::min(kBandRows, height_ - int32_t(b) * kBandRows);
      InitImageBuffer(band, int16_t(rowBytes_ / 4), int16_t(rows), 32);
      band.purpose = "the picture";
      if (StatusCode s = AllocImageStorage(band, MEM_ANY); s != STATUS_OK) return Stop(s);
    }
    const int32_t put = PutImageRow(band, row, int16_t(y % kBandRows), rowBytes_);
    if (StatusCode s = RowMoved(put, rowBytes_, true); s != STATUS_OK) return Stop(s);
    have_[size_t(y)] = true;
    return true;
  }
  bool OutKept() {
    ImageBuffer& band = bands_[size_t(next_ / kBandRows)];
    const int32_t got = GetImageRow(band, line_.data(), int16_t(next_ % kBandRows), rowBytes_);
    if (StatusCode s = RowMoved(got, rowBytes_, false); s != STATUS_OK) return Stop(s);
    return Out(line_.data());
  }

  const std::function<bool(const PictureShape&)>& begin_;
  const std::function<bool(const uint8_t*)>& take_;
  const ImageBuffer* record_ = nullptr;
  int32_t height_ = 0, next_ = 0;
  uint16_t rowBytes_ = 0;
  bool topFirst_ = true, begun_ = false;
  RowForm form_ = RowForm::Rgb;
  StatusCode stopped_ = STATUS_OK;
  std::vector<uint8_t> out_, line_;
  std::vector<bool> have_;
  std::vector<ImageBuffer> bands_;
};

// A GIF, PCX, TGA, BMP or tall TIFF file's rows through RowOrder.
ReadOutcome StreamRasterRows(const std::string& path, ReadOutcome out, RasterReader read,
                             const std::function<bool(const PictureShape&)>& begin,
                             const std::function<bool(const uint8_t* row)>& take) {
  ReaderState state;
  RowOrder order(begin, take);
  ReaderContext context{state};
  context.rowSink = &order;
  // JPEG strips and tiles of a TIFF file go through the JPEG decoder.
  std::unique_ptr<jpeg::CompressedState> tiffJpeg;
  if (out.report.format == FORMAT_TIFF) {
    tiffJpeg = std::make_unique<jpeg::CompressedState>();
    context.tiffJpeg = jpeg::DecodeTiffJpegUnit;
    context.tiffJpegState = tiffJpeg.get();
  }
  ImageBuffer image{};
  StatusCode s = read(context, ReaderVariant::Buffer, path.c_str(), image, TARGET_BUFFER, MEM_ANY, 0, 0);
  FreeImageStorage(image);
  if (s == STATUS_OK && !order.Finish(image, std::max<int32_t>(order.height(), image.height))) s = STATUS_FAILED;
  if (s != STATUS_OK) {
    // The caller's refusal is its own; a storage failure is the read's.
    const StatusCode why = order.stopped() != STATUS_OK ? order.stopped() : s;
    out.code = why;
    if (why != STATUS_FAILED) out.reason = RefusalReason(why, out.report.format, path);
    return out;
  }
  out.shortfall = Shortfall(state.wholeRows, 0, order.height());
  return out;
}

// The formats whose rows stream through a row sink: GIF, PCX, TGA and BMP
// files always, TIFF files of more than the record's 32767 rows (their
// strips and tiles; smaller ones are put together in the record as before).
bool Streams(const FormatReport& report) {
  const int format = report.format;
  return format == FORMAT_GIF || format == FORMAT_PCX || format == FORMAT_TGA || format == FORMAT_BMP ||
         format == FORMAT_BMP_ALTERNATE || (format == FORMAT_TIFF && uint16_t(report.height) > 32767);
}

// The whole picture through the record; pictures taller than its rows come
// as rows.
ReadOutcome ReadPictureHere(const std::string& path, machine::Picture& picture) {
  ReadOutcome out = ReadStoredPicture(path, picture);
  if (out.code != STATUS_BAD_FORMAT || !Streams(out.report)) return out;
  PictureShape shape;
  std::vector<uint8_t> rgb;
  ReadOutcome rows = StreamRasterRows(
      path, ReadOutcome{1, out.report}, ReaderFor(uint16_t(out.report.format)),
      [&](const PictureShape& s) {
        shape = s;
        rgb.reserve(size_t(s.width) * s.height * 3);
        return true;
      },
      [&](const uint8_t* row) {
        for (uint32_t x = 0; x < shape.width; ++x) {
          const uint8_t* colour = shape.kind == PngKind::Rgb ? row + 3 * x : shape.palette + 3 * row[x];
          rgb.insert(rgb.end(), colour, colour + 3);
        }
        return true;
      });
  if (rows.code != STATUS_OK) return out;
  picture.width = int(shape.width);
  picture.height = int(shape.height);
  picture.rgb = std::move(rgb);
  return rows;
}

ReadOutcome ReadPictureRowsHere(const std::string& path, const std::function<bool(const PictureShape&)>& begin,
                                const std::function<bool(const uint8_t* row)>& take) {
  ReadOutcome out;
  out.code = Identify(path, out.report);
  if (out.code != STATUS_OK) {
    out.reason = RefusalReason(out.code, 0, path);
    return out;
  }
  // Frames beyond the period layouts decode through whole planes into a
  // stored picture: they take the stored path below, not the row stream.
  bool planes = false;
  if (out.report.format == FORMAT_JFIF) {
    auto probe = std::make_unique<jpeg::CompressedState>();
    planes = jpeg::ResetDecodeState(*probe, path) > 0 && jpeg::FrameBeyondPeriod(*probe, path);
  }
  if (Compressed(out.report.format) && !planes) {
    auto decoder = std::make_unique<jpeg::CompressedState>();
    RowStream stream{*decoder, begin, take, {}};
    ImageBuffer geometry{};
    const StatusCode s = jpeg::DecodeCompressedToRows(*decoder, path, geometry, &StreamRow, &stream);
    // A frame the period band budget cannot hold goes through the stored
    // path, whose decode takes it through whole planes.
    const bool tooWide = s == STATUS_NO_MEMORY && !stream.begun && out.report.format == FORMAT_JFIF;
    if (!stream.bottomFirst && !tooWide) {
      if (stream.stopped) {
        out.code = STATUS_FAILED;
      } else if (s != STATUS_OK) {
        out.code = s;
        out.reason = RefusalReason(s, out.report.format, path);
      } else if ((!stream.begun && !stream.Begin(decoder->outputWidth, decoder->outputHeight)) ||
                 !stream.Black(decoder->rowsDelivered, decoder->outputHeight)) {
        out.code = STATUS_FAILED;
      } else {
        out.shortfall = Shortfall(WholeRows(*decoder), decoder->decoder.reach.endScan, decoder->outputHeight);
      }
      return out;
    }
  }
  // Raster files whose rows go through the frame alone stream; TIFF strips
  // and tiles of up to 32767 rows are put together in the record.
  const int format = out.report.format;
  if (Streams(out.report))
    return StreamRasterRows(path, out, ReaderFor(uint16_t(format)), begin, take);
  ImageBuffer image{};
  bool greySource = false;
  if (!LoadImage(path, out, image, greySource)) return out;
  PictureShape shape;
  shape.width = uint32_t(image.width);
  shape.height = uint32_t(image.height);
  const RowForm form = ImageRowForm(image, greySource);
  shape.kind = form == RowForm::Rgb ? PngKind::Rgb
               : form == RowForm::Grey ? PngKind::Grey
                                       : PngKind::Palette;
  shape.bitDepth = uint8_t(image.bitsPerPixel <= 8 ? image.bitsPerPixel : 8);
  std::memcpy(shape.palette, image.palette, sizeof shape.palette);
  const int depth = image.bitsPerPixel;
  uint8_t* line = static_cast<uint8_t*>(platform::FarAlloc(uint32_t(image.bytesPerRow) + 4));
  std::vector<uint8_t> row(size_t(shape.width) * (form == RowForm::Rgb ? 3 : 1));
  if (!line) {
    out.code = STATUS_NO_MEMORY;
    out.reason = StatusReason(STATUS_NO_MEMORY);
  } else if (!begin(shape)) {
    out.code = STATUS_FAILED;
  } else {
    for (int32_t y = 0; y < image.height; ++y) {
      if (!ImageRowOut(image, y, form, line, row.data())) {
        out.code = STATUS_FAILED;
        out.reason = "the picture's " + std::to_string(depth) + "-bit rows cannot be turned into colours";
        break;
      }
      if (!take(row.data())) {
        out.code = STATUS_FAILED;
        break;
      }
    }
  }
  platform::FarFree(line);
  FreeImageStorage(image);
  return out;
}

// What the host said when a read failed: the file's open or read, or a
// limit of the host's.
void NoteHostCause(ReadOutcome& out) {
  if (out.code == STATUS_OK) return;
  out.hostCause = platform::TakeHostProblem();
  if (out.hostCause.empty()) out.hostCause = platform::LastFileFailure();
  out.hostLimit = !out.hostCause.empty() && platform::LastFileFailureIsLimit();
}

}  // namespace

ReadOutcome ReadPicture(const std::string& path, machine::Picture& picture) {
  platform::ClearFileFailure();
  platform::TakeHostProblem();
  ReadOutcome out = ReadPictureHere(path, picture);
  NoteHostCause(out);
  return out;
}

ReadOutcome ReadPictureRows(const std::string& path, const std::function<bool(const PictureShape&)>& begin,
                            const std::function<bool(const uint8_t* row)>& take) {
  platform::ClearFileFailure();
  platform::TakeHostProblem();
  ReadOutcome out = ReadPictureRowsHere(path, begin, take);
  NoteHostCause(out);
  return out;
}

}  // namespace api
