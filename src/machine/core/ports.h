#pragma once
#include <cstdint>
#include <vector>

namespace machine {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
};

// The I/O port bus. Devices claim ranges; an unclaimed port reads FFh and
// ignores writes. A 16-bit access is two byte accesses, low port first, which
// is how an index/data pair takes a word write on the VGA.
class PortBus {
 public:
  void Claim(uint16_t first, uint16_t last, PortDevice* device);
  void Release(PortDevice* device);
  uint8_t In(uint16_t port);
  void Out(uint16_t port, uint8_t value);
  uint16_t InWord(uint16_t port) { return uint16_t(In(port) | In(uint16_t(port + 1)) << 8); }
  void OutWord(uint16_t port, uint16_t value) {
    Out(port, uint8_t(value));
    Out(uint16_t(port + 1), uint8_t(value >> 8));
  }

 private:
  struct Range {
    uint16_t first, last;
    PortDevice* device;
  };
  PortDevice* Find(uint16_t port) const;
  std::vector<Range> ranges_;
};

}  // namespace machine
