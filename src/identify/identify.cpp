#include "identify/identify.h"

#include <cstring>

#include "identify/tiff_directory.h"
#include "platform/files.h"

// The report's fields are signed 16-bit, as the viewer takes them: file values
// that do not fit arrive as the field holds them, and the readers refuse them.
namespace {

constexpr uint32_t kWorkBytes = 1024;
constexpr uint32_t kFillBytes = 1000;  // the part of the work buffer filled from the file
constexpr uint32_t kSegmentLimit = 1000;
constexpr int kMaxSegments = 100;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Bytes from the file's current position through a small buffer, so that a
// long chain of tiny GIF blocks costs few DOS calls.
class FileBytes final : public GifByteSource {
 public:
  explicit FileBytes(int16_t file) : file_(file) {}

  int16_t NextByte() override {
    if (pos_ == len_ && !Refill()) return -1;
    return buffer_[pos_++];
  }

  bool SkipBytes(uint16_t count) override {
    const uint32_t held = len_ - pos_;
    if (count <= held) {
      pos_ += count;
      return true;
    }
    const int32_t beyond = int32_t(count - held);
    pos_ = len_ = 0;
    return platform::FileSeek(file_, beyond, 1) >= 0;
  }

  // Copies up to `count` bytes; returns how many arrived.
  uint32_t Read(uint8_t* out, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
      if (pos_ == len_ && !Refill()) break;
      uint32_t take = len_ - pos_;
      if (take > count - done) take = count - done;
      std::memcpy(out + done, buffer_ + pos_, take);
      pos_ += take;
      done += take;
    }
    return done;
  }

 private:
  bool Refill() {
    len_ = platform::FileRead(file_, buffer_, sizeof buffer_);
    pos_ = 0;
    return len_ > 0;
  }

  int16_t file_;
  uint8_t buffer_[512];
  uint32_t pos_ = 0, len_ = 0;
};

bool TgaTest(const uint8_t* w, FormatReport& r) {
  if (!CheckTgaHeader(w)) return false;
  const uint16_t x = Le16(w + 8), y = Le16(w + 10), width = Le16(w + 12), height = Le16(w + 14);
  if (x > 2000 || y > 2000 || width > 4000 || height > 4000 || w[16] > 32) return false;
  r.format = FORMAT_TGA;
  r.width = int16_t(width);
  r.height = int16_t(height);
  r.bitsPerPixel = w[16];
  return true;
}

bool BmpTest(const uint8_t* w, FormatReport& r) {
  if (Le16(w) != 0x4D42) return false;
  r.format = FORMAT_BMP;
  if (Le32(w + 14) != 12) {
    // Every header but the 12-byte OS/2 one begins with the Windows fields.
    r.width = int16_t(Le16(w + 18));
    r.height = int16_t(Le16(w + 22));
    r.bitsPerPixel = int16_t(Le16(w + 28));
    return true;
  }
  const uint16_t bits = Le16(w + 24);
  r.width = int16_t(Le16(w + 18));
  r.height = int16_t(Le16(w + 20));
  r.bitsPerPixel = int16_t(bits);
  return bits >= 1 && bits <= 32;
}

bool PcxTest(const uint8_t* w, FormatReport& r) {
  if (w[0] != 0x0A || (w[1] != 5 && w[1] != 3)) return false;
  r.format = FORMAT_PCX;
  r.width = int16_t(uint16_t(Le16(w + 8) - Le16(w + 4) + 1));
  r.height = int16_t(uint16_t(Le16(w + 10) - Le16(w + 6) + 1));
  r.bitsPerPixel = int16_t(w[3] * w[65]);
  return true;
}

bool TiffTest(int16_t file, FormatReport& r, int32_t mostRows) {
  TiffHeader header;
  TiffDirectory directory;
  if (!ReadTiffHeader(file, header) || !ReadTiffDirectory(file, header, directory, mostRows)) return false;
  ReleaseTiffStrips(directory);
  r.format = TiffFormatOfCompression(directory.compression);
  if (r.format == 0) return false;
  // Rows that are shown as columns give a picture of the other shape.
  const bool turned = r.format == FORMAT_TIFF && directory.orientation >= 5 && directory.orientation <= 8;
  // Above 32767 rows the 16-bit field holds the count read unsigned.
  const int16_t rows = int16_t(uint16_t(directory.height));
  r.width = turned ? rows : directory.width;
  r.height = turned ? directory.width : rows;
  r.bitsPerPixel = directory.bitsPerPixel;
  return true;
}

