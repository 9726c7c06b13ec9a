#pragma once
#include <cstdint>

#include "platform/status.h"

struct ImageBuffer;
struct TargaConfig;

// Where pixel (x, y) of the board lies: the page register value and the
// offset inside the 32 KiB window.
struct TargaPlace {
  int16_t page = 0;
  uint16_t offset = 0;
};
TargaPlace TargaAddress(const TargaConfig& config, int16_t x, int16_t y);

// Copies `count` pixels already in the board's memory format to column x of
// board line y. Pixels that would fall outside the 512 x 512 frame are dropped.
void WriteTargaSpan(TargaConfig& config, const uint8_t* pixels, int16_t x, int16_t count, int16_t y);

// One row of the image's own pixel format to board line posY + line (line 0
// is the image's bottom row), converted in place: `row` must have room for
// count x 4 bytes. Returns 1.
StatusCode TargaRowOutput(TargaConfig& config, const ImageBuffer& image, uint8_t* row, int16_t count, int16_t line);

// A whole image to the board, at its own size or scaled to displayWidth x
// displayHeight (0: own size). 1, -1 without memory, -11 when the scaled
// size is 0.
StatusCode ShowImageBufferTarga(TargaConfig& config, ImageBuffer& image, int16_t displayWidth,
                                int16_t displayHeight);
