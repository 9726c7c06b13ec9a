#pragma once
#include <cstdint>
#include <string>

#include "platform/status.h"

// Format codes: what identification reports and the viewer dispatches on.
constexpr uint8_t FORMAT_PCX = 1;
constexpr uint8_t FORMAT_GIF = 2;
constexpr uint8_t FORMAT_TIFF = 3;
constexpr uint8_t FORMAT_TGA = 4;
constexpr uint8_t FORMAT_VORN = 5;
constexpr uint8_t FORMAT_BMP = 6;
constexpr uint8_t FORMAT_JFIF = 10;
constexpr uint8_t FORMAT_JTIF = 11;
constexpr uint8_t FORMAT_BMP_ALTERNATE = 14;  // dispatched like BMP, never identified

using FormatCode = uint8_t;

struct FormatReport {
  FormatCode format = 0;
  int16_t width = 0;
  int16_t height = 0;
  int16_t bitsPerPixel = 0;
  uint32_t fileSize = 0;
};

// What identification leaves behind for the JPEG-family views.
struct IdentifyState {
  // Components of the SOF0 frame the JPEG test reached (1: greyscale);
  // 0 when the last identification met no SOF0.
  int16_t jfifComponentCount = 0;
  // The picture's size as its header states it, not cut to the report's
  // 16-bit fields: BMP's 32-bit fields (a top-down height's sign dropped);
  // the report's fields read unsigned for every other format.
  uint32_t width = 0;
  uint32_t height = 0;
};

// Recognises the file from its contents. 1 with `report` filled; -10 when it
// cannot be opened, -7 when nothing can be read, -9 when no test knows it.
// The file is closed again on every path.
StatusCode IdentifyFile(const std::string& path, FormatReport& report, IdentifyState& state);
// `headerSize`: the tools' identification, which also takes TIFF pictures of
// 32768 to 65535 rows (the report's height then read unsigned); the viewer's
// refuses them as the period did.
StatusCode IdentifyFile(const std::string& path, FormatReport& report, IdentifyState& state, bool headerSize);
StatusCode IdentifyFile(const std::string& path, FormatReport& report);

// The format a TIFF file with this compression is recognised as: TIFF for
// none, CCITT (2, 3, 4), LZW, JPEG (7), Deflate and PackBits, JTIF for the
// old JPEG (6); 0 for any other.
uint8_t TiffFormatOfCompression(uint16_t compression);

// The 18-byte TGA header is one the TGA reader can take: colour-map type 0 or
// 1, image type 1, 2, 3, 9, 10 or 11, and colour-mapped types with a map and
// 8-bit pixels.
bool CheckTgaHeader(const uint8_t* header);

// Bytes for the GIF extension walk: identification reads the file, the GIF
// reader its read-ahead buffer.
class GifByteSource {
 public:
  // The next byte (0 to 255), or -1 when nothing more can be read.
  virtual int16_t NextByte() = 0;
  // Passes over `count` bytes; false when that cannot be done.
  virtual bool SkipBytes(uint16_t count) = 0;

 protected:
  ~GifByteSource() = default;
};

// While `introducer` is 21h, passes over one extension (label, sub-blocks up
// to a 0 size byte) and reads the next introducer. Returns the first one that
// is not 21h, or -1 when the source ran out.
int16_t SkipGifExtensions(GifByteSource& source, int16_t introducer);
