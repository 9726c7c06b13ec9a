#include "display/vga/video_modes.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "display/vga/banks.h"
#include "display/vga/chipset_modes.h"
#include "display/vga/vga_io.h"

using namespace vga_io;

void NominalSize(VideoMode mode, int16_t& width, int16_t& height) {
  static constexpr int16_t kSizes[6][2] = {{320, 200}, {640, 350}, {640, 480}, {800, 600}, {1024, 768}, {1024, 1024}};
  int i = (mode >= 0 && mode <= 5) ? mode : 0;
  width = kSizes[i][0];
  height = kSizes[i][1];
}

namespace {

// The chipset's BIOS mode for a wanted size; 0 for a chipset without modes.
uint16_t ChipsetRule(uint16_t id, int16_t w, int16_t h, int16_t cw, int16_t ch) {
  const bool a = w < 650 && h < 410;
  const bool b = (w > 650 && w < 810) || (h > 490 && h < 610);
  const bool c = w > 810 || h > 610;
  const bool d = w > 650 || h > 490;
  const bool fits = w <= cw && h <= ch;
  uint16_t m = 0;
  switch (id) {
    case CHIPSET_ET3000:
      m = 0x2E;
      if (w < 650 && h < 360) m = 0x2D;
      if (b) m = 0x30;
      if (c) m = 0x38;
      break;
    case CHIPSET_ATI:
      m = 0x62;
      if (a) m = 0x61;
      if (b) m = 0x63;
      if (c) m = 0x64;
      break;
    case CHIPSET_PARADISE:
    case CHIPSET_NCR:
      m = 0x5F;
      if (a) m = 0x5E;
      if (d) m = 0x5C;
      break;
    case CHIPSET_VIDEO7:
      m = 0x67;
      if (a) m = 0x66;
      if (d && fits) m = 0x68;
      if ((w > 730 || h > 550) && fits) m = 0x69;
      break;
    case CHIPSET_TRIDENT:
      m = 0x5D;
      if (a) m = 0x5C;
      if (b) m = 0x5E;
      if (c) m = 0x62;
      break;
    case CHIPSET_ET4000:
      m = 0x2E;
      if (b) m = 0x30;
      if (c) m = 0x38;
      break;
    case CHIPSET_AHEAD_A:
    case CHIPSET_AHEAD_B:
      m = 0x61;
      if (b) m = 0x62;
      if (c) m = 0x63;
      break;
    case CHIPSET_CT:
      m = 0x79;
      if (d) m = 0x7B;
      break;
    case CHIPSET_COMPAQ:
      m = 0x2E;
      break;
    case CHIPSET_EVEREX:
      m = 0x30;
      if (a) m = 0x14;
      if (b) m = 0x31;
      if (c) m = 0x32;
      break;
    case CHIPSET_GENOA:
      m = 0x5C;
      if (a) m = 0x5B;
      if (d) m = 0x5E;
      break;
    case CHIPSET_OAK:
      m = 0x53;
      if (d) m = 0x54;
      break;
    // The adapters the viewer came to know later, ruled as the ATI is.
    case CHIPSET_VESA:
      m = 0x101;
      if (a) m = 0x100;
      if (b) m = 0x103;
      if (c) m = 0x105;
      break;
    case CHIPSET_XGA:  // 640 x 480 and 1024 x 768 only
      m = XGA_MODE_640x480;
      if (c) m = XGA_MODE_1024x768;
      break;
    default:
      break;
  }
  return m;
}

uint8_t CurrentBiosMode() { return Video(0x0F00).al(); }

// The XGA's display through its own registers; false when it stays a VGA
// (a mode its memory cannot hold).
bool SetXgaMode(uint16_t mode) {
  uint16_t io = 0;
  if (!FindXga(io)) return false;
  const bool big = mode == XGA_MODE_1024x768;
  const uint16_t lines = big ? 767 : 479;
  const uint16_t index = uint16_t(io + 0x0A);
  WriteIndexed(index, 0x12, big ? 127 : 79);
  WriteIndexed(index, 0x22, uint8_t(lines));
  WriteIndexed(index, 0x23, uint8_t(lines >> 8));
  WriteIndexed(index, 0x51, 3);  // 8 bits per pixel
  platform::OutPort(io, 4);      // extended graphics
  if ((platform::InPort(io) & 7) != 4) return false;
  platform::OutPort(uint16_t(io + 1), 1);  // 64 KB aperture at A000h
  platform::OutPort(uint16_t(io + 8), 0);
  return true;
}

// Sets a chipset mode through the chipset's own service where it has one;
// false when the card did not take it. `keep` leaves the video memory as it
// is (the probe below).
bool SetChipsetModeOnly(uint16_t id, uint16_t mode, bool keep) {
  const uint16_t noClear = keep ? 0x80 : 0;
  switch (id) {
    case CHIPSET_VIDEO7:
      Video(0x6F05, uint16_t(mode | noClear));
      return CurrentBiosMode() == mode;
    case CHIPSET_EVEREX:
      Video(0x00F0, uint16_t(mode | noClear));
      return CurrentBiosMode() == mode;
    case CHIPSET_VESA:
      return Video(0x4F02, uint16_t(mode | (keep ? 0x8000 : 0))).ax == 0x004F;
    case CHIPSET_XGA:
      return SetXgaMode(mode);
    default:
      if (keep) {
        Video(uint16_t(0x80 | mode));
        return CurrentBiosMode() == mode;
      }
      return SetBiosMode(mode) == 0;
  }
}

// Switches the display into a chipset mode; false when the card refused it.
bool SwitchChipsetMode(DisplayState& state, uint16_t id, uint16_t mode) {
  if (!SetChipsetModeOnly(id, mode, false)) return false;
  if (id == CHIPSET_EVEREX) {
    ClearVideoBank(0);
    uint16_t last = mode == 0x32 ? 14 : mode == 0x31 ? 11 : 9;
    for (uint16_t b = 1; b <= last; ++b) ClearVideoBank(b);
    state.highColorType = HICOLOR_EVEREX_256;
  }
  return true;
}

// What the run has learned about one mode of the chipset; nullptr when
// nothing yet (the record starts over for another chipset).
DisplayState::KnownMode* FindKnownMode(DisplayState& state, uint16_t id, uint16_t mode) {
  if (state.knownModesChipset != id) {
    state.knownModesChipset = id;
    state.knownModeCount = 0;
  }
  for (uint8_t i = 0; i < state.knownModeCount; ++i)
    if (state.knownModes[i].mode == mode) return &state.knownModes[i];
  return nullptr;
}

void RememberMode(DisplayState& state, uint16_t id, uint16_t mode, bool held) {
  if (DisplayState::KnownMode* known = FindKnownMode(state, id, mode)) known->held = held;
  else if (state.knownModeCount < std::size(state.knownModes)) state.knownModes[state.knownModeCount++] = {mode, held};
}

// Whether the card's BIOS takes a chipset mode. Learned once per run, and
// only while a text screen is up: the mode is set keeping the video memory,
// then the text mode, its page and the colours are given back as they were.
// With a graphics screen up the mode counts as held until a switch says
// otherwise.
bool ModeHeld(DisplayState& state, uint16_t id, uint16_t mode) {
  if (const DisplayState::KnownMode* known = FindKnownMode(state, id, mode)) return known->held;
  const platform::Regs screen = Video(0x0F00);
  const uint8_t text = screen.al();
  if (text > 3 && text != 7) return true;
  DacColours dac;
  SaveDac(dac);
  const bool held = SetChipsetModeOnly(id, mode, true);
  Video(uint16_t(0x80 | text));
  if (screen.bh() != 0) Video(uint16_t(0x0500 | screen.bh()));
  RestoreDac(dac);
  RememberMode(state, id, mode, held);
  return held;
}

// The chipset's next smaller mode (fewer pixels), 0 when there is none.
uint16_t SmallerMode(uint16_t id, uint16_t mode) {
  int16_t w, h;
  VideoMode cls;
  if (!ChipsetModeSize(id, mode, w, h, cls)) return 0;
  const int32_t pixels = int32_t(w) * h;
  uint16_t best = 0;
  int32_t bestPixels = 0;
  for (uint16_t m = 1; m < 0x200; ++m) {
    int16_t mw, mh;
    if (!ChipsetModeSize(id, m, mw, mh, cls)) continue;
    const int32_t p = int32_t(mw) * mh;
    if (p < pixels && p > bestPixels) best = m, bestPixels = p;
  }
  return best;
}

// The mode choice shared by SelectVideoMode (which switches) and
// ChooseModeForImage (which does not). Returns the screen kind.
int16_t RunModeChoice(DisplayState& state, bool switchDisplay, int16_t& w, int16_t& h) {
  AdapterInfo info;
  DetectAdapter(info);
  int16_t cw, ch;
  NominalSize(state.currentVideoMode, cw, ch);
  const uint16_t id = info.chipsetId;
  uint16_t mode = 0;
  if (id && w > 320 && h > 200) mode = ChipsetRule(id, w, h, cw, ch);
  if (mode) {
    w = std::min(w, cw);
    h = std::min(h, ch);
  }
  // A mode the card cannot hold (its BIOS refuses it, or the chipset's
  // set-up does) gives way to the chipset's next smaller mode, and the VGA's
  // 320 x 200 when none is left, so that the screen, the size reported and
  // the bank routine agree on what is shown.
  while (mode) {
    if (ModeHeld(state, id, mode)) {
      if (!switchDisplay || SwitchChipsetMode(state, id, mode)) {
        int16_t sw = w, sh = h;
        if (ChipsetSetup(state, id, mode, sw, sh) != STATUS_CHIPSET_REFUSED) {
          w = sw, h = sh;
          break;
        }
      } else {
        RememberMode(state, id, mode, false);
      }
    }
    mode = SmallerMode(id, mode);
  }
  if (mode) {
    int16_t mw, mh;
    VideoMode cls;
    if (ChipsetModeSize(info.chipsetId, mode, mw, mh, cls)) state.currentVideoMode = cls;
    // A high-colour mode set through the Tseng-style BIOS keeps its banks in
    // the Tseng segment register, also on boards that are not Tseng chips.
    if (state.highColorActive && state.highColorType == HICOLOR_TSENG) {
      int16_t tw, th;
      ChipsetSetupTseng(state, 0x38, tw, th);
    }
  } else if (info.vga) {
    if (switchDisplay) SetBiosMode(0x13);
    w = 320;
    h = 200;
    state.currentVideoMode = VIDEO_320x200;
  }
  if (id && w > 320 && h > 200) return SCREEN_SUPER_VGA;
  if (info.vga) return SCREEN_VGA_320;
  if (info.ega) return SCREEN_EGA_ONLY;
  return 0;
}

}  // namespace

