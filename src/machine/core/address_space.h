#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "machine/core/zero_pages.h"

namespace machine {

// The 1 MiB real-mode address space in 16 KiB pages. Conventional RAM (the
// first 640 KiB) is one host array, so a far pointer into it stays a plain
// host pointer across segment boundaries; the pages above are mapped onto
// device memory by the devices and re-mapped when a bank or mapping changes.
//
// A far pointer may be used for up to a segment's worth of bytes (kReach), so
// every host mapping stays valid for kPageSize + kReach bytes from the page's
// start: what runs past a device's memory lands in its slack, never in host
// memory the machine does not own. Unmapped and read-only pages hand out
// scratch copies that are made afresh at each hand-out: unmapped memory reads
// FFh, and writes to either are dropped.
class AddressSpace {
 public:
  static constexpr uint32_t kPageSize = 0x4000;
  static constexpr uint32_t kPages = 64;
  static constexpr uint32_t kRamBytes = 0xA0000;
  static constexpr uint32_t kReach = 0x10000;
  // The host bytes a mapping of one page must keep valid.
  static constexpr uint32_t kMappingBytes = kPageSize + kReach;

  AddressSpace();

  uint8_t* Pointer(uint32_t linear);  // host pointer of a linear address
  uint8_t* Pointer(uint16_t seg, uint16_t off) { return Pointer(Linear(seg, off)); }
  static uint32_t Linear(uint16_t seg, uint16_t off) { return (uint32_t(seg) << 4) + off; }
  // The linear address of a host pointer into conventional RAM, or ~0u.
  uint32_t LinearOf(const void* host) const;

  uint8_t Read8(uint32_t linear);
  uint16_t Read16(uint32_t linear) { return uint16_t(Read8(linear) | Read8(linear + 1) << 8); }
  void Write8(uint32_t linear, uint8_t v);
  void Write16(uint32_t linear, uint16_t v) { Write8(linear, uint8_t(v)); Write8(linear + 1, uint8_t(v >> 8)); }

  // Maps page `page` (0..63) onto host memory valid for kMappingBytes; nullptr unmaps.
  void MapPage(uint32_t page, uint8_t* host);
  // Maps the page read-only onto `bytes` bytes at `source` (a ROM); what lies
  // beyond them reads FFh. The source is read at each access, so it may change.
  void MapReadOnly(uint32_t page, const uint8_t* source, uint32_t bytes);
  // `fill` runs once, before the first read of the read-only page (its bytes
  // from offset `from` on, or a pointer into it, whose reach may take in the
  // next page): a ROM whose contents are costly to make is made only when
  // something looks at them.
  void OnFirstRead(uint32_t page, std::function<void()> fill, uint32_t from = 0);
  // An overlay hides the page's mapping while it is set: a board that shows its
  // memory in a window only while it is enabled lays itself over the VGA's.
  // The overlay's host memory is writable and valid for kMappingBytes.
  void SetOverlay(uint32_t page, uint8_t* host);
  uint8_t* ram() { return ram_.data(); }

 private:
  struct Page {
    uint8_t* host = nullptr;            // writable memory, or nullptr
    const uint8_t* source = nullptr;    // read-only memory when host is nullptr
    uint32_t sourceBytes = 0;
    std::function<void()> fill;
    uint32_t fillFrom = 0;  // bytes read before this offset need no fill
  };
  uint8_t* Scratch(uint32_t page);
  void Fill(Page& p) {
    auto fill = std::move(p.fill);
    p.fill = nullptr;
    fill();
  }

  ZeroPages ram_;  // conventional memory and its slack
  std::array<Page, kPages> pages_{};
  std::array<uint8_t*, kPages> overlays_{};
  std::array<std::unique_ptr<uint8_t[]>, kPages> scratch_;  // made when first handed out
};

}  // namespace machine
