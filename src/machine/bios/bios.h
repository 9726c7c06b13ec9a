#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>

namespace machine {

class Machine;
struct CpuRegs;

// The system BIOS: the data area at 0040h and the keyboard service (INT 16h).
class Bios {
 public:
  static constexpr uint32_t kEquipment = 0x410;    // 0040:0010
  static constexpr uint32_t kVideoMode = 0x449;    // 0040:0049
  static constexpr uint32_t kColumns = 0x44A;      // 0040:004A
  static constexpr uint32_t kPageBytes = 0x44C;    // 0040:004C
  static constexpr uint32_t kPageOffset = 0x44E;   // 0040:004E
  static constexpr uint32_t kCursorPos = 0x450;    // 0040:0050, a word a page: row << 8 | column
  static constexpr uint32_t kCursorType = 0x460;   // 0040:0060
  static constexpr uint32_t kActivePage = 0x462;   // 0040:0062
  static constexpr uint32_t kCrtcPort = 0x463;     // 0040:0063
  static constexpr uint32_t kLastRow = 0x484;      // 0040:0084
  static constexpr uint32_t kCharHeight = 0x485;   // 0040:0085

  void Install(Machine& m);
  // Key presses arrive as scan code << 8 | ASCII.
  void PushKey(uint16_t key) { keys_.push_back(key); }
  size_t PendingKeys() const { return keys_.size(); }

 private:
  void Keyboard(Machine& m, CpuRegs& r);
  std::deque<uint16_t> keys_;
};

}  // namespace machine
