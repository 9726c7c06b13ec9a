#pragma once
#include <cstdint>

namespace platform {

uint8_t InPort(uint16_t port);
void OutPort(uint16_t port, uint8_t value);
uint16_t InPortWord(uint16_t port);
// A word write: low byte to `port`, high byte to `port` + 1 (index and data).
void OutPortWord(uint16_t port, uint16_t value);

}  // namespace platform
