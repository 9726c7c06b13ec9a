#pragma once
// VORN, JFIF and JTIF files on the TARGA board: the decoder writes every band
// straight into the board's memory through its 32 KiB window, shrinking a
// picture that sits at the frame's origin to the 512 x 480 frame.
#include <cstdint>
#include <string>

#include "display/targa/targa_setup.h"
#include "jpeg/driver.h"
#include "platform/status.h"

namespace viewer {

constexpr uint16_t kTargaFrameWidth = 512;
constexpr uint16_t kTargaFrameHeight = 480;
constexpr uint32_t kTargaBankBytes = 0x8000;
constexpr int16_t kPositionNotGiven = -1;

// What the board's row-address and bank procedures work with during a decode.
struct TargaBinding {
  TargaConfig* config = nullptr;
  jpeg::CompressedState* state = nullptr;
};

// Window offset and page of column x on board line y (0 = the bottom line).
// Context: a TargaBinding.
void TargaRowAddress(void* context, uint16_t* offset, uint16_t* bank, uint16_t x, uint16_t y);
// Writes the page register on every call; the page shadow of the
// configuration is left as it is. Context: a TargaBinding.
void TargaSelectBank(void* context, uint16_t bank);

// Shows the file on the board set up by InitTargaBoard. posX is the column of
// the image's left edge, posY the board line of its bottom row; -1 for either
// means not given (a VORN file then takes its header's origin). Returns 1 or a
// code: -24, -25 for a position outside -1..2048, -9 for an 8-bit board or a
// file that is not VORN, JFIF or JTIF, -1 for a band narrower than the image.
StatusCode ViewCompressedTarga(TargaConfig& targa, jpeg::CompressedState& s, const std::string& path, int16_t posX,
                               int16_t posY);

}  // namespace viewer
