#pragma once
#include <cstdint>

// The TIFF file header and the first image file directory, as identification
// and the TIFF reader need them.

constexpr uint16_t TIFF_TAG_IMAGE_WIDTH = 256;
constexpr uint16_t TIFF_TAG_IMAGE_LENGTH = 257;
constexpr uint16_t TIFF_TAG_BITS_PER_SAMPLE = 258;
constexpr uint16_t TIFF_TAG_COMPRESSION = 259;
constexpr uint16_t TIFF_TAG_PHOTOMETRIC = 262;
constexpr uint16_t TIFF_TAG_STRIP_OFFSETS = 273;
constexpr uint16_t TIFF_TAG_ORIENTATION = 274;
constexpr uint16_t TIFF_TAG_SAMPLES_PER_PIXEL = 277;
constexpr uint16_t TIFF_TAG_ROWS_PER_STRIP = 278;
constexpr uint16_t TIFF_TAG_STRIP_BYTE_COUNTS = 279;
constexpr uint16_t TIFF_TAG_PREDICTOR = 317;
constexpr uint16_t TIFF_TAG_COLOR_MAP = 320;

constexpr uint16_t TIFF_TYPE_SHORT = 3;
constexpr uint16_t TIFF_TYPE_LONG = 4;
constexpr uint16_t TIFF_TYPE_RATIONAL = 5;

struct TiffHeader {
  char byteOrder = 'I';          // 'I' little-endian, 'M' big-endian
  uint16_t version = 0;
  uint32_t directoryOffset = 0;
  uint16_t entryCount = 0;
  uint32_t fileLength = 0;       // for checking that what the directory points at exists
};

struct TiffDirectory {
  int16_t width = 640;
  int32_t height = 350;         // up to the read's most rows (32767 unless more are asked for)
  int16_t bitsPerPixel = 8;
  uint16_t compression = 1;
  // Heap arrays of stripCount values followed by a closing 0. After a
  // successful ReadTiffDirectory both are present (a file without strip
  // offsets has none: stripCount 0); ReleaseTiffStrips gives them back.
  uint32_t* stripOffsets = nullptr;
  uint32_t* stripByteCounts = nullptr;
  uint16_t stripCount = 0;       // never more than either array holds
  int16_t samplesPerPixel = 1;
  int32_t rowsPerStrip = -1;     // -1: the whole image is one strip
  uint32_t colorMapOffset = 0;
  uint16_t colorMapValueCount = 0;
  uint16_t colorMapEntries = 0;
  int16_t photometric = -1;      // -1: no PhotometricInterpretation tag
  int16_t rowOrder = 2;          // 2: row 0 is the top row; 0: the bottom row
  uint16_t orientation = 1;      // the Orientation tag as stored
  uint16_t predictor = 1;
  int16_t bitsPerSample = 8;     // starts from this at every directory read
};

// Reads the 8-byte header and the first directory's entry count, leaving the
// file at the first entry. False for a byte order other than "II" or "MM", a
// version other than 42, or a directory that does not lie inside the file.
bool ReadTiffHeader(int16_t file, TiffHeader& header);

// Applies the defaults, reads every entry and builds the strip arrays. False
// when an entry or array cannot be read, lies outside the file, cannot be
// allocated, or holds a value the directory's fields cannot carry (an
// ImageLength above `mostRows`: 32767 for the period's 16-bit fields, up to
// 65535 where rows are not stored in the record); nothing is left allocated
// then. On success the caller releases the arrays.
bool ReadTiffDirectory(int16_t file, const TiffHeader& header, TiffDirectory& directory, int32_t mostRows = 32767);
// The first directory's ImageWidth as the file states it (0 without one), for
// saying why a picture wider than the directory's 16-bit field is not read.
uint32_t TiffStatedWidth(int16_t file);

// Gives the strip arrays back to the heap; safe to call again.
void ReleaseTiffStrips(TiffDirectory& directory);

// A 16- or 32-bit value from the file in its byte order; `ok` (when given)
// says whether all its bytes arrived (missing bytes count as 0).
uint16_t ReadTiffShort(int16_t file, char byteOrder, bool* ok = nullptr);
uint32_t ReadTiffLong(int16_t file, char byteOrder, bool* ok = nullptr);

// The same from bytes already in memory.
uint16_t TiffShortAt(const uint8_t* bytes, char byteOrder);
uint32_t TiffLongAt(const uint8_t* bytes, char byteOrder);
