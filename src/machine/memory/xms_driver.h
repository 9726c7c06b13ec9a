#pragma once
#include <functional>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/core/device.h"
#include "machine/core/regs.h"

namespace machine {

class Machine;

// An extended-memory driver: INT 2Fh AX=4300h reports it installed, 4310h
// gives its entry in ES:BX, and the entry serves version, free memory,
// allocate, release and move (the move structure read from memory, handle 0
// meaning a seg:off address in conventional memory).
class XmsDriver : public Device {
 public:
  // A test's stand-in for failing hardware: while it answers true, block
  // moves fail (BL = 8Fh, an unrecoverable driver error).
  std::function<bool()> faultHook;
  static constexpr uint16_t kMaxHandles = 32;

  // Error codes in BL.
  static constexpr uint8_t kNotImplemented = 0x80;
  static constexpr uint8_t kAllMemoryAllocated = 0xA0;
  static constexpr uint8_t kAllHandlesInUse = 0xA1;
  static constexpr uint8_t kBadHandle = 0xA2;
  static constexpr uint8_t kBadSourceHandle = 0xA3;
  static constexpr uint8_t kBadSourceOffset = 0xA4;
  static constexpr uint8_t kBadDestHandle = 0xA5;
  static constexpr uint8_t kBadDestOffset = 0xA6;
  static constexpr uint8_t kBadLength = 0xA7;

  XmsDriver(Machine& m, uint32_t totalKb);

  void Entry(CpuRegs& r);

  uint16_t entrySegment() const { return segment_; }
  uint32_t freeKb() const { return free_; }
  size_t liveHandles() const;

 private:
  struct Block {
    bool used = false;
    uint32_t kb = 0;
    std::vector<uint8_t> bytes;
  };
  // Host pointer for `length` bytes at (handle, offset), or nullptr.
  uint8_t* Resolve(uint16_t handle, uint32_t offset, uint32_t length, bool& badHandle);
  void Move(CpuRegs& r);

  Machine& m_;
  uint32_t total_, free_;
  uint16_t segment_ = 0;
  std::vector<Block> blocks_;
};

}  // namespace machine