void SaveVideoMode(uint16_t& mode, uint16_t& page) {
  platform::Regs r = Video(0x0F00);
  mode = r.al();
  page = r.bh();
}

void RestoreVideoMode(DisplayState& state, uint16_t mode, uint16_t page) {
  if (state.highColorType == HICOLOR_EVEREX || state.highColorType == HICOLOR_EVEREX_256) {
    uint16_t last = state.currentVideoMode == VIDEO_800x600 ? 10 : state.currentVideoMode == VIDEO_1024x768 ? 11 : 9;
    for (uint16_t b = 0; b <= last; ++b) ClearVideoBank(b);
  }
  Video(uint16_t(mode & 0xFF));
  // The mode set shows page 0; bring back the page the user had.
  if (page != 0) Video(uint16_t(0x0500 | (page & 0xFF)));
  state.highColorActive = 0;
  state.screenBitsPerPixel = 8;  // the text screen has no 15-bit rows
}

void SelectVideoMode(DisplayState& state, VideoMode m) {
  if (m == state.currentVideoMode && CurrentBiosMode() >= 0x13) return;
  // The switch below ends any high-colour mode; the state must say so, or a
  // later SetHighColorMode would trust the 256-colour screen to be 15-bit.
  state.highColorActive = 0;
  state.screenBitsPerPixel = 8;
  state.currentVideoMode = m;
  state.highColorCapable = 0;
  int16_t w, h;
  NominalSize(m, w, h);
  if ((m == VIDEO_640x480 || m == VIDEO_800x600) && DetectHighColor(state)) state.highColorCapable = 1;
  RunModeChoice(state, true, w, h);
}

