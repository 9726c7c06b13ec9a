#pragma once
// VORN, JFIF and JTIF files on the VGA / Super VGA screen: the per-file reset,
// the classification, and the binding of the decoder's output to the screen
// (straight into a 15/16-bit or 8-bit screen, or through a 24-bit ImageBuffer).
#include <cstdint>
#include <string>

#include "display/vga/display_state.h"
#include "jpeg/driver.h"
#include "platform/status.h"

struct ImageBuffer;

namespace jpeg {

// Results of the classification besides KIND_VORN, KIND_JFIF and KIND_JTIF.
constexpr int16_t CLASS_GIF = -1;
constexpr int16_t CLASS_PCX = -2;
constexpr int16_t CLASS_TIFF = -3;
constexpr int16_t CLASS_BMP = -4;
constexpr int16_t CLASS_HEADERLESS_TGA = -5;
constexpr int16_t CLASS_UNKNOWN = -100;

constexpr int16_t kMaxDisplayPosition = 2048;

// 1 VORN, 2 JFIF, 3 JTIF, or one of the CLASS_ codes for other files.
int16_t ClassifyCompressedFile(CompressedState& s, const std::string& path);

// Clears the per-file settings and classifies the file. 1, or -9 when it is
// not VORN, JFIF or JTIF or cannot be read.
StatusCode ResetDecodeState(CompressedState& s, const std::string& path);

// Display address of column x on display line y (0 = the bottom line) of an
// 8-bit or a 15/16-bit screen: the bank is the high 16 bits of the linear
// address, the offset its low 16 bits. Context: the CompressedState.
void ScreenRowAddress8(void* context, uint16_t* offset, uint16_t* bank, uint16_t x, uint16_t y);
void ScreenRowAddress16(void* context, uint16_t* offset, uint16_t* bank, uint16_t x, uint16_t y);

// Shows the file on the screen. posX is the column of the image's left edge,
// posY counts upward from the bottom line (each 0..2048). Returns 1 or a code
// (-24, -25 for a position out of range).
StatusCode ViewCompressedScreen(DisplayState& display, CompressedState& s, const std::string& path, int16_t posX,
                                int16_t posY);

// Decodes the file into a 24-bit ImageBuffer (blue, green, red; its rowOrder
// set for the file's row order), before any colour reduction. Returns 1 with
// the buffer's storage for the caller to release, or a code with nothing held.
StatusCode DecodeCompressedToImage(CompressedState& s, const std::string& path, ImageBuffer& image);

}  // namespace jpeg
