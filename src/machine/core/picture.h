#pragma once
#include <cstdint>
#include <vector>

namespace machine {

// What a display device shows, as 8-bit RGB, top row first.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
};

}  // namespace machine