bool GifTest(int16_t file, FormatReport& r) {
  if (platform::FileSeek(file, 0, 0) != 0) return false;
  FileBytes in(file);
  uint8_t screen[13];
  if (in.Read(screen, 13) != 13 || std::memcmp(screen, "GIF", 3) != 0) return false;
  if ((screen[10] & 0x80) && !in.SkipBytes(uint16_t(3u << ((screen[10] & 7) + 1)))) return false;
  int16_t introducer = in.NextByte();
  if (introducer == 0x21) introducer = SkipGifExtensions(in, introducer);
  if (introducer != 0x2C) return false;
  uint8_t descriptor[9];
  if (in.Read(descriptor, 9) != 9) return false;
  r.format = FORMAT_GIF;
  r.width = int16_t(Le16(descriptor + 4));
  r.height = int16_t(Le16(descriptor + 6));
  r.bitsPerPixel = int16_t((screen[10] & 7) + 1);
  return true;
}

bool VornTest(const uint8_t* w, FormatReport& r) {
  if (std::memcmp(w, "VORN", 4) != 0) return false;
  const uint16_t height = Le16(w + 18);
  r.format = FORMAT_VORN;
  r.width = int16_t(Le16(w + 16));
  r.height = int16_t(uint16_t((w[6] & 0x80) ? height * 2 : height));
  r.bitsPerPixel = (w[6] & 0x40) ? 8 : 24;
  return true;
}

bool IsAppOrComment(uint16_t marker) { return (marker >= 0xFFE0 && marker <= 0xFFEF) || marker == 0xFFFE; }

enum class Walk { Passed, Ended, Refused };

// Reads a segment's length and passes over its body. Bodies above the limit
// refuse the stream, except application and comment segments, which may
// carry whole thumbnails and profiles and are passed over by seeking.
Walk PassSegment(int16_t file, uint16_t marker) {
  uint8_t b[2];
  if (platform::FileRead(file, b, 2) != 2) return Walk::Ended;
  const uint16_t body = uint16_t(Be16(b) - 2);  // a length below 2 wraps far above the limit
  if (body > kSegmentLimit && (!IsAppOrComment(marker) || Be16(b) < 2)) return Walk::Refused;
  return platform::FileSeek(file, body, 1) >= 0 ? Walk::Passed : Walk::Ended;
}

bool JpegTest(int16_t file, const uint8_t* w, FormatReport& r, IdentifyState& state) {
  int32_t start = -1;
  for (uint32_t i = 0; i + 3 <= kFillBytes; ++i) {
    if (w[i] == 0xFF && w[i + 1] == 0xD8 && w[i + 2] == 0xFF) {
      start = int32_t(i);
      break;
    }
  }
  if (start < 0 || platform::FileSeek(file, start, 0) != start) return false;

  auto finish = [&r](int16_t width, int16_t height) {
    r.format = FORMAT_JFIF;
    r.width = width;
    r.height = height;
    r.bitsPerPixel = 24;
    return true;
  };
  uint8_t b[2];
  if (platform::FileRead(file, b, 2) != 2 || Be16(b) != 0xFFD8) return finish(0, 0);

  // The end of the file ends the walk as the segment limit does.
  if (platform::FileRead(file, b, 2) != 2) return finish(0, 0);
  uint16_t marker = Be16(b);
  if (marker == 0xFFE0) {
    const Walk app0 = PassSegment(file, marker);
    if (app0 == Walk::Refused) return false;
    if (app0 == Walk::Ended || platform::FileRead(file, b, 2) != 2) return finish(0, 0);
    marker = Be16(b);
  }
  // Whatever follows SOI or APP0 is the walk's first marker. Every frame
  // header gives the dimensions, so that files of the processes the decoder
  // refuses (12-bit, lossless, hierarchical, arithmetic) are JPEG files it
  // names as such.
  for (int segments = 0;;) {
    const bool frame = (marker & 0xFFF0) == 0xFFC0 && marker != 0xFFC4 && marker != 0xFFC8 && marker != 0xFFCC;
    if (frame) {
      uint8_t length[2];
      if (platform::FileRead(file, length, 2) != 2) return finish(0, 0);
      const uint16_t bodyBytes = uint16_t(Be16(length) - 2);
      if (bodyBytes > kSegmentLimit) return false;
      uint8_t body[6] = {0, 0, 0, 0, 0, 0};  // bytes a short frame header lacks read as 0
      const uint16_t head = bodyBytes < 6 ? bodyBytes : 6;
      platform::FileRead(file, body, head);
      state.jfifComponentCount = body[5];
      return finish(int16_t(Be16(body + 3)), int16_t(Be16(body + 1)));
    } else {
      const Walk step = PassSegment(file, marker);
      if (step == Walk::Refused) return false;
      if (step == Walk::Ended) return finish(0, 0);
    }
    if (++segments == kMaxSegments) return finish(0, 0);
    if (platform::FileRead(file, b, 2) != 2) return finish(0, 0);
    marker = Be16(b);
  }
}

}  // namespace

