#pragma once
#include <cstdint>

// The screen's process-wide state: the resolution class, the card's colour
// depth, and the bank switching installed by the chipset's set-up.

// Resolution classes.
using VideoMode = int16_t;
constexpr VideoMode VIDEO_320x200 = 0;
constexpr VideoMode VIDEO_640x350 = 1;
constexpr VideoMode VIDEO_640x480 = 2;
constexpr VideoMode VIDEO_800x600 = 3;
constexpr VideoMode VIDEO_1024x768 = 4;
constexpr VideoMode VIDEO_1024x1024 = 5;

// The nominal size of a class (anything out of range counts as 320 x 200).
void NominalSize(VideoMode mode, int16_t& width, int16_t& height);

// The Super VGA chipsets detection recognises; 0 is none.
enum ChipsetId : uint16_t {
  CHIPSET_NONE = 0,
  CHIPSET_ET3000 = 1,
  CHIPSET_ATI = 2,
  CHIPSET_PARADISE = 3,
  CHIPSET_VIDEO7 = 4,
  CHIPSET_TRIDENT = 5,
  CHIPSET_ET4000 = 6,
  CHIPSET_AHEAD_A = 7,
  CHIPSET_AHEAD_B = 8,
  CHIPSET_CT = 9,
  CHIPSET_COMPAQ = 10,
  CHIPSET_EVEREX = 11,
  CHIPSET_GENOA = 12,
  CHIPSET_NCR = 13,
  CHIPSET_OAK = 14,
  CHIPSET_XGA = 15,
  CHIPSET_VESA = 16,
  CHIPSET_SEQ6 = 17,
};

// Kinds of high-colour DAC, and the Everex marker after a 256-colour set.
constexpr int16_t HICOLOR_TSENG = 0;  // also the Genoa boards with "16M"
constexpr int16_t HICOLOR_ATI = 1;
constexpr int16_t HICOLOR_TRIDENT = 2;
constexpr int16_t HICOLOR_EVEREX = 3;
constexpr int16_t HICOLOR_EVEREX_256 = 20;

struct DisplayState;

// Selects which 64 KB bank of video memory the window at the video segment
// shows, for reading and writing alike.
using BankRoutine = void (*)(DisplayState& state, uint16_t bank);

struct DisplayState {
  VideoMode currentVideoMode = VIDEO_640x480;
  int16_t screenBitsPerPixel = 8;
  int16_t videoMemory = 512;  // KB; every mode choice assumes it
  uint8_t highColorCapable = 1;
  int16_t highColorType = HICOLOR_TSENG;
  int16_t highColorActive = 0;

  // Bank switching, set by every chipset set-up.
  uint16_t videoSegment = 0xA000;
  uint16_t bankSize = 64;           // KB per bank
  BankRoutine bankRoutine = nullptr;  // nullptr: no banked mode set up yet

  // Values the set-ups read from the hardware for their bank routines.
  uint16_t atiExtendedPort = 0;
  uint8_t tridentGraphics06 = 0;
  uint8_t video7Seq06 = 0, video7SeqF6 = 0, video7SeqF9 = 0, video7Misc = 0;
  uint8_t paradiseLock = 0;
  uint16_t vesaGranularity = 64;  // KB per step of the VESA window position
  uint16_t xgaIoBase = 0;

  // Which of the chipset's modes its BIOS takes, learned once per run: a
  // card with less memory refuses the modes it cannot hold.
  struct KnownMode {
    uint16_t mode;
    bool held;
  };
  uint16_t knownModesChipset = 0;
  uint8_t knownModeCount = 0;
  KnownMode knownModes[8] = {};
};

// Calls the installed bank routine, if any.
inline void SelectBank(DisplayState& state, uint16_t bank) {
  if (state.bankRoutine) state.bankRoutine(state, bank);
}
