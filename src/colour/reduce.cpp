#include "colour/reduce.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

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

// Counts rows on a second host thread while this one reads the next ones:
// the rows are still read one after another, in order, as before; a row goes
// to the helper when one of its slots is free and is counted here otherwise.
// The helper's counts go into tables of its own, added in at the end.
class HistogramHelper {
 public:
  HistogramHelper(uint32_t rowBytes, uint32_t pixels, int16_t bitsPerPixel, uint8_t blueFirst)
      : rowBytes_(rowBytes), pixels_(pixels), bitsPerPixel_(bitsPerPixel), blueFirst_(blueFirst) {}
  ~HistogramHelper() { Finish(); }

  bool Start() {
    if (std::thread::hardware_concurrency() < 2) return false;
    try {
      rows_.resize(size_t(kSlots) * rowBytes_);
      counts_.reset(new WideColourCounts{});
      worker_ = std::thread([this] { Work(); });
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }
  // A slot to read the next row into, or nullptr when all are taken.
  uint8_t* FreeSlot() {
    const uint32_t given = given_.load(std::memory_order_relaxed);
    if (given - done_.load(std::memory_order_acquire) >= kSlots) return nullptr;
    return rows_.data() + size_t(given % kSlots) * rowBytes_;
  }
  // The row read into FreeSlot() is the helper's now.
  void Give() {
    given_.fetch_add(1, std::memory_order_release);
    given_.notify_one();
  }
  // Waits for the helper and adds its counts to `histogram`, each stopping at 65535.
  void AddInto(ColourHistogram& histogram) {
    Finish();
    AddWideCounts(*counts_, histogram);
  }

 private:
  static constexpr uint32_t kSlots = 16;
  static constexpr uint32_t kEnd = 0x80000000u;

  void Finish() {
    if (!worker_.joinable()) return;
    given_.fetch_or(kEnd, std::memory_order_release);
    given_.notify_one();
    worker_.join();
  }
  void Work() {
    uint32_t next = 0;
    for (;;) {
      uint32_t given = given_.load(std::memory_order_acquire);
      while ((given & ~kEnd) == next) {
        if (given & kEnd) return;
        given_.wait(given, std::memory_order_acquire);
        given = given_.load(std::memory_order_acquire);
      }
      CountColours555(rows_.data() + size_t(next % kSlots) * rowBytes_, pixels_, bitsPerPixel_, *counts_, blueFirst_);
      done_.store(++next, std::memory_order_release);
    }
  }

  const uint32_t rowBytes_, pixels_;
  const int16_t bitsPerPixel_;
  const uint8_t blueFirst_;
  std::vector<uint8_t> rows_;
  std::unique_ptr<WideColourCounts> counts_;
  std::atomic<uint32_t> given_{0}, done_{0};
  std::thread worker_;
};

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
  destination.purpose = "the reduced picture";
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
  // Large pictures only: for a small one a thread costs more than it saves.
  std::unique_ptr<HistogramHelper> helper;
  std::unique_ptr<WideColourCounts> counts;  // this thread's, for a large picture
  if (uint64_t(pixels) * uint64_t(height > 0 ? height : 0) >= (1u << 20)) {
    helper = std::make_unique<HistogramHelper>(sourceBytes, pixels, source.bitsPerPixel, source.blueFirst);
    if (!helper->Start()) helper.reset();
    counts.reset(new (std::nothrow) WideColourCounts{});
  }
  // A row that cannot be read ends the reduction: a palette or picture made
  // without it would be passed off as the image.
  for (int16_t r = 0; r < height; ++r) {
    uint8_t* slot = helper ? helper->FreeSlot() : nullptr;
    uint8_t* into = slot ? slot : work.sourceRow;
    const StatusCode got = RowMoved(GetImageRow(source, into, r, sourceBytes), sourceBytes, false);
    if (got != STATUS_OK) {
      helper.reset();
      FreeImageStorage(destination);
      return got;
    }
    if (slot) {
      helper->Give();
      continue;
    }
    if (counts)
      CountColours555(work.sourceRow, pixels, source.bitsPerPixel, *counts, source.blueFirst);
    else
      AccumulateHistogram555(work.sourceRow, pixels, source.bitsPerPixel, *work.histogram, source.blueFirst);
  }
  if (counts) AddWideCounts(*counts, *work.histogram);
  if (helper) helper->AddInto(*work.histogram);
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
    StatusCode moved = RowMoved(GetImageRow(source, work.sourceRow, r, sourceBytes), sourceBytes, false);
    if (moved == STATUS_OK) {
      MapRowThroughIndexMap555(indexOf, work.sourceRow, pixels, source.bitsPerPixel, work.destinationRow,
                               source.blueFirst);
      moved = RowMoved(PutImageRow(destination, work.destinationRow, r, destinationBytes), destinationBytes, true);
    }
    if (moved != STATUS_OK) {
      FreeImageStorage(destination);
      return moved;
    }
  }
  // The last window of a swap file is still to be stored: a full disk shows here.
  if (height > 0) {
    const StatusCode kept = RowMoved(GetImageRow(destination, work.destinationRow, 0, destinationBytes),
                                     destinationBytes, false);
    if (kept != STATUS_OK) {
      FreeImageStorage(destination);
      return kept;
    }
  }
  return STATUS_OK;
}
