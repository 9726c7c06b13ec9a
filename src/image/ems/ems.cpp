#include "image/ems/ems.h"

#include <cstring>

#include "platform/memory.h"
#include "platform/regs.h"

namespace {

constexpr uint8_t kEmsVector = 0x67;
constexpr uint8_t kLeastVersion = 0x32;

int16_t Call(EmsState& ems, platform::Regs& r) {
  platform::Int86(kEmsVector, r);
  if (r.ah() != 0) {
    ems.lastError = r.ah();
    return 1;
  }
  return 0;
}

// Maps logical page p at physical page 0 unless it is still there. The
// frame's host view changes with every mapping, so a page mapped since by
// another buffer is noticed without asking the driver.
uint8_t* MapFor(EmsState& ems, uint16_t handle, uint32_t p) {
  uint8_t* window = platform::FarPointer(ems.frameSegment, 0);
  if (ems.mappedPage == int32_t(p) && ems.mappedWindow == window) return window;
  ems.mappedPage = -1;
  if (p > 0xFFFF || EmsMap(ems, handle, 0, uint16_t(p)) != 0) return nullptr;
  window = platform::FarPointer(ems.frameSegment, 0);
  ems.mappedPage = int32_t(p);
  ems.mappedWindow = window;
  return window;
}

template <class Copy>
int16_t Transfer(EmsState& ems, uint16_t handle, uint32_t b, uint32_t r, uint32_t n, uint32_t L, Copy copy) {
  if (!ems.present || ems.frameSegment == 0) return 2;
  uint64_t o = uint64_t(r) * L + b;
  uint32_t done = 0;
  while (done < n) {
    uint64_t at = o + done;
    uint32_t q = uint32_t(at % kEmsPageBytes);
    uint32_t k = n - done < kEmsPageBytes - q ? n - done : kEmsPageBytes - q;
    uint8_t* window = MapFor(ems, handle, uint32_t(at / kEmsPageBytes));
    if (!window) return 1;
    copy(window + q, done, k);
    done += k;
  }
  return 0;
}

}  // namespace

int16_t EmsPresent(EmsState& ems) {
  if (ems.present) return 0;
  uint16_t seg = platform::PeekWord(0, kEmsVector * 4 + 2);
  static const char kName[] = "EMMXXXX0";
  for (uint16_t i = 0; i < 8; ++i)
    if (platform::PeekByte(seg, uint16_t(10 + i)) != uint8_t(kName[i])) return 2;
  platform::Regs r;
  r.ax = 0x4000;
  if (Call(ems, r) != 0) return 1;
  r = {};
  r.ax = 0x4600;
  if (Call(ems, r) != 0) return 1;
  ems.version = r.al();
  if (ems.version < kLeastVersion) return 2;
  ems.present = 1;
  return 0;
}

int16_t EmsAllocate(EmsState& ems, uint16_t pages, uint16_t& handle) {
  handle = 0;
  if (EmsPresent(ems) != 0) return 2;
  platform::Regs r;
  r.ax = 0x4300;
  r.bx = pages;
  if (Call(ems, r) != 0) return 1;
  handle = r.dx;
  return 0;
}

int16_t EmsRelease(EmsState& ems, uint16_t handle) {
  if (!ems.present) return 2;
  for (int tries = 0; tries < 255; ++tries) {
    platform::Regs r;
    r.ax = 0x4500;
    r.dx = handle;
    if (Call(ems, r) == 0) {
      ems.mappedPage = -1;
      return 0;
    }
  }
  return 1;
}

int16_t EmsPageFrame(EmsState& ems, uint16_t& segment) {
  if (EmsPresent(ems) != 0) return 2;
  platform::Regs r;
  r.ax = 0x4100;
  if (Call(ems, r) != 0) return 1;
  segment = r.bx;
  return 0;
}

int16_t EmsMap(EmsState& ems, uint16_t handle, uint8_t physicalPage, uint16_t logicalPage) {
  if (!ems.present) return 2;
  platform::Regs r;
  r.ax = uint16_t(0x4400 | physicalPage);
  r.bx = logicalPage;
  r.dx = handle;
  return Call(ems, r);
}

uint16_t AllocEms(EmsState& ems, uint32_t size) {
  uint64_t pages = (uint64_t(size) + 1024 + kEmsPageBytes - 1) / kEmsPageBytes;
  if (pages > 0xFFFF) return 0;
  if (EmsPresent(ems) != 0) return 0;
  uint16_t frame = 0;
  if (EmsPageFrame(ems, frame) != 0 || frame == 0) return 0;
  ems.frameSegment = frame;
  ems.mappedPage = -1;
  uint16_t handle = 0;
  if (EmsAllocate(ems, uint16_t(pages), handle) != 0) return 0;
  return handle;
}

int16_t EmsRead(EmsState& ems, uint8_t* buffer, uint16_t handle, uint32_t b, uint32_t r, uint32_t n, uint32_t L) {
  return Transfer(ems, handle, b, r, n, L,
                  [buffer](uint8_t* page, uint32_t done, uint32_t k) { std::memcpy(buffer + done, page, k); });
}

int16_t EmsWrite(EmsState& ems, const uint8_t* buffer, uint16_t handle, uint32_t b, uint32_t r, uint32_t n,
                 uint32_t L) {
  return Transfer(ems, handle, b, r, n, L,
                  [buffer](uint8_t* page, uint32_t done, uint32_t k) { std::memcpy(page, buffer + done, k); });
}
