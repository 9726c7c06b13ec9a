#pragma once
#include <cstdint>

#include "display/vga/display_state.h"
#include "platform/status.h"

// What detection found on the card; every field is cleared first.
struct AdapterInfo {
  uint16_t vga = 0;
  uint16_t colourVga = 0;
  uint16_t ega = 0;
  uint16_t colourCrtc = 0;
  uint16_t monoCrtc = 0;
  uint16_t chipsetId = CHIPSET_NONE;
};

// Kinds of screen a mode choice reports (the DisplayWindow kind).
constexpr int16_t SCREEN_SUPER_VGA = 1;  // banked, WriteBankedRow
constexpr int16_t SCREEN_VGA_320 = 2;    // mode 13h, WriteLinearRow
constexpr int16_t SCREEN_EGA_ONLY = 3;   // nothing is drawn

// The BIOS mode and display page now in effect.
void SaveVideoMode(uint16_t& mode, uint16_t& page);
// Back to the saved text mode; ends any high-colour mode. The current
// VideoMode is kept, so the next SelectVideoMode switches again.
void RestoreVideoMode(DisplayState& state, uint16_t mode, uint16_t page);

void DetectAdapter(AdapterInfo& info);
// True (1) when a CRT controller answers at this index port (3B4h, 3D4h).
uint16_t ProbeCrtc(uint16_t indexPort);

// Chooses the mode for a resolution class and switches the display into it.
void SelectVideoMode(DisplayState& state, VideoMode mode);
// The same choice for an image's size (in: image size; out: the mode's size);
// installs the bank routine and sets the current VideoMode without switching.
StatusCode ChooseModeForImage(DisplayState& state, int16_t& kind, int16_t& width, int16_t& height);
// The largest 256-colour resolution of the chipset, within the current class.
StatusCode BestResolution(DisplayState& state, int16_t& kind, int16_t& width, int16_t& height);

// 1 when a high-colour mode is now on the screen (its size out), else 0 with
// the current class's nominal size.
StatusCode TryHighColorMode(DisplayState& state, int16_t& kind, int16_t& width, int16_t& height);
// 1 when the card has a high-colour DAC (highColorType set), else 0.
StatusCode DetectHighColor(DisplayState& state);
// The VideoMode now in effect (2 or 3), or -1.
StatusCode SetHighColorMode(DisplayState& state, VideoMode mode);

// 0, or -14 when the BIOS does not report the mode afterwards.
StatusCode SetBiosMode(uint16_t mode);
// Everex: selects bank n through the BIOS bank entry and clears it.
void ClearVideoBank(uint16_t bank);
