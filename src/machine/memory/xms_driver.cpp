#include "machine/memory/xms_driver.h"

#include <cstring>

#include "machine/machine.h"

namespace machine {

XmsDriver::XmsDriver(Machine& m, uint32_t totalKb) : m_(m), total_(totalKb), free_(totalKb), blocks_(kMaxHandles + 1) {
  segment_ = m.ReserveDriverMemory(16);
  m.RegisterFarRoutine(segment_, 0, [this](CpuRegs& r) { Entry(r); });
  // The multiplex interrupt: answer our two calls, pass the rest on.
  uint16_t oldOff = m.memory().Read16(0x2F * 4), oldSeg = m.memory().Read16(0x2F * 4 + 2);
  m.HookInterrupt(0x2F, [this, &m, oldSeg, oldOff](CpuRegs& r) {
    if (r.ax == 0x4300) {
      r.setAl(0x80);
    } else if (r.ax == 0x4310) {
      r.es = segment_;
      r.bx = 0;
    } else {
      m.FarCall(oldSeg, oldOff, r);
    }
  });
}

size_t XmsDriver::liveHandles() const {
  size_t n = 0;
  for (const Block& b : blocks_) n += b.used;
  return n;
}

uint8_t* XmsDriver::Resolve(uint16_t handle, uint32_t offset, uint32_t length, bool& badHandle) {
  badHandle = false;
  if (handle == 0) {
    uint32_t linear = AddressSpace::Linear(uint16_t(offset >> 16), uint16_t(offset));
    if (uint64_t(linear) + length > AddressSpace::kRamBytes) return nullptr;
    return m_.memory().ram() + linear;
  }
  if (handle > kMaxHandles || !blocks_[handle].used) {
    badHandle = true;
    return nullptr;
  }
  Block& b = blocks_[handle];
  if (uint64_t(offset) + length > b.bytes.size()) return nullptr;
  return b.bytes.data() + offset;
}

void XmsDriver::Move(CpuRegs& r) {
  AddressSpace& mem = m_.memory();
  uint32_t at = AddressSpace::Linear(r.ds, r.si);
  auto read32 = [&](uint32_t o) { return uint32_t(mem.Read16(at + o)) | uint32_t(mem.Read16(at + o + 2)) << 16; };
  uint32_t length = read32(0);
  uint16_t srcHandle = mem.Read16(at + 4);
  uint32_t srcOffset = read32(6);
  uint16_t dstHandle = mem.Read16(at + 10);
  uint32_t dstOffset = read32(12);
  auto fail = [&](uint8_t code) {
    r.ax = 0;
    r.setBl(code);
  };
  if (faultHook && faultHook()) return fail(0x8F);
  if (length & 1) return fail(kBadLength);
  bool bad = false;
  uint8_t* src = Resolve(srcHandle, srcOffset, length, bad);
  if (!src) return fail(bad ? kBadSourceHandle : kBadSourceOffset);
  uint8_t* dst = Resolve(dstHandle, dstOffset, length, bad);
  if (!dst) return fail(bad ? kBadDestHandle : kBadDestOffset);
  std::memmove(dst, src, length);
  r.ax = 1;
  r.setBl(0);
}

void XmsDriver::Entry(CpuRegs& r) {
  auto fail = [&](uint8_t code) {
    r.ax = 0;
    r.setBl(code);
  };
  switch (r.ah()) {
    case 0x00:  // version 2.0, no high memory area
      r.ax = 0x0200;
      r.bx = 0x0200;
      r.dx = 0;
      break;
    case 0x08: {  // largest free block and total free, in KiB
      uint16_t kb = uint16_t(free_ > 0xFFFF ? 0xFFFF : free_);
      r.ax = kb;
      r.dx = kb;
      r.setBl(free_ ? 0 : kAllMemoryAllocated);
      break;
    }
    case 0x09: {  // allocate DX KiB
      uint32_t kb = r.dx;
      if (kb > free_) return fail(kAllMemoryAllocated);
      for (uint16_t h = 1; h <= kMaxHandles; ++h) {
        if (blocks_[h].used) continue;
        blocks_[h].used = true;
        blocks_[h].kb = kb;
        blocks_[h].bytes.assign(size_t(kb) * 1024, 0);
        free_ -= kb;
        r.ax = 1;
        r.dx = h;
        return;
      }
      r.dx = 0;
      return fail(kAllHandlesInUse);
    }
    case 0x0A: {  // release handle DX
      uint16_t h = r.dx;
      if (h == 0 || h > kMaxHandles || !blocks_[h].used) return fail(kBadHandle);
      free_ += blocks_[h].kb;
      blocks_[h] = Block{};
      r.ax = 1;
      break;
    }
    case 0x0B:
      Move(r);
      break;
    case 0x0E: {  // handle information
      uint16_t h = r.dx;
      if (h == 0 || h > kMaxHandles || !blocks_[h].used) return fail(kBadHandle);
      r.ax = 1;
      r.setBh(0);
      r.setBl(uint8_t(kMaxHandles - liveHandles()));
      r.dx = uint16_t(blocks_[h].kb);
      break;
    }
    default:
      fail(kNotImplemented);
      break;
  }
}

}  // namespace machine
