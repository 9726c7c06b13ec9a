#include "image/swap_file.h"

#include <cstring>

#include "image/image_buffer.h"
#include "platform/files.h"
#include "platform/system.h"

const char* PurposeOf(const ImageBuffer& image) { return image.purpose ? image.purpose : "the picture"; }

std::string SizeInWords(uint32_t bytes) {
  constexpr uint32_t kMb = 1u << 20;
  if (bytes >= kMb) return std::to_string((uint64_t(bytes) + kMb - 1) / kMb) + " MB";
  return std::to_string((bytes + 1023) / 1024) + " KB";
}

namespace {

// A swap-file transfer that failed says why, once a view, in the host's words.
int32_t Noted(const ImageBuffer& image, int32_t result, uint32_t asked, bool write) {
  if (result >= 0 && uint32_t(result) >= asked) return result;
  std::string cause = platform::LastFileFailure();
  if (cause.empty()) cause = write ? "the swap file could not be written" : "the swap file could not be read";
  platform::NoteHostProblem(write ? cause + ": " + SizeInWords(image.imageSize) + " needed for " + PurposeOf(image)
                                  : cause + ": the swap file of " + std::string(PurposeOf(image)) + " cannot be read back");
  return result;
}

int16_t FileOf(const ImageBuffer& image) { return int16_t(uint16_t(image.storageHandle)); }

uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Where a window that must hold [at, at + n) of a row starting at rowStart
// begins. Moving forward it starts at the row (or at the access when the row
// is longer than a window); moving backward it ends with the row, so that
// descending access fills each window once.
uint32_t WindowStartFor(const ImageBuffer& image, uint32_t rowStart, uint32_t stride, uint32_t at, uint32_t n) {
  uint32_t cap = image.cacheCapacity;
  bool backward = image.cacheFill > 0 && at < image.cacheStart;
  if (!backward) return at - rowStart < cap ? rowStart : at;
  uint64_t end = uint64_t(rowStart) + stride;
  if (end < uint64_t(at) + n) end = uint64_t(at) + n;
  uint64_t start = end > cap ? end - cap : 0;
  return start > at ? at : uint32_t(start);
}

// Writes a dirty window back. When the file cannot take it (a full disk) the
// window is given up: the failure is reported to this access, and the rows
// already in the file stay readable.
StatusCode WriteBack(ImageBuffer& image) {
  if (!image.cacheDirty) return STATUS_OK;
  StatusCode s = FlushWindow(FileOf(image), image.cacheStart, image.cacheBuffer, image.cacheFill);
  image.cacheDirty = 0;
  if (s != STATUS_OK) {
    image.cacheFill = 0;
    return s;
  }
  uint32_t end = image.cacheStart + image.cacheFill;
  if (end > image.cacheWrittenEnd) image.cacheWrittenEnd = end;
  return s;
}

// Fills the window from `start`: from the swap file, or through readProc.
StatusCode FillWindow(ImageBuffer& image, uint32_t start, bool source) {
  image.cacheFill = 0;
  image.cacheStart = start;
  int32_t got = 0;
  if (source) {
    got = image.readProc(FileOf(image), start, image.cacheBuffer, image.cacheCapacity, image.procData);
  } else if (start >= image.cacheWrittenEnd) {
    // Never written since the zero fill: the file holds zeros there.
    std::memset(image.cacheBuffer, 0, image.cacheCapacity);
    got = start < image.imageSize ? int32_t(Min(image.imageSize - start, image.cacheCapacity)) : 0;
  } else {
    if (start > 0x7FFFFFFF || platform::FileSeek(FileOf(image), int32_t(start), 0) != int32_t(start))
      return STATUS_SEEK_FAILED;
    got = int32_t(platform::FileRead(FileOf(image), image.cacheBuffer, image.cacheCapacity));
  }
  if (got < 0) got = 0;
  image.cacheFill = uint16_t(Min(uint32_t(got), image.cacheCapacity));
  return STATUS_OK;
}

// The window walk shared by the three kinds of access. A write may lengthen
// the window's valid bytes (a file cut short by a full disk is filled in with
// zeros rather than losing the row); a read stops at the end of the data.
int32_t WindowAccess(ImageBuffer& image, uint8_t* in, const uint8_t* out, uint32_t rowStart, uint32_t stride,
                     uint32_t first, uint32_t n, bool source) {
  if (n == 0) return 0;
  const bool write = out != nullptr;
  const uint32_t cap = image.cacheCapacity;
  uint32_t at = rowStart + first;
  image.cacheMoved = 0;
  bool hit = image.cacheFill > 0 && at >= image.cacheStart && at - image.cacheStart < image.cacheFill;
  if (!hit) {
    if (StatusCode s = WriteBack(image); s != STATUS_OK) return s;
    if (StatusCode s = FillWindow(image, WindowStartFor(image, rowStart, stride, at, n), source); s != STATUS_OK)
      return s;
  }
  uint32_t done = 0;
  while (done < n) {
    uint32_t off = at + done - image.cacheStart;
    uint32_t limit = write ? cap : image.cacheFill;
    if (off >= limit) {
      if (!write && image.cacheFill < cap) break;  // end of the data
      if (StatusCode s = WriteBack(image); s != STATUS_OK) return s;
      if (StatusCode s = FillWindow(image, image.cacheStart + cap, source); s != STATUS_OK) return s;
      if (!write && image.cacheFill == 0) break;
      continue;
    }
    uint32_t k = Min(n - done, limit - off);
    if (write) {
      if (off > image.cacheFill) std::memset(image.cacheBuffer + image.cacheFill, 0, off - image.cacheFill);
      std::memcpy(image.cacheBuffer + off, out + done, k);
      if (off + k > image.cacheFill) image.cacheFill = uint16_t(off + k);
      image.cacheDirty = 1;
    } else {
      std::memcpy(in + done, image.cacheBuffer + off, k);
    }
    done += k;
  }
  image.cacheMoved = uint16_t(done);
  return int32_t(done);
}

}  // namespace

