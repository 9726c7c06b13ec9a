#pragma once
#include <cstdint>

// The PCX run-length decoder's state: its input buffer and the run still owed.
// Runs may cross row ends, so the state outlives one row.
constexpr uint16_t kRunInputBytes = 16384;
struct RunDecoder {
  uint8_t* buffer = nullptr;
  uint16_t size = 0;      // bytes the buffer holds
  uint16_t fill = 0;      // valid bytes in it
  uint16_t position = 0;  // next byte to take
  uint8_t runValue = 0;
  uint8_t runCount = 0;   // copies of runValue still owed
};
