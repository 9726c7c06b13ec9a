#pragma once
#include "machine/core/picture.h"

namespace machine {

// A piece of hardware owned by the machine (card, memory manager, board).
class Device {
 public:
  virtual ~Device() = default;
};

// A device whose picture the front end can show: the VGA card, the TARGA board.
class DisplayDevice : public Device {
 public:
  virtual Picture ScanOut() = 0;
  // True while the picture is a text screen (the card's text modes).
  virtual bool InTextMode() const { return false; }
};

}  // namespace machine
