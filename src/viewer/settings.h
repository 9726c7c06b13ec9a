#pragma once
#include <cstdint>

// Where the images go.
enum OutputDevice : int16_t {
  OUTPUT_TARGA = 1,
  OUTPUT_SCREEN = 2,
};

// What the command line asked for; written only while the options are read.
struct ViewerSettings {
  int16_t outputDevice = OUTPUT_SCREEN;
  int16_t displayWidth = 0;   // 0: the image's own size (nothing here sets it)
  int16_t displayHeight = 0;
  int16_t positionX = 0;
  int16_t positionY = 0;
  int16_t displaySeconds = 99;
};
