#pragma once
// VORN, JFIF and JTIF files on the VGA / Super VGA screen: the binding of the
// decoder's output to the screen (straight into a 15/16-bit or 8-bit screen,
// or through a 24-bit ImageBuffer, reduced to a palette where the card needs it).
#include <cstdint>
#include <string>

#include "display/vga/display_state.h"
#include "jpeg/driver.h"
#include "platform/status.h"

namespace viewer {

constexpr int16_t kMaxDisplayPosition = 2048;

// Display address of column x on display line y (0 = the bottom line) of an
// 8-bit or a 15/16-bit screen: the bank is the high 16 bits of the linear
// address, the offset its low 16 bits. Context: the CompressedState.
void ScreenRowAddress8(void* context, uint16_t* offset, uint16_t* bank, uint16_t x, uint16_t y);
void ScreenRowAddress16(void* context, uint16_t* offset, uint16_t* bank, uint16_t x, uint16_t y);

// Shows the file on the screen. posX is the column of the image's left edge,
// posY counts upward from the bottom line (each 0..2048). Returns 1 or a code
// (-24, -25 for a position out of range).
StatusCode ViewCompressedScreen(DisplayState& display, jpeg::CompressedState& s, const std::string& path, int16_t posX,
                                int16_t posY);

}  // namespace viewer
