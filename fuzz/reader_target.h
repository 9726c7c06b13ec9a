#pragma once
#include "fuzz_machine.h"
#include "image/image_buffer.h"
#include "readers/frame.h"

using RasterReader = StatusCode (*)(ReaderContext&, ReaderVariant, const char*, ImageBuffer&, uint16_t, uint16_t,
                                    int16_t, int16_t);

// One input through a reader's buffer variant into storage of any kind, and
// every row read back, which walks whatever storage the image got.
inline int FuzzReader(RasterReader read, const uint8_t* data, size_t size, TiffJpegProc tiffJpeg = nullptr,
                      void* tiffJpegState = nullptr) {
  FuzzMachine& fm = FuzzMachine::Get();
  std::string name = fm.Feed(data, size);
  ReaderState state;
  ReaderContext context{state};
  context.tiffJpeg = tiffJpeg;
  context.tiffJpegState = tiffJpegState;
  ImageBuffer image{};
  StatusCode r = read(context, ReaderVariant::Buffer, name.c_str(), image, TARGET_BUFFER, MEM_ANY, 0, 0);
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
