#include "machine/core/address_space.h"

#include <algorithm>
#include <cstring>

namespace machine {

AddressSpace::AddressSpace() : ram_(kRamBytes + kReach) {
  for (uint32_t p = 0; p < kPages; ++p) MapPage(p, nullptr);
}

uint8_t* AddressSpace::Scratch(uint32_t page) {
  auto& s = scratch_[page];
  if (!s) s.reset(new uint8_t[kMappingBytes]);
  // Whatever was written through an earlier hand-out is dropped here.
  const Page& p = pages_[page];
  uint32_t n = std::min(p.sourceBytes, kMappingBytes);
  if (n) std::memcpy(s.get(), p.source, n);
  std::memset(s.get() + n, 0xFF, kMappingBytes - n);
  return s.get();
}

uint8_t* AddressSpace::Pointer(uint32_t linear) {
  linear &= 0xFFFFF;
  uint32_t page = linear / kPageSize;
  uint8_t* base = overlays_[page] ? overlays_[page] : pages_[page].host;
  if (!base) {
    if (pages_[page].fill) Fill(pages_[page]);
    base = Scratch(page);
  }
  return base + linear % kPageSize;
}

uint8_t AddressSpace::Read8(uint32_t linear) {
  linear &= 0xFFFFF;
  uint32_t page = linear / kPageSize, off = linear % kPageSize;
  if (overlays_[page]) return overlays_[page][off];
  Page& p = pages_[page];
  if (p.host) return p.host[off];
  if (p.fill && off >= p.fillFrom) Fill(p);
  return off < p.sourceBytes ? p.source[off] : 0xFF;
}

void AddressSpace::Write8(uint32_t linear, uint8_t v) {
  linear &= 0xFFFFF;
  uint32_t page = linear / kPageSize, off = linear % kPageSize;
  if (overlays_[page]) {
    overlays_[page][off] = v;
  } else if (pages_[page].host) {
    pages_[page].host[off] = v;
  }
}

uint32_t AddressSpace::LinearOf(const void* host) const {
  auto p = static_cast<const uint8_t*>(host);
  if (p < ram_.data() || p >= ram_.data() + kRamBytes) return ~0u;
  return uint32_t(p - ram_.data());
}

void AddressSpace::SetOverlay(uint32_t page, uint8_t* host) {
  if (page < kPages) overlays_[page] = host;
}

void AddressSpace::MapPage(uint32_t page, uint8_t* host) {
  if (page >= kPages) return;
  Page& p = pages_[page];
  std::function<void()> fill = std::move(p.fill);
  const uint32_t from = p.fillFrom;
  p = Page{};
  p.fill = std::move(fill);
  p.fillFrom = from;
  if (host) {
    p.host = host;
  } else if (page * kPageSize < kRamBytes) {
    p.host = ram_.data() + page * kPageSize;
  }
}

void AddressSpace::OnFirstRead(uint32_t page, std::function<void()> fill, uint32_t from) {
  if (page >= kPages) return;
  pages_[page].fill = std::move(fill);
  pages_[page].fillFrom = from;
}

void AddressSpace::MapReadOnly(uint32_t page, const uint8_t* source, uint32_t bytes) {
  if (page >= kPages) return;
  std::function<void()> fill = std::move(pages_[page].fill);
  pages_[page] = Page{nullptr, source, source ? bytes : 0, std::move(fill), pages_[page].fillFrom};
}

}  // namespace machine
