#include "image/image_buffer.h"

#include <cstring>

#include "image/swap_file.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/system.h"

namespace {

constexpr uint16_t kKeptByInit = 0x1000 | 0x4000 | 0x8000;

// Request bits that allow each kind, and those that forbid it.
constexpr uint16_t kAllowConventional = 0x01;
constexpr uint16_t kForbidConventional = 0x02 | 0x04 | 0x20 | 0x80;
constexpr uint16_t kAllowEms = 0x01 | 0x02 | 0x04 | 0x40 | 0x100;
constexpr uint16_t kForbidEms = 0x10 | 0x20 | 0x80;
constexpr uint16_t kAllowXms = 0x01 | 0x02 | 0x04 | 0x10 | 0x20 | 0x100;
constexpr uint16_t kForbidXms = 0x40 | 0x80;
constexpr uint16_t kAllowDisk = 0x01 | 0x02 | 0x04 | 0x10 | 0x40 | 0x80;
constexpr uint16_t kForbidDisk = 0x100;

bool Tried(uint16_t request, uint16_t allow, uint16_t forbid) { return (request & allow) && !(request & forbid); }

// Packed bytes of a row, or -1 for an unsupported depth.
int64_t PackedBytes(int64_t w, int16_t bpp) {
  switch (bpp) {
    case 1: return (w + 7) / 8;
    case 2: return (w + 3) / 4;
    case 4: return (w + 1) / 2;
    case 8: return w;
    case 16: return 2 * w;
    case 24: return 3 * w;
    case 32: return 4 * w;
    default: return -1;
  }
}

uint8_t* Block(const ImageBuffer& image) { return platform::LinearPointer(image.storageHandle); }
uint16_t Handle16(const ImageBuffer& image) { return uint16_t(image.storageHandle); }

void ResetWindow(ImageBuffer& image) {
  image.rowOffset = 0;
  image.rowIndex = 0;
  image.cacheStart = 0;
  image.cacheFill = 0;
  image.cacheMoved = 0;
  image.cacheDirty = 0;
}

bool ObtainConventional(ImageBuffer& image) {
  if (image.imageSize > 65535) return false;
  void* block = platform::FarAlloc(image.imageSize);
  if (!block) return false;
  platform::FarAddress a = platform::AddressOf(block);
  image.storageHandle = uint32_t(a.seg) * 16 + a.off;
  image.flags |= IB_CONVENTIONAL | IB_DIRECT | IB_ALLOCATED;
  return true;
}

bool ObtainEms(ImageBuffer& image) {
  uint16_t handle = AllocEms(image.ems, image.imageSize);
  if (!handle) return false;
  image.storageHandle = handle;
  image.flags |= IB_EMS | IB_ALLOCATED;
  return true;
}

bool ObtainXms(ImageBuffer& image) {
  uint16_t handle = AllocXms(image.xms, image.imageSize);
  if (!handle) return false;
  image.storageHandle = handle;
  image.flags |= IB_XMS | IB_ALLOCATED;
  return true;
}

bool ObtainDisk(ImageBuffer& image, bool clear) {
  platform::ClearFileFailure();
  int16_t file = CreateSwapFile(image.imageSize, image.swapFileName);
  if (file <= 0) {
    const std::string cause = platform::LastFileFailure();
    platform::NoteHostProblem("not enough memory for " + std::string(PurposeOf(image)) + " (" +
                              SizeInWords(image.imageSize) + ") and no swap file for it: " +
                              (cause.empty() ? "no swap file name can be made" : cause));
    return false;
  }
  image.storageHandle = uint16_t(file);
  image.flags |= IB_DISK | IB_ALLOCATED;
  // Without a window the file is still usable, straight through DOS.
  image.cacheBuffer = static_cast<uint8_t*>(platform::FarAlloc(kImageWindowBytes));
  image.cacheCapacity = image.cacheBuffer ? kImageWindowBytes : 0;
  if (clear)
    ClearImageStorage(image);  // a full disk shows at the first row write that fails
  else
    image.cacheWrittenEnd = 0;  // windows never written come as zeros, unread
  return true;
}

void NoteDriverFailure(const ImageBuffer& image, const char* driver) {
  platform::NoteHostProblem(std::string("the ") + driver + " driver failed a transfer of " + PurposeOf(image));
}

// Validates the row and first pixel, moves the row cursor and clips the count.
// Returns the byte offset of the first pixel in the row, or -11.
int32_t Prepare(ImageBuffer& image, int16_t row, int16_t firstPixel, uint32_t& count) {
  if (row < 0 || row >= image.height || firstPixel < 0 || firstPixel > image.width) return STATUS_OUT_OF_RANGE;
  uint32_t stride = (image.flags & IB_FILE_BACKED) ? image.sourceStride : image.bytesPerRow;
  image.rowOffset = uint32_t(row) * stride;
  image.rowIndex = row;
  uint32_t b = RowByteOffset(image, firstPixel);
  if (b > image.bytesPerRow) b = image.bytesPerRow;
  if (count > image.bytesPerRow - b) count = image.bytesPerRow - b;
  return int32_t(b);
}

}  // namespace

