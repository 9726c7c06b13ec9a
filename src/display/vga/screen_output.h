#pragma once
#include <cstdint>

#include "platform/status.h"

struct DisplayState;
struct ImageBuffer;

// How rows reach the screen, handed with every row: the kind of write and the
// size of the mode on the screen.
struct DisplayWindow {
  int16_t kind = 0;    // WINDOW_BANKED, WINDOW_LINEAR; anything else writes nothing
  int16_t width = 0;   // pixels per screen line
  int16_t height = 0;  // lines
};
constexpr int16_t WINDOW_BANKED = 1;  // Super VGA mode through the bank routine
constexpr int16_t WINDOW_LINEAR = 2;  // VGA mode 13h

constexpr int kConversionBufferBytes = 3096;

// One row of the image's pixel format to the screen. `displayRow` counts from
// the top of the displayed image (`height` rows); the image's bottom row lies
// `posY` lines above the screen's last line, its left edge at `posX`.
// Returns 1, or 0 when a 24- or 32-bit row meets an 8-bit screen.
StatusCode ScreenLineOutput(DisplayState& display, const ImageBuffer& image, const uint8_t* row, int16_t width,
                            int16_t height, int16_t displayRow, const DisplayWindow& window);

// Readies the screen for rows of `image` drawn as they are decoded: a
// high-colour mode where the card has one, else the current mode with the
// image's palette. `window` then describes the mode on the screen. False when
// the image is deeper than 8 bits and the screen has 256 colours.
bool PrepareScreenWindow(DisplayState& display, const ImageBuffer& image, DisplayWindow& window);

// Shows a whole image in the current mode, squeezed to displayWidth x
// displayHeight (0: the image's own size) and never beyond the mode.
// Returns 1, -1 without memory for the row buffers, -17 for a deep image
// when no high-colour mode could be set.
StatusCode ShowImageBuffer(DisplayState& display, ImageBuffer& image, int16_t displayWidth, int16_t displayHeight);

// All 256 DAC entries from 768 bytes of 8-bit red, green, blue.
void LoadPalette(const uint8_t* palette);

// Marks `n` of 256 positions, spread evenly: the positions that receive one
// copy more than the whole step when scaling.
void BuildStepTable(uint16_t n, uint8_t* table);

// Whole steps and step tables for scaling one size to another.
struct ScaleTables {
  int16_t columnStep = 0;
  int16_t rowStep = 0;
  uint8_t columnTable[256] = {};
  uint8_t rowTable[256] = {};
};
StatusCode PrepareScaleTables(ScaleTables& tables, int16_t sourceWidth, int16_t sourceHeight, int16_t targetWidth,
                              int16_t targetHeight);
