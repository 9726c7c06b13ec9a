#include "machine/core/address_space.h"

namespace machine {

AddressSpace::AddressSpace() : ram_(kRamBytes, 0) {
  unmapped_.fill(0xFF);
  for (uint32_t p = 0; p < kPages; ++p) MapPage(p, nullptr);
}

uint8_t* AddressSpace::Pointer(uint32_t linear) {
  linear &= 0xFFFFF;
  uint32_t page = linear / kPageSize;
  uint8_t* base = overlays_[page] ? overlays_[page] : pages_[page];
  return base + linear % kPageSize;
}

uint32_t AddressSpace::LinearOf(const void* host) const {
  auto p = static_cast<const uint8_t*>(host);
  if (p < ram_.data() || p >= ram_.data() + ram_.size()) return ~0u;
  return uint32_t(p - ram_.data());
}

void AddressSpace::SetOverlay(uint32_t page, uint8_t* host) {
  if (page < kPages) overlays_[page] = host;
}

void AddressSpace::MapPage(uint32_t page, uint8_t* host) {
  if (page >= kPages) return;
  if (host) {
    pages_[page] = host;
  } else if (page * kPageSize < kRamBytes) {
    pages_[page] = ram_.data() + page * kPageSize;
  } else {
    unmapped_.fill(0xFF);
    pages_[page] = unmapped_.data();
  }
}

}  // namespace machine
