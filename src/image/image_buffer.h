#pragma once
#include <cstdint>
#include <string>

#include "image/ems/ems.h"
#include "image/xms/xms.h"
#include "platform/status.h"

// Bits of ImageBuffer::flags.
constexpr uint16_t IB_ALLOCATED = 0x0001;
constexpr uint16_t IB_CONVENTIONAL = 0x0002;
constexpr uint16_t IB_EMS = 0x0004;
constexpr uint16_t IB_XMS = 0x0008;
constexpr uint16_t IB_DISK = 0x0010;
constexpr uint16_t IB_FILE_BACKED = 0x0020;
constexpr uint16_t IB_GRAY = 0x0200;
constexpr uint16_t IB_REDUCED = 0x0400;
constexpr uint16_t IB_DIRECT = 0x2000;
constexpr uint16_t IB_KIND_BITS = IB_CONVENTIONAL | IB_EMS | IB_XMS | IB_DISK | IB_FILE_BACKED;

// Storage request bits for AllocImageStorage. The unnamed bits narrow the
// choice: 0x04 EMS/XMS/disk, 0x10 XMS/disk, 0x20 XMS, 0x40 EMS/disk,
// 0x80 disk, 0x100 EMS/XMS.
constexpr uint16_t MEM_ANY = 0x01;
constexpr uint16_t MEM_NOT_CONVENTIONAL = 0x02;
constexpr uint16_t MEM_FILE_BACKED = 0x08;
// With the others: a swap file is not zero-filled first, for callers that
// never read a row they have not written.
constexpr uint16_t MEM_UNCLEARED = 0x200;

// Size of the window of disk and file-backed storage.
constexpr uint16_t kImageWindowBytes = 32768;

// File-backed storage: the reader's procedures over its open source file.
// readProc fills `buffer` with up to `count` bytes of pixel data from `offset`
// and returns the number delivered (0 or less: none).
using ImageOpenProc = int16_t (*)(int16_t handle, void* procData);
using ImageReadProc = int32_t (*)(int16_t handle, uint32_t offset, uint8_t* buffer, uint32_t count, void* procData);
using ImageCloseProc = int16_t (*)(int16_t handle, void* procData);

// The in-memory image record. Pixel rows live in the storage it describes and
// are reached only through the row operations below.
struct ImageBuffer {
  // Conventional storage: linear address of the block. Other kinds: the EMS,
  // XMS or file handle in the low 16 bits.
  uint32_t storageHandle = 0;
  std::string swapFileName;  // disk storage: the swap file's full DOS path
  uint8_t cacheDirty = 0;
  uint8_t* cacheBuffer = nullptr;  // window of disk and file-backed storage (heap block)
  uint16_t cacheCapacity = 0;
  uint16_t cacheFill = 0;
  uint16_t cacheMoved = 0;
  uint32_t cacheStart = 0;
  // Disk storage: from this offset on the file holds only the zeros of its
  // fill, so a window there need not be read. ~0 when unknown.
  uint32_t cacheWrittenEnd = 0xFFFFFFFF;
  uint16_t format = 0;  // FormatCode of the source file
  int16_t width = 0;
  int16_t height = 0;
  int16_t bitsPerPixel = 0;
  // Unsigned so that rows of up to 65535 bytes (16000 pixels at 32 bits) fit;
  // 0 when the geometry cannot be stored.
  uint16_t bytesPerRow = 0;
  uint32_t imageSize = 0;
  uint32_t rowOffset = 0;
  int16_t rowIndex = 0;
  int16_t posX = 0;
  int16_t posY = 0;
  uint16_t flags = 0;
  int16_t colorCount = 0;
  uint8_t palette[256 * 3] = {};
  uint8_t rowOrder = 2;   // bit 1 set: stored row 0 is the top row
  uint8_t blueFirst = 0;  // 24/32 bits: 1 = blue, green, red
  char fileName[13] = {};
  uint32_t fileSize = 0;
  ImageOpenProc openProc = nullptr;
  ImageReadProc readProc = nullptr;
  ImageCloseProc closeProc = nullptr;
  void* procData = nullptr;  // a FarAlloc block; FreeImageStorage releases it
  uint16_t sourceStride = 0;  // file-backed: bytes per row in the source
  // What the rows are, for the words of a storage failure ("the reduced
  // picture"); nullptr: "the picture".
  const char* purpose = nullptr;
  // What EMS and XMS storage know of their drivers.
  EmsState ems;
  XmsState xms;
};

// Sets the geometry and resets the state; allocates nothing. Returns 0. A
// geometry whose row or size cannot be stored leaves bytesPerRow and
// imageSize 0, and AllocImageStorage refuses it.
StatusCode InitImageBuffer(ImageBuffer& image, int16_t width, int16_t height, int16_t bitsPerPixel);
// 1 when storage was obtained, -1 when no allowed kind could be had, -16 for
// MEM_FILE_BACKED with a format that cannot leave pixels in its file.
StatusCode AllocImageStorage(ImageBuffer& image, uint16_t request);
// Releases whichever kind is set (a swap file is deleted); harmless twice.
void FreeImageStorage(ImageBuffer& image);

// Row operations: the number of bytes moved, or a failure code (-11 row or
// first pixel out of range, -1 no storage or read-only, -2 no XMS driver, -4
// seek, -5 short write, -7 short read, 0 an EMS or XMS transfer failed).
// Counts that run past the stored row are clipped.
int32_t GetImageRow(ImageBuffer& image, uint8_t* destination, int16_t row, uint32_t count);
int32_t GetImageRowAt(ImageBuffer& image, uint8_t* destination, int16_t row, int16_t firstPixel, uint32_t count);
int32_t PutImageRow(ImageBuffer& image, const uint8_t* source, int16_t row, uint32_t count);
int32_t PutImageRowAt(ImageBuffer& image, const uint8_t* source, int16_t row, int16_t firstPixel, uint32_t count);
// Conventional storage: the address of that pixel's byte; otherwise (or out
// of range) nullptr. Does not move the row cursor.
uint8_t* ImageRowPointer(ImageBuffer& image, int16_t row, int16_t firstPixel);
// Fills the storage with zero bytes: 1, or -6/-3 for a swap file without
// handle/window, -4, -5, -1 (no line buffer), -2 (no kind).
StatusCode ClearImageStorage(ImageBuffer& image);
// Copies every field; the storage is shared, and only one of the two records
// may be released.
void CopyImageBuffer(ImageBuffer& destination, const ImageBuffer& source);
void SetImagePosition(ImageBuffer& image, int16_t x, int16_t y);

// A row operation's result against the count asked: 1 when all of it moved,
// else the failure as a code: negative codes as they are, a short count (an
// EMS or XMS transfer that failed gives 0) as -5 for a write, -7 for a read.
StatusCode RowMoved(int32_t result, uint32_t asked, bool write);

// True for the codes a row operation gives when its storage failed (-2, -4,
// -5, -7), the failures a display step must not pass over.
constexpr bool IsStorageFailure(StatusCode code) {
  return code == STATUS_REJECTED || code == STATUS_SEEK_FAILED || code == STATUS_SWAP_WRITE_SHORT ||
         code == STATUS_SHORT_READ;
}

// Byte offset of pixel x inside a row.
uint32_t RowByteOffset(const ImageBuffer& image, int16_t x);
