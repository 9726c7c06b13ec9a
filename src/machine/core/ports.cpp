#include "machine/core/ports.h"

#include <algorithm>

namespace machine {

void PortBus::Claim(uint16_t first, uint16_t last, PortDevice* device) {
  // Later claims take precedence, so a personality can override part of a core range.
  ranges_.insert(ranges_.begin(), Range{first, last, device});
}

void PortBus::Release(PortDevice* device) {
  ranges_.erase(std::remove_if(ranges_.begin(), ranges_.end(), [&](const Range& r) { return r.device == device; }),
                ranges_.end());
}

PortDevice* PortBus::Find(uint16_t port) const {
  for (const Range& r : ranges_)
    if (port >= r.first && port <= r.last) return r.device;
  return nullptr;
}

uint8_t PortBus::In(uint16_t port) {
  PortDevice* d = Find(port);
  return d ? d->In(port) : 0xFF;
}

void PortBus::Out(uint16_t port, uint8_t value) {
  if (PortDevice* d = Find(port)) d->Out(port, value);
}

}  // namespace machine
