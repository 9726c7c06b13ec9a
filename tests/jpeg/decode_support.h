#pragma once
// A test-side stand-in for the decoder's driver: sets a stream up, pulls the
// bands and assembles the picture as it would be shown (top row first, RGB).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "jpeg/decoder_state.h"
#include "platform/status.h"

namespace jpegtest {

struct Picture {
  uint16_t width = 0, height = 0;
  std::vector<uint8_t> rgb;  // top row first
};

enum class Container { kJfif, kJtif, kVorn };

struct DecodeOptions {
  uint32_t budget = 0x30000;  // bytes for one band of output pixels
  uint16_t bandWidth = 0, bandHeight = 0;
  uint16_t inputCapacity = 0xFFE0;
  uint16_t regionLeft = 0, regionTop = 0, regionRight = 0xFFFF, regionBottom = 0xFFFF;
  bool narrowBands = false;  // accept bands narrower than the image
  // Output pixels: 1 grey, 2 (5, 5, 5 and a pad bit), 3 or 4 (8, 8, 8 and a pad byte).
  uint16_t bytesPerPixel = 3;
  int bands = 0;             // out: bands delivered
  uint16_t bandMode = 0;     // out: the band shape planned
  // Straight into display memory through this binding instead of band rows;
  // the picture then stays empty. Its outputHeight, topDownRows and
  // doubleHeight are filled in from the file.
  jpeg::ScreenBinding* screen = nullptr;
  // Told where the decoder keeps the binding it works with.
  std::function<void(jpeg::ScreenBinding&)> onBound;
  // When set, the decoder's calls out in order: each read of the stream (as
  // FileStream notes them) and each band returned.
  std::vector<std::string>* calls = nullptr;
};

// Decodes a file on the test machine's drive. Returns 0 or the first status
// code met; every path out releases what it took.
StatusCode DecodePicture(const std::string& path, Container kind, Picture& out, DecodeOptions* options = nullptr);

// The container a corpus file is in, by its folder.
Container ContainerOf(const std::string& corpusPath);

bool ReadPng(const std::string& path, Picture& out);
double Psnr(const Picture& a, const Picture& b);

}  // namespace jpegtest
