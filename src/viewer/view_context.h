#pragma once
#include <cstdint>

#include "readers/frame.h"

struct DisplayState;
struct TargaConfig;

// What the raster view entry points need: the screen's state, the readers'
// buffering and, for the board, its configuration and row output (left
// empty until the board's output exists).
struct ViewContext {
  DisplayState& display;
  ReaderState& readers;
  TargaConfig* targa = nullptr;
  TargaRowProc targaRowOutput = nullptr;
  // The board's display size: never set by the viewer, so 0 x 0.
  int16_t targaDisplayWidth = 0;
  int16_t targaDisplayHeight = 0;
  // The JPEG decoder of TIFF JPEG strips and tiles, and its state.
  TiffJpegProc tiffJpeg = nullptr;
  void* tiffJpegState = nullptr;
};