StatusCode ChooseModeForImage(DisplayState& state, int16_t& kind, int16_t& width, int16_t& height) {
  kind = RunModeChoice(state, false, width, height);
  return 1;
}

StatusCode BestResolution(DisplayState& state, int16_t& kind, int16_t& width, int16_t& height) {
  AdapterInfo info;
  DetectAdapter(info);
  int16_t cw, ch;
  NominalSize(state.currentVideoMode, cw, ch);
  // What the current class really gets on this card (the mode choice for
  // its nominal size, nothing switched or installed): a card that cannot
  // hold the class's mode shows a smaller one, and the adapters without a
  // mode of the class get another size.
  DisplayState scratch = state;
  int16_t gw = cw, gh = ch;
  RunModeChoice(scratch, false, gw, gh);
  state.knownModesChipset = scratch.knownModesChipset;
  state.knownModeCount = scratch.knownModeCount;
  std::copy(std::begin(scratch.knownModes), std::end(scratch.knownModes), std::begin(state.knownModes));
  int16_t bw = 0, bh = 0;
  switch (info.chipsetId) {
    case CHIPSET_ET3000:
    case CHIPSET_ET4000:
    case CHIPSET_ATI:
    case CHIPSET_TRIDENT:
    case CHIPSET_AHEAD_A:
    case CHIPSET_AHEAD_B:
    case CHIPSET_EVEREX:
    case CHIPSET_XGA:
    case CHIPSET_VESA:
      bw = 1024, bh = 768;
      break;
    case CHIPSET_PARADISE:
    case CHIPSET_VIDEO7:
    case CHIPSET_CT:
    case CHIPSET_GENOA:
    case CHIPSET_NCR:
    case CHIPSET_OAK:
      bw = 800, bh = 600;
      break;
    case CHIPSET_COMPAQ:
      bw = 640, bh = 400;
      break;
    default:
      break;
  }
  if (bw) {
    width = std::min({bw, cw, gw});
    height = std::min({bh, ch, gh});
  } else if (info.chipsetId == CHIPSET_SEQ6) {
    width = gw;  // the VGA's 320 x 200, which its mode choice gives
    height = gh;
  } else if (info.chipsetId == CHIPSET_NONE && info.vga) {
    width = 320;
    height = 200;
  }
  if (info.chipsetId && width > 320 && height > 200) kind = SCREEN_SUPER_VGA;
  else if (info.vga) kind = SCREEN_VGA_320;
  else if (info.ega) kind = SCREEN_EGA_ONLY;
  else kind = 0;
  return 1;
}