StatusCode InitImageBuffer(ImageBuffer& image, int16_t width, int16_t height, int16_t bitsPerPixel) {
  int64_t packed = PackedBytes(width, bitsPerPixel);
  if (packed < 0) {
    bitsPerPixel = 32;
    packed = 0;
  }
  int64_t row = (packed + 3) / 4 * 4;
  int64_t size = row * height;
  // A row or size that does not fit its field is not stored at all.
  if (width < 0 || height < 0 || row > 0xFFFF || size > 0xFFFFFFFFll) row = size = 0;
  image.width = width;
  image.height = height;
  image.bitsPerPixel = bitsPerPixel;
  image.bytesPerRow = uint16_t(row);
  image.imageSize = uint32_t(size);
  image.flags &= kKeptByInit;
  if (bitsPerPixel <= 8) image.colorCount = int16_t(1 << bitsPerPixel);
  image.rowOffset = 0;
  image.rowIndex = 0;
  image.posX = 0;
  image.posY = 0;
  image.rowOrder = 2;
  return 0;
}

StatusCode AllocImageStorage(ImageBuffer& image, uint16_t request) {
  if (request & MEM_FILE_BACKED) {
    switch (image.format) {
      case 1: case 2: case 3: case 4: case 6: break;
      default: return STATUS_NOT_IN_SOURCE;  // the record stays as it was
    }
  }
  // Storage already held would be lost: give it back first.
  if (image.flags & IB_KIND_BITS) FreeImageStorage(image);
  image.flags &= uint16_t(~(IB_ALLOCATED | IB_KIND_BITS | IB_DIRECT));
  ResetWindow(image);
  image.storageHandle = 0;
  image.cacheBuffer = nullptr;
  image.cacheCapacity = 0;
  image.cacheWrittenEnd = 0xFFFFFFFF;
  image.swapFileName.clear();
  image.ems = {};
  image.xms = {};

  if (request & MEM_FILE_BACKED) {
    image.cacheBuffer = static_cast<uint8_t*>(platform::FarAlloc(kImageWindowBytes));
    if (!image.cacheBuffer) return STATUS_NO_MEMORY;
    image.cacheCapacity = kImageWindowBytes;
    image.flags |= IB_FILE_BACKED | IB_DIRECT;
    return STATUS_OK;
  }

  if (image.imageSize == 0 || image.width <= 0 || image.height <= 0) return STATUS_NO_MEMORY;
  if (Tried(request, kAllowConventional, kForbidConventional) && ObtainConventional(image)) return STATUS_OK;
  if (Tried(request, kAllowEms, kForbidEms) && ObtainEms(image)) return STATUS_OK;
  if (Tried(request, kAllowXms, kForbidXms) && ObtainXms(image)) return STATUS_OK;
  if (Tried(request, kAllowDisk, kForbidDisk) && ObtainDisk(image, !(request & MEM_UNCLEARED))) return STATUS_OK;
  return STATUS_NO_MEMORY;
}

