#pragma once
#include <cstdint>

#include "platform/status.h"
#include "identify/identify.h"
#include "readers/frame.h"


// Run-length input of TGA image types 9, 10 and 11: 0, or -1 when not even a
// 128-byte input buffer can be had.
StatusCode OpenTgaRunInput(TgaRunInput& input, int16_t file, uint8_t bytesPerPixel);
// Writes exactly `count` pixels; packets continue across calls (row ends).
// Past the end of the file the missing pixels are zero.
void DecodeTgaRun(TgaRunInput& input, uint8_t* destination, uint32_t count);
void CloseTgaRunInput(TgaRunInput& input);

// One colour-map entry of `entryBits` bits (bytes as in the file) as 8-bit
// red, green, blue.
void TgaColourMapEntry(const uint8_t* entry, uint8_t entryBits, uint8_t* rgb);