StatusCode SetHighColorMode(DisplayState& state, VideoMode m) {
  if (!DetectHighColor(state)) return STATUS_NO_MEMORY;
  if (state.highColorActive && (m == VIDEO_640x480 || m == VIDEO_800x600)) return m;
  if (m != VIDEO_640x480 && m != VIDEO_800x600) return STATUS_NO_MEMORY;
  const bool big = m == VIDEO_800x600;
  switch (state.highColorType) {
    case HICOLOR_TSENG:
      if (Video(0x10F0, big ? 0x30 : 0x2E).ah() != 0) return STATUS_NO_MEMORY;
      break;
    case HICOLOR_ATI:
      Video(big ? 0x0073 : 0x0072);
      break;
    case HICOLOR_TRIDENT:
      Video(big ? 0x0076 : 0x0074);
      break;
    case HICOLOR_EVEREX:
      Video(0x0006);
      Video(0x00F0, big ? 0x72 : 0x71);
      for (uint16_t b = 0; b <= (big ? 10 : 9); ++b) ClearVideoBank(b);
      break;
    default:
      return STATUS_NO_MEMORY;
  }
  state.highColorActive = 1;
  return m;
}

StatusCode TryHighColorMode(DisplayState& state, int16_t& kind, int16_t& width, int16_t& height) {
  VideoMode m = (state.currentVideoMode >= 1 && state.currentVideoMode <= 5) ? state.currentVideoMode : 0;
  StatusCode r = SetHighColorMode(state, m);
  if (r == STATUS_NO_MEMORY) {
    NominalSize(state.currentVideoMode, width, height);
    return 0;
  }
  state.screenBitsPerPixel = 16;
  kind = SCREEN_SUPER_VGA;
  if (r == VIDEO_640x480) {
    state.currentVideoMode = VIDEO_640x480;
    width = 640, height = 480;
  } else {
    state.currentVideoMode = VIDEO_800x600;
    width = 800, height = 600;
  }
  return 1;
}

StatusCode SetBiosMode(uint16_t mode) {
  uint8_t equipment = platform::PeekByte(0x40, 0x10);
  uint8_t bits = (mode == 0x07 || mode == 0x0F) ? 0x30 : 0x20;
  platform::PokeByte(0x40, 0x10, uint8_t((equipment & 0xCF) | bits));
  Video(uint16_t(mode & 0xFF));
  if (CurrentBiosMode() != (mode & 0xFF)) return STATUS_BIOS_MODE;
  Video(0x0500);
  return 0;
}

void ClearVideoBank(uint16_t bank) {
  DisplayState scratch;
  BankEverex(scratch, bank);
  std::memset(platform::FarPointer(0xA000, 0), 0, 0x10000);
}
