#pragma once
#include <cstdint>

#include "display/vga/display_state.h"

// The chipset mode tables: a mode's size and the resolution class it gives.
// False for a mode the chipset does not have.
bool ChipsetModeSize(uint16_t chipsetId, uint16_t mode, int16_t& width, int16_t& height, VideoMode& videoMode);

// Tseng probes, shared by detection and the Tseng set-up.
bool TsengCrtc33Sticks();
uint8_t TsengMemoryCode();  // 256 KB units: 1, 2 or 4

// The XGA's instance registers, found through the POS slots as detection
// does; false when no XGA answers.
bool FindXga(uint16_t& ioBase);
