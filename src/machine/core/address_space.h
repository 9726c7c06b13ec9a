#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace machine {

// The 1 MiB real-mode address space in 16 KiB pages. Conventional RAM (the
// first 640 KiB) is one host array, so a far pointer into it stays a plain
// host pointer across segment boundaries; the pages above are mapped onto
// device memory by the devices and re-mapped when a bank or mapping changes.
class AddressSpace {
 public:
  static constexpr uint32_t kPageSize = 0x4000;
  static constexpr uint32_t kPages = 64;
  static constexpr uint32_t kRamBytes = 0xA0000;

  AddressSpace();

  uint8_t* Pointer(uint32_t linear);  // host pointer of a linear address
  uint8_t* Pointer(uint16_t seg, uint16_t off) { return Pointer(Linear(seg, off)); }
  static uint32_t Linear(uint16_t seg, uint16_t off) { return (uint32_t(seg) << 4) + off; }
  // The linear address of a host pointer into conventional RAM, or ~0u.
  uint32_t LinearOf(const void* host) const;

  uint8_t Read8(uint32_t linear) { return *Pointer(linear); }
  uint16_t Read16(uint32_t linear) { return uint16_t(Read8(linear) | Read8(linear + 1) << 8); }
  void Write8(uint32_t linear, uint8_t v) { *Pointer(linear) = v; }
  void Write16(uint32_t linear, uint16_t v) { Write8(linear, uint8_t(v)); Write8(linear + 1, uint8_t(v >> 8)); }

  // Maps page `page` (0..63) onto host memory of kPageSize bytes; nullptr unmaps.
  void MapPage(uint32_t page, uint8_t* host);
  // An overlay hides the page's mapping while it is set: a board that shows its
  // memory in a window only while it is enabled lays itself over the VGA's.
  void SetOverlay(uint32_t page, uint8_t* host);
  uint8_t* ram() { return ram_.data(); }

 private:
  std::vector<uint8_t> ram_;
  std::array<uint8_t, kPageSize> unmapped_;  // reads FFh
  std::array<uint8_t*, kPages> pages_{};
  std::array<uint8_t*, kPages> overlays_{};
};

}  // namespace machine