void FreeImageStorage(ImageBuffer& image) {
  if (image.flags & IB_FILE_BACKED) {
    platform::FarFree(image.cacheBuffer);
    image.cacheBuffer = nullptr;
    if (image.storageHandle != 0) {
      // A reader that left no close procedure still leaves no file open.
      if (image.closeProc)
        image.closeProc(int16_t(Handle16(image)), image.procData);
      else
        platform::FileClose(int16_t(Handle16(image)));
    }
    platform::FarFree(image.procData);
    image.procData = nullptr;
    image.storageHandle = 0;
    image.flags &= uint16_t(~IB_FILE_BACKED);
    return;
  }
  image.flags &= uint16_t(~IB_ALLOCATED);
  if (image.flags & IB_CONVENTIONAL) {
    platform::FarFree(Block(image));
    image.flags &= uint16_t(~IB_CONVENTIONAL);
  } else if (image.flags & IB_EMS) {
    EmsRelease(image.ems, Handle16(image));
    image.flags &= uint16_t(~IB_EMS);
  } else if (image.flags & IB_XMS) {
    FreeXms(image.xms, Handle16(image));
    image.flags &= uint16_t(~IB_XMS);
  } else if (image.flags & IB_DISK) {
    platform::FarFree(image.cacheBuffer);
    image.cacheBuffer = nullptr;
    platform::FileClose(int16_t(Handle16(image)));
    if (!image.swapFileName.empty()) platform::FileDelete(image.swapFileName);
    image.swapFileName.clear();
    image.flags &= uint16_t(~IB_DISK);
  } else {
    return;
  }
  image.storageHandle = 0;
}

uint32_t RowByteOffset(const ImageBuffer& image, int16_t x) {
  uint32_t p = x < 0 ? 0 : uint32_t(x);
  switch (image.bitsPerPixel) {
    case 1: return p / 8;
    case 2: return p / 4;
    case 4: return p / 2;
    case 8: return p;
    case 16: return 2 * p;
    case 24: return 3 * p;
    default: return 4 * p;
  }
}

int32_t GetImageRowAt(ImageBuffer& image, uint8_t* destination, int16_t row, int16_t firstPixel, uint32_t count) {
  int32_t b = Prepare(image, row, firstPixel, count);
  if (b < 0) return b;
  uint16_t f = image.flags;
  if (f & IB_FILE_BACKED) return SourceRead(image, destination, image.rowOffset, uint32_t(b), count);
  if (f & IB_CONVENTIONAL) {
    if (count) std::memcpy(destination, Block(image) + image.rowOffset + uint32_t(b), count);
    return int32_t(count);
  }
  if (f & IB_EMS) {
    if (count == 0) return 0;
    if (EmsRead(image.ems, destination, Handle16(image), uint32_t(b), uint32_t(row), count, image.bytesPerRow) == 0)
      return int32_t(count);
    NoteDriverFailure(image, "EMS");
    return 0;
  }
  if (f & IB_XMS) {
    const int32_t n = XmsRead(image.xms, destination, Handle16(image), uint32_t(b), uint32_t(row), count, image.bytesPerRow);
    if (n != int32_t(count)) NoteDriverFailure(image, "XMS");
    return n;
  }
  if (f & IB_DISK) return SwapRead(image, destination, image.rowOffset, uint32_t(b), count);
  return STATUS_NO_MEMORY;
}

int32_t GetImageRow(ImageBuffer& image, uint8_t* destination, int16_t row, uint32_t count) {
  return GetImageRowAt(image, destination, row, 0, count);
}