int16_t CreateSwapFile(uint32_t size, std::string& name) {
  (void)size;  // the file gets its length from the zero fill that follows
  name = platform::TempFileName(".\\", "VX");
  if (name.empty()) return 0;
  int16_t handle = platform::FileCreate(name);
  if (handle <= 0) {
    name.clear();
    return 0;
  }
  return handle;
}

StatusCode FlushWindow(int16_t file, uint32_t start, const uint8_t* buffer, uint16_t fill) {
  if (start > 0x7FFFFFFF || platform::FileSeek(file, int32_t(start), 0) != int32_t(start)) return STATUS_SEEK_FAILED;
  if (platform::FileWrite(file, buffer, fill) != fill) return STATUS_SWAP_WRITE_SHORT;
  // Asking where the file stands makes a write the file system could not
  // store show here, not at some later access.
  if (platform::FileSeek(file, 0, 1) != int32_t(start + fill)) return STATUS_SWAP_WRITE_SHORT;
  return STATUS_OK;
}

int32_t SwapRead(ImageBuffer& image, uint8_t* buffer, uint32_t rowStart, uint32_t first, uint32_t n) {
  if (!image.cacheBuffer) {
    uint32_t at = rowStart + first;
    if (at > 0x7FFFFFFF || platform::FileSeek(FileOf(image), int32_t(at), 0) != int32_t(at))
      return Noted(image, STATUS_SEEK_FAILED, n, false);
    return platform::FileRead(FileOf(image), buffer, n) == n ? int32_t(n) : Noted(image, STATUS_SHORT_READ, n, false);
  }
  // A read may write a dirty window back first: a failure there is a write's.
  const bool dirty = image.cacheDirty != 0;
  const int32_t got = WindowAccess(image, buffer, nullptr, rowStart, image.bytesPerRow, first, n, false);
  return Noted(image, got, n, dirty && got == STATUS_SWAP_WRITE_SHORT);
}

int32_t SwapWrite(ImageBuffer& image, const uint8_t* buffer, uint32_t rowStart, uint32_t first, uint32_t n) {
  if (!image.cacheBuffer) {
    uint32_t at = rowStart + first;
    if (at > 0x7FFFFFFF || platform::FileSeek(FileOf(image), int32_t(at), 0) != int32_t(at))
      return Noted(image, STATUS_SEEK_FAILED, n, true);
    if (platform::FileWrite(FileOf(image), buffer, n) != n || platform::FileSeek(FileOf(image), 0, 1) != int32_t(at + n))
      return Noted(image, STATUS_SWAP_WRITE_SHORT, n, true);
    return int32_t(n);
  }
  return Noted(image, WindowAccess(image, nullptr, buffer, rowStart, image.bytesPerRow, first, n, false), n, true);
}

int32_t SourceRead(ImageBuffer& image, uint8_t* buffer, uint32_t rowStart, uint32_t first, uint32_t n) {
  if (!image.cacheBuffer || !image.readProc) return STATUS_NO_MEMORY;
  return WindowAccess(image, buffer, nullptr, rowStart, image.sourceStride, first, n, true);
}
