#include "image/xms/xms.h"

#include <cstring>

#include "platform/memory.h"
#include "platform/regs.h"

namespace {

constexpr uint32_t kMoveBytes = 16;

void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  Put16(p, uint16_t(v));
  Put16(p + 2, uint16_t(v >> 16));
}

uint32_t FarOffset(platform::FarAddress a) { return uint32_t(a.seg) << 16 | a.off; }

// seg:off of a buffer that lies wholly in conventional memory, else 0.
uint32_t ConventionalAddress(const uint8_t* buffer, uint32_t n) {
  platform::FarAddress first = platform::AddressOf(buffer);
  platform::FarAddress last = platform::AddressOf(buffer + n - 1);
  if ((first.seg | first.off) == 0 || (last.seg | last.off) == 0) return 0;
  return FarOffset(first);
}

int16_t MoveBytes(XmsState& xms, uint16_t srcHandle, uint32_t src, uint16_t dstHandle, uint32_t dst, uint32_t n) {
  XmsMoveRequest m;
  m.length = n;
  m.sourceHandle = srcHandle;
  m.sourceOffset = src;
  m.destHandle = dstHandle;
  m.destOffset = dst;
  return XmsMove(xms, m);
}

}  // namespace

int16_t XmsPresent(XmsState& xms) {
  if (xms.present) return 1;
  platform::Regs r;
  r.ax = 0x4300;
  platform::Int86(0x2F, r);
  if (r.al() != 0x80) return 0;
  r = {};
  r.ax = 0x4310;
  platform::Int86(0x2F, r);
  xms.entrySegment = r.es;
  xms.entryOffset = r.bx;
  xms.present = 1;
  return 1;
}

uint16_t XmsAllocate(XmsState& xms, uint16_t kib) {
  if (!XmsPresent(xms)) return 0;
  platform::Regs r;
  r.ax = 0x0900;
  r.dx = kib;
  if (!platform::FarCall(xms.entrySegment, xms.entryOffset, r) || r.ax != 1) return 0;
  return r.dx;
}

int16_t XmsRelease(XmsState& xms, uint16_t handle) {
  if (!xms.present) return 0;
  platform::Regs r;
  r.ax = 0x0A00;
  r.dx = handle;
  return platform::FarCall(xms.entrySegment, xms.entryOffset, r) && r.ax == 1 ? 1 : 0;
}

int16_t XmsMove(XmsState& xms, const XmsMoveRequest& move) {
  if (!xms.present || !xms.moveBlock) return 0;
  uint8_t* s = xms.moveBlock;
  Put32(s, move.length);
  Put16(s + 4, move.sourceHandle);
  Put32(s + 6, move.sourceOffset);
  Put16(s + 10, move.destHandle);
  Put32(s + 12, move.destOffset);
  platform::FarAddress a = platform::AddressOf(s);
  platform::Regs r;
  r.ax = 0x0B00;
  r.ds = a.seg;
  r.si = a.off;
  return platform::FarCall(xms.entrySegment, xms.entryOffset, r) && r.ax == 1 ? 1 : 0;
}

uint16_t AllocXms(XmsState& xms, uint32_t size) {
  uint64_t kib = (uint64_t(size) + 1023) / 1024;
  if (kib > 0xFFFF || !XmsPresent(xms)) return 0;
  // The bounce area only serves buffers outside conventional memory: a short
  // one will do when the heap is tight.
  xms.bounceBytes = kXmsBounceBytes;
  xms.moveBlock = static_cast<uint8_t*>(platform::FarAlloc(kMoveBytes + xms.bounceBytes));
  if (!xms.moveBlock) {
    xms.bounceBytes = 16;
    xms.moveBlock = static_cast<uint8_t*>(platform::FarAlloc(kMoveBytes + xms.bounceBytes));
  }
  if (!xms.moveBlock) return 0;
  uint16_t handle = XmsAllocate(xms, uint16_t(kib));
  if (handle == 0) {
    platform::FarFree(xms.moveBlock);
    xms.moveBlock = nullptr;
  }
  return handle;
}

void FreeXms(XmsState& xms, uint16_t handle) {
  if (handle) XmsRelease(xms, handle);
  platform::FarFree(xms.moveBlock);
  xms.moveBlock = nullptr;
}

// Moves go straight between the caller's buffer and the block when the buffer
// is in conventional memory, else through the bounce area. The driver moves
// even lengths only; an odd last byte is carried in the even-aligned word
// that holds it (rows are whole words, so the word lies inside the block).
int32_t XmsRead(XmsState& xms, uint8_t* buffer, uint16_t handle, uint32_t b, uint32_t r, uint32_t n, uint32_t L) {
  if (!xms.present) return -2;
  if (n == 0 || !xms.moveBlock) return 0;
  uint32_t o = uint32_t(uint64_t(r) * L + b);
  uint8_t* bounce = xms.moveBlock + kMoveBytes;
  uint32_t bounceAt = FarOffset(platform::AddressOf(bounce));
  uint32_t even = n & ~1u, done = 0;
  if (uint32_t direct = even ? ConventionalAddress(buffer, even) : 0) {
    if (!MoveBytes(xms, handle, o, 0, direct, even)) return 0;
    done = even;
  }
  while (done < even) {
    uint32_t k = even - done < xms.bounceBytes ? even - done : xms.bounceBytes;
    if (!MoveBytes(xms, handle, o + done, 0, bounceAt, k)) return 0;
    std::memcpy(buffer + done, bounce, k);
    done += k;
  }
  if (done < n) {
    uint32_t t = o + done, word = t & ~1u;
    if (!MoveBytes(xms, handle, word, 0, bounceAt, 2)) return 0;
    buffer[done] = bounce[t - word];
  }
  return int32_t(n);
}

int32_t XmsWrite(XmsState& xms, const uint8_t* buffer, uint16_t handle, uint32_t b, uint32_t r, uint32_t n,
                 uint32_t L) {
  if (!xms.present) return -2;
  if (n == 0 || !xms.moveBlock) return 0;
  uint32_t o = uint32_t(uint64_t(r) * L + b);
  uint8_t* bounce = xms.moveBlock + kMoveBytes;
  uint32_t bounceAt = FarOffset(platform::AddressOf(bounce));
  uint32_t even = n & ~1u, done = 0;
  if (uint32_t direct = even ? ConventionalAddress(buffer, even) : 0) {
    if (!MoveBytes(xms, 0, direct, handle, o, even)) return 0;
    done = even;
  }
  while (done < even) {
    uint32_t k = even - done < xms.bounceBytes ? even - done : xms.bounceBytes;
    std::memcpy(bounce, buffer + done, k);
    if (!MoveBytes(xms, 0, bounceAt, handle, o + done, k)) return 0;
    done += k;
  }
  if (done < n) {
    uint32_t t = o + done, word = t & ~1u;
    if (!MoveBytes(xms, handle, word, 0, bounceAt, 2)) return 0;
    bounce[t - word] = buffer[done];
    if (!MoveBytes(xms, 0, bounceAt, handle, word, 2)) return 0;
  }
  return int32_t(n);
}