int32_t PutImageRowAt(ImageBuffer& image, const uint8_t* source, int16_t row, int16_t firstPixel, uint32_t count) {
  int32_t b = Prepare(image, row, firstPixel, count);
  if (b < 0) return b;
  uint16_t f = image.flags;
  if (f & IB_FILE_BACKED) return STATUS_NO_MEMORY;  // the source file is read only
  if (f & IB_CONVENTIONAL) {
    if (count) std::memcpy(Block(image) + image.rowOffset + uint32_t(b), source, count);
    return int32_t(count);
  }
  if (f & IB_EMS) {
    if (count == 0) return 0;
    if (EmsWrite(image.ems, source, Handle16(image), uint32_t(b), uint32_t(row), count, image.bytesPerRow) == 0)
      return int32_t(count);
    NoteDriverFailure(image, "EMS");
    return 0;
  }
  if (f & IB_XMS) {
    const int32_t n = XmsWrite(image.xms, source, Handle16(image), uint32_t(b), uint32_t(row), count, image.bytesPerRow);
    if (n != int32_t(count)) NoteDriverFailure(image, "XMS");
    return n;
  }
  if (f & IB_DISK) return SwapWrite(image, source, image.rowOffset, uint32_t(b), count);
  return STATUS_NO_MEMORY;
}

int32_t PutImageRow(ImageBuffer& image, const uint8_t* source, int16_t row, uint32_t count) {
  return PutImageRowAt(image, source, row, 0, count);
}

uint8_t* ImageRowPointer(ImageBuffer& image, int16_t row, int16_t firstPixel) {
  if (!(image.flags & IB_CONVENTIONAL)) return nullptr;
  if (row < 0 || row >= image.height || firstPixel < 0 || firstPixel > image.width) return nullptr;
  return Block(image) + uint32_t(row) * image.bytesPerRow + RowByteOffset(image, firstPixel);
}

StatusCode ClearImageStorage(ImageBuffer& image) {
  uint16_t f = image.flags;
  if (f & IB_CONVENTIONAL) {
    std::memset(Block(image), 0, image.imageSize);
    return STATUS_OK;
  }
  if (f & (IB_EMS | IB_XMS)) {
    auto* line = static_cast<uint8_t*>(platform::FarAlloc(image.bytesPerRow));
    if (!line) return STATUS_NO_MEMORY;
    std::memset(line, 0, image.bytesPerRow);
    StatusCode result = STATUS_OK;
    for (int16_t r = 0; r < image.height; ++r)
      if (PutImageRow(image, line, r, image.bytesPerRow) != int32_t(image.bytesPerRow)) result = STATUS_FAILED;
    platform::FarFree(line);
    return result;
  }
  if (f & IB_DISK) {
    int16_t file = int16_t(Handle16(image));
    if (file <= 0) return STATUS_SWAP_NO_HANDLE;
    if (!image.cacheBuffer) return STATUS_SWAP_NO_BUFFER;
    std::memset(image.cacheBuffer, 0, image.cacheCapacity);
    ResetWindow(image);  // whatever the window held is overwritten
    image.cacheWrittenEnd = 0xFFFFFFFF;
    if (platform::FileSeek(file, 0, 0) != 0) return STATUS_SEEK_FAILED;
    uint32_t left = image.imageSize;
    while (left > 0) {
      uint32_t k = left > image.cacheCapacity ? image.cacheCapacity : left;
      if (platform::FileWrite(file, image.cacheBuffer, k) != k) return STATUS_SWAP_WRITE_SHORT;
      left -= k;
    }
    platform::FileSeek(file, 0, 0);
    image.cacheWrittenEnd = 0;
    return STATUS_OK;
  }
  return STATUS_REJECTED;
}

void CopyImageBuffer(ImageBuffer& destination, const ImageBuffer& source) {
  if (&destination != &source) destination = source;
}

StatusCode RowMoved(int32_t result, uint32_t asked, bool write) {
  if (result < 0) return StatusCode(result);
  if (uint32_t(result) >= asked) return STATUS_OK;
  return write ? STATUS_SWAP_WRITE_SHORT : STATUS_SHORT_READ;
}

void SetImagePosition(ImageBuffer& image, int16_t x, int16_t y) {
  image.posX = x;
  image.posY = y;
}
