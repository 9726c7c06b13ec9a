#include "colour/reduce.h"

#include <cstring>

#include "colour/match.h"
#include "colour/palette.h"
#include "image/image_buffer.h"
#include "platform/memory.h"

namespace {

// The working blocks of one reduction, all from the program's heap.
struct ReduceWork {
  ColourHistogram* histogram = nullptr;  // later the key-to-index map
  KeyTable* keys = nullptr;
  uint8_t* sourceRow = nullptr;
  uint8_t* destinationRow = nullptr;

  ~ReduceWork() {
    platform::FarFree(destinationRow);
    platform::FarFree(sourceRow);
    platform::FarFree(keys);
    platform::FarFree(histogram);
  }
};

uint8_t* ClearedBlock(uint32_t bytes) {
  auto* block = static_cast<uint8_t*>(platform::FarAlloc(bytes));
  if (block) std::memset(block, 0, bytes);
  return block;
}

// Pixels of a row that the stored row length really holds, so a record whose
// fields disagree cannot make the row walk leave its buffer.
uint32_t PixelsPerRow(const ImageBuffer& image) {
  if (image.width <= 0 || image.bitsPerPixel <= 0) return 0;
  uint32_t fit = uint32_t(image.bytesPerRow) * 8 / uint32_t(image.bitsPerPixel);
  return uint32_t(image.width) < fit ? uint32_t(image.width) : fit;
}

}  // namespace

StatusCode ReduceToPalette(ImageBuffer& source, ImageBuffer& destination, int16_t wanted) {
  if (source.bitsPerPixel <= 8) return STATUS_OK;
  if (wanted < 1) wanted = 1;
  if (wanted > kMaxPaletteEntries) wanted = kMaxPaletteEntries;

  InitImageBuffer(destination, source.width, source.height, 8);
  destination.rowOrder = source.rowOrder;
  destination.format = source.format;
  destination.posX = source.posX;
  destination.posY = source.posY;
  destination.fileSize = source.fileSize;
  std::memcpy(destination.fileName, source.fileName, sizeof destination.fileName);
  destination.blueFirst = 0;
  destination.flags |= IB_REDUCED;
  StatusCode s = AllocImageStorage(destination, MEM_NOT_CONVENTIONAL);
  if (s != STATUS_OK) return s;

  ReduceWork work;
  work.histogram = reinterpret_cast<ColourHistogram*>(ClearedBlock(sizeof(ColourHistogram)));
  work.keys = static_cast<KeyTable*>(platform::FarAlloc(sizeof(KeyTable)));
  // Rows are cleared once so a row that cannot be read counts as black.
  work.sourceRow = ClearedBlock(uint32_t(source.bytesPerRow) + 20);
  work.destinationRow = ClearedBlock(uint32_t(destination.bytesPerRow) + 20);
  if (!work.histogram || !work.keys || !work.sourceRow || !work.destinationRow) {
    FreeImageStorage(destination);
    return STATUS_NO_MEMORY;
  }

  const int16_t height = source.height;
  const uint32_t pixels = PixelsPerRow(source);
  const uint16_t sourceBytes = source.bytesPerRow;
  for (int16_t r = 0; r < height; ++r) {
    GetImageRow(source, work.sourceRow, r, sourceBytes);
    AccumulateHistogram555(work.sourceRow, pixels, source.bitsPerPixel, *work.histogram, source.blueFirst);
  }
  HistogramToKeyOrder(*work.histogram);

  // The pixels shared out over the colours wanted: for 256 colours a 256th
  // of the image, so each colour's interval covers as many pixels.
  const uint32_t area = source.width > 0 && source.height > 0 ? uint32_t(source.width) * uint32_t(source.height) : 0;
  const int16_t made = GeneratePalette(area / uint32_t(wanted), *work.histogram, uint16_t(kColourKeyCount),
                                       destination.palette, wanted, 0);
  if (made < 0) {
    FreeImageStorage(destination);
    return STATUS_NO_MEMORY;
  }

  BuildKeyTable(*work.keys, destination.palette, uint16_t(made));
  // Every colour's nearest entry at once, in the histogram's block that is no
  // longer needed: one table read per pixel instead of a search.
  uint8_t* indexOf = reinterpret_cast<uint8_t*>(work.histogram);
  BuildPaletteIndexMap555(*work.keys, uint16_t(made), indexOf);
  const uint16_t destinationBytes = destination.bytesPerRow;
  for (int16_t r = 0; r < height; ++r) {
    GetImageRow(source, work.sourceRow, r, sourceBytes);
    MapRowThroughIndexMap555(indexOf, work.sourceRow, pixels, source.bitsPerPixel, work.destinationRow,
                          source.blueFirst);
    PutImageRow(destination, work.destinationRow, r, destinationBytes);
  }
  return STATUS_OK;
}
