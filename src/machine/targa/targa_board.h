#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/core/device.h"
#include "machine/core/zero_pages.h"
#include "machine/core/ports.h"

namespace machine {

class Machine;

// The TARGA frame-buffer board: 512 x 512 lines of memory (480 shown, counted
// upward from the bottom of the picture) at 8, 16 or 32 bits a pixel, shown
// through a 32 KiB window whose page register picks which 32 KiB of board
// memory it holds. The window lies over the PC's memory only while the board
// is enabled (bit 0 of the control word).
class TargaBoard : public DisplayDevice, public PortDevice {
 public:
  static constexpr int kWidth = 512;
  static constexpr int kLines = 512;
  static constexpr int kShownLines = 480;
  static constexpr int kLastCounterLine = 242;  // the line counter runs 0..242

  // depth: 8 (the 8-bit variant), 16, 24 or 32.
  TargaBoard(Machine& m, int depth, uint16_t portBase, uint16_t segment);
  ~TargaBoard() override;

  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;
  Picture ScanOut() override;

  // What tests look at.
  int depth() const { return depth_; }
  bool enabled() const { return control_ & 1; }
  uint16_t control() const { return control_; }
  uint8_t page() const { return page_; }
  int pageWrites() const { return pageWrites_; }
  uint16_t videoRegister(int i) const { return videoRegs_[size_t(i)]; }
  uint8_t modeByte() const { return mode_; }
  uint8_t colourByte() const { return colour_; }
  uint8_t auxRegister(int i) const { return aux_[size_t(i & 15)]; }
  uint8_t pictureLinesPort() const { return lines_; }
  uint16_t memoryPageWord() const { return pageWord_; }
  const uint8_t* memory() const { return memory_.data(); }
  int bytesPerPixelInMemory() const { return depth_ == 8 ? 1 : depth_ == 16 ? 2 : 4; }

 private:
  void Remap();
  uint8_t LineCounter();

  Machine& m_;
  int depth_;
  uint16_t port_, segment_;
  ZeroPages memory_;
  std::vector<uint8_t> open_;  // what the window shows when no memory answers: FFh
  uint32_t pages_;
  uint16_t control_ = 0;
  uint8_t mode_ = 0, colour_ = 0, lines_ = 0, page_ = 0, regIndex_ = 0;
  uint16_t window_ = 0, pageWord_ = 0;
  std::array<uint16_t, 21> videoRegs_{};
  std::array<uint8_t, 16> aux_{};
  uint32_t reads_ = 0;
  int pageWrites_ = 0;
};

}  // namespace machine
