#pragma once
#include <functional>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "machine/core/device.h"
#include "machine/core/regs.h"

namespace machine {

class Machine;

// A LIM expanded-memory driver behind INT 67h: a header whose name
// "EMMXXXX0" sits at offset 10 of the segment vector 67h points to, a page
// frame of four 16 KiB physical pages at E000h, and logical pages handed out
// under handles. Page memory is made on first mapping.
class EmsDriver : public Device {
 public:
  static constexpr uint16_t kFrameSegment = 0xE000;
  static constexpr uint32_t kPageBytes = 0x4000;
  static constexpr uint16_t kMaxHandles = 255;  // handle 0 belongs to the system

  // Driver answers in AH.
  static constexpr uint8_t kOk = 0x00;
  static constexpr uint8_t kBadHandle = 0x83;
  static constexpr uint8_t kBadFunction = 0x84;
  static constexpr uint8_t kNoHandles = 0x85;
  static constexpr uint8_t kMoreThanTotal = 0x87;
  static constexpr uint8_t kMoreThanFree = 0x88;
  static constexpr uint8_t kZeroPages = 0x89;
  static constexpr uint8_t kBadLogicalPage = 0x8A;
  static constexpr uint8_t kBadPhysicalPage = 0x8B;

  EmsDriver(Machine& m, uint32_t totalPages, uint8_t version);
  ~EmsDriver() override;

  void Service(CpuRegs& r);
  // A test's stand-in for failing hardware: while it answers true, page
  // mappings fail with "internal error" (80h).
  std::function<bool()> faultHook;

  uint16_t totalPages() const { return total_; }
  uint16_t freePages() const { return free_; }
  size_t liveHandles() const;
  uint16_t segment() const { return segment_; }
  uint64_t mapCalls() const { return mapCalls_; }  // function 44h calls answered

 private:
  struct Handle {
    bool used = false;
    std::vector<std::unique_ptr<uint8_t[]>> pages;
  };
  bool Valid(uint16_t handle) const { return handle > 0 && handle < kMaxHandles && handles_[handle].used; }
  void Map(uint8_t physical, uint16_t handle, int32_t logical);

  Machine& m_;
  uint16_t total_, free_;
  uint8_t version_;
  uint16_t segment_ = 0;
  uint64_t mapCalls_ = 0;
  std::vector<Handle> handles_;
  struct Mapping {
    uint16_t handle = 0;
    int32_t logical = -1;
  };
  std::array<Mapping, 4> frame_{};
};

}  // namespace machine
