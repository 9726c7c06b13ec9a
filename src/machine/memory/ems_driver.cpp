#include "machine/memory/ems_driver.h"

#include "machine/machine.h"

namespace machine {

EmsDriver::EmsDriver(Machine& m, uint32_t totalPages, uint8_t version)
    : m_(m),
      total_(uint16_t(totalPages > 0xFFFF ? 0xFFFF : totalPages)),
      free_(total_),
      version_(version),
      handles_(kMaxHandles) {
  segment_ = m.ReserveDriverMemory(32);
  static const char kName[] = "EMMXXXX0";
  for (uint32_t i = 0; i < 8; ++i) m.memory().Write8(AddressSpace::Linear(segment_, uint16_t(10 + i)), uint8_t(kName[i]));
  m.SetVector(0x67, segment_, 0, [this](CpuRegs& r) { Service(r); });
  for (uint8_t p = 0; p < 4; ++p) Map(p, 0, -1);
}

EmsDriver::~EmsDriver() {
  // The address space outlives nothing of ours: leave no page pointing here.
  for (uint8_t p = 0; p < 4; ++p) Map(p, 0, -1);
}

size_t EmsDriver::liveHandles() const {
  size_t n = 0;
  for (const Handle& h : handles_) n += h.used;
  return n;
}

void EmsDriver::Map(uint8_t physical, uint16_t handle, int32_t logical) {
  uint32_t page = AddressSpace::Linear(kFrameSegment, 0) / AddressSpace::kPageSize + physical;
  if (logical < 0) {
    m_.memory().MapPage(page, nullptr);
    frame_[physical] = {};
    return;
  }
  auto& slot = handles_[handle].pages[size_t(logical)];
  // The slack keeps a far pointer's reach inside the page's own memory.
  if (!slot) slot.reset(new uint8_t[kPageBytes + AddressSpace::kReach]());
  m_.memory().MapPage(page, slot.get());
  frame_[physical] = {handle, logical};
}

void EmsDriver::Service(CpuRegs& r) {
  uint8_t status = kOk;
  switch (r.ah()) {
    case 0x40:  // status
      break;
    case 0x41:  // page frame segment
      r.bx = kFrameSegment;
      break;
    case 0x42:  // unallocated and total pages
      r.bx = free_;
      r.dx = total_;
      break;
    case 0x43: {  // allocate BX pages
      uint16_t want = r.bx;
      if (want == 0) {
        status = kZeroPages;
      } else if (want > total_) {
        status = kMoreThanTotal;
      } else if (want > free_) {
        status = kMoreThanFree;
      } else {
        status = kNoHandles;
        for (uint16_t h = 1; h < kMaxHandles; ++h) {
          if (handles_[h].used) continue;
          handles_[h].used = true;
          handles_[h].pages.resize(want);
          free_ = uint16_t(free_ - want);
          r.dx = h;
          status = kOk;
          break;
        }
      }
      break;
    }
    case 0x44: {  // map logical page BX of handle DX at physical page AL
      uint8_t physical = r.al();
      ++mapCalls_;
      if (faultHook && faultHook()) {
        status = 0x80;
      } else if (!Valid(r.dx)) {
        status = kBadHandle;
      } else if (physical > 3) {
        status = kBadPhysicalPage;
      } else if (r.bx == 0xFFFF) {
        Map(physical, 0, -1);
      } else if (r.bx >= handles_[r.dx].pages.size()) {
        status = kBadLogicalPage;
      } else {
        Map(physical, r.dx, r.bx);
      }
      break;
    }
    case 0x45: {  // release handle DX
      if (!Valid(r.dx)) {
        status = kBadHandle;
        break;
      }
      for (uint8_t p = 0; p < 4; ++p)
        if (frame_[p].handle == r.dx && frame_[p].logical >= 0) Map(p, 0, -1);
      Handle& h = handles_[r.dx];
      free_ = uint16_t(free_ + h.pages.size());
      h.pages.clear();
      h.pages.shrink_to_fit();
      h.used = false;
      break;
    }
    case 0x46:  // version
      r.setAl(version_);
      break;
    case 0x4B:  // handles in use
      r.bx = uint16_t(liveHandles());
      break;
    case 0x4C:  // pages of handle DX
      if (Valid(r.dx))
        r.bx = uint16_t(handles_[r.dx].pages.size());
      else
        status = kBadHandle;
      break;
    default:
      status = kBadFunction;
      break;
  }
  r.setAh(status);
}

}  // namespace machine