bool CheckTgaHeader(const uint8_t* h) {
  const uint8_t mapType = h[1], imageType = h[2], depth = h[16];
  if (mapType > 1) return false;
  switch (imageType) {
    case 1: case 9: return mapType == 1 && depth == 8;
    case 2: case 3: case 10: case 11: return true;
    default: return false;
  }
}

int16_t SkipGifExtensions(GifByteSource& source, int16_t introducer) {
  while (introducer == 0x21) {
    if (source.NextByte() < 0) return -1;  // the label
    for (;;) {
      const int16_t size = source.NextByte();
      if (size < 0) return -1;
      if (size == 0) break;
      if (!source.SkipBytes(uint16_t(size))) return -1;
    }
    introducer = source.NextByte();
  }
  return introducer;
}

StatusCode IdentifyFile(const std::string& path, FormatReport& report, IdentifyState& state, bool headerSize) {
  state = IdentifyState{};  // nothing may carry over from an earlier file
  const int16_t file = platform::FileOpenRead(path);
  if (file < 0) return STATUS_CANNOT_OPEN;

  uint8_t work[kWorkBytes] = {};
  if (platform::FileRead(file, work, kFillBytes) == 0) {
    platform::FileClose(file);
    return STATUS_SHORT_READ;
  }
  report = FormatReport{};
  const int32_t end = platform::FileSeek(file, 0, 2);
  report.fileSize = end > 0 ? uint32_t(end) : 0;

  const bool found = TgaTest(work, report) || BmpTest(work, report) || PcxTest(work, report) ||
                     TiffTest(file, report, headerSize ? 65535 : 32767) || GifTest(file, report) || VornTest(work, report) ||
                     JpegTest(file, work, report, state);
  platform::FileClose(file);
  if (!found) return STATUS_BAD_FORMAT;
  state.width = uint16_t(report.width);
  state.height = uint16_t(report.height);
  if (report.format == FORMAT_BMP && Le32(work + 14) != 12) {
    const int32_t width = int32_t(Le32(work + 18)), height = int32_t(Le32(work + 22));
    state.width = width > 0 ? uint32_t(width) : 0;  // a negative width is no size at all
    state.height = height < 0 ? uint32_t(0) - uint32_t(height) : uint32_t(height);
  }
  return STATUS_OK;
}

StatusCode IdentifyFile(const std::string& path, FormatReport& report, IdentifyState& state) {
  return IdentifyFile(path, report, state, false);
}

StatusCode IdentifyFile(const std::string& path, FormatReport& report) {
  IdentifyState state;
  return IdentifyFile(path, report, state);
}

uint8_t TiffFormatOfCompression(uint16_t compression) {
  switch (compression) {
    case 1: case 2: case 5: case 32773: return FORMAT_TIFF;
    // Read by the TIFF reader beyond the period's four: CCITT T.4 and T.6,
    // JPEG strips and tiles, Deflate.
    case 3: case 4: case 7: case 8: case 32946: return FORMAT_TIFF;
    case 6: return FORMAT_JTIF;
    default: return 0;
  }
}
