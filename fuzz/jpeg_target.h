#pragma once
#include <memory>

#include "fuzz_machine.h"
#include "image/image_buffer.h"
#include "viewer/view_compressed.h"

// One input through the JPEG-family driver into a 24-bit image, on a fresh
// decoder record, and every row read back.
inline int FuzzCompressed(const uint8_t* data, size_t size) {
  FuzzMachine& fm = FuzzMachine::Get();
  std::string name = fm.Feed(data, size);
  auto state = std::make_unique<jpeg::CompressedState>();
  ImageBuffer image{};
  StatusCode r = jpeg::DecodeCompressedToImage(*state, name, image);
  FuzzMachine::CheckStatus(r);
  if (r == STATUS_OK && image.bytesPerRow > 0) {
    static uint8_t row[65536];
    for (int16_t y = 0; y < image.height; ++y)
      if (GetImageRow(image, row, y, image.bytesPerRow) < 0) break;
  }
  FreeImageStorage(image);
  fm.CheckClean();
  return 0;
}
