#pragma once
#include <cstddef>
#include <cstdint>

#include "identify/tiff_directory.h"
#include "platform/status.h"

// What the reader needs of the first directory beyond the directory record:
// tiles, planes, orientation, sample formats, the colour spaces' parameters
// and the compressions' options.

constexpr uint16_t TIFF_NONE = 1, TIFF_MODIFIED_HUFFMAN = 2, TIFF_T4 = 3, TIFF_T6 = 4, TIFF_LZW = 5,
                   TIFF_OLD_JPEG = 6, TIFF_JPEG = 7, TIFF_DEFLATE = 8, TIFF_PACKBITS = 32773,
                   TIFF_DEFLATE_OLD = 32946;
constexpr int16_t TIFF_WHITE_IS_ZERO = 0, TIFF_BLACK_IS_ZERO = 1, TIFF_RGB = 2, TIFF_PALETTE = 3,
                  TIFF_SEPARATED = 5, TIFF_YCBCR = 6;

struct TiffLayout {
  uint16_t orientation = 1;  // 1..8; anything else counts as 1
  uint16_t fillOrder = 1;
  uint16_t planar = 1;
  uint16_t samples = 1;
  uint16_t sampleBits = 0;    // the common BitsPerSample, 0 when the samples differ
  uint16_t sampleFormat = 1;  // the common SampleFormat, 0 when the samples differ
  uint16_t inkSet = 1;
  uint16_t inks = 4;
  // Tiles: both arrays from the platform heap, tileCount values each.
  bool tiled = false;
  uint32_t tileWidth = 0, tileLength = 0;
  uint32_t* tileOffsets = nullptr;
  uint32_t* tileByteCounts = nullptr;
  uint32_t tileCount = 0;
  // YCbCr.
  uint16_t subH = 2, subV = 2;
  double luma[3] = {0.299, 0.587, 0.114};
  double referenceBlackWhite[6] = {0, 255, 128, 255, 128, 255};
  bool sawReferenceBlackWhite = false;
  // CCITT options.
  uint32_t t4Options = 0, t6Options = 0;
  // JPEG (7): the shared tables.
  uint32_t jpegTablesOffset = 0, jpegTablesLength = 0;
  bool jpegTablesOutside = false;  // the tables' block does not lie in the file
  bool tagsUnreadable = false;  // a tile array or value block lies outside the file
};

// Reads the tags above from the first directory; false only when memory for
// the tile arrays cannot be had. A tag whose values cannot be read leaves
// tagsUnreadable set (the file is then refused as damaged).
bool ReadTiffLayout(int16_t file, const TiffHeader& header, const TiffDirectory& directory, TiffLayout& layout);
void ReleaseTiffLayout(TiffLayout& layout);

// The orientations whose rows become columns.
inline bool TiffTransposed(uint16_t orientation) { return orientation >= 5 && orientation <= 8; }

// Whether this reader decodes the image: 1, or -15 (compression) / -9 with
// the reason in words in `reason` ("TIFF: CMYK with 2 inks is not read").
// `hasJpeg` says whether a JPEG decoder was handed to the reader.
StatusCode CheckTiffSupport(const TiffDirectory& directory, const TiffLayout& layout, bool hasJpeg, char* reason,
                            size_t reasonSize);

// The name of a TIFF compression in words ("CCITT Group 4"), or nullptr.
const char* TiffCompressionName(uint16_t compression);
