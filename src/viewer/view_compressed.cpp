#include "viewer/view_compressed.h"

#include <cstring>

#include "colour/reduce.h"
#include "display/vga/banks.h"
#include "display/vga/screen_output.h"
#include "display/vga/video_modes.h"
#include "image/image_buffer.h"
#include "jpeg/setup.h"
#include "jpeg/walk.h"
#include "platform/files.h"

namespace viewer {

using namespace jpeg;

namespace {

StatusCode PassUp(StatusCode rc) { return rc > 0 ? STATUS_OK : rc; }

// Installs the bank routine of the card's high-colour modes.
void InstallHighColourBanks(DisplayState& display) {
  int16_t w = 0, h = 0;
  switch (display.highColorType) {
    case HICOLOR_TSENG:
      // Tseng chips that cannot hold 1024 x 768 refuse mode 38h; their bank
      // routine is the same for the mode that is on.
      if (ChipsetSetupTseng(display, 0x38, w, h) < 0) ChipsetSetupTseng(display, 0x2E, w, h);
      break;
    case HICOLOR_ATI: ChipsetSetupAti(display, 0x62, w, h); break;
    case HICOLOR_TRIDENT: ChipsetSetupTrident(display, 0x5D, w, h); break;
    case HICOLOR_EVEREX: display.bankRoutine = BankEverex; break;
    default: break;
  }
}

void RowAddress(void* context, uint16_t* offset, uint16_t* bank, uint16_t x, uint16_t y, uint32_t bytesPerPixel) {
  auto& s = *static_cast<CompressedState*>(context);
  const uint32_t w = s.screenWidth, h = s.screenHeight;
  const uint32_t line = y < h ? h - 1 - y : 0;
  const uint32_t a = bytesPerPixel * (line * w + x);
  *bank = uint16_t(a >> 16);
  *offset = uint16_t(a & 0xFFFF);
  s.bankCrossed = uint8_t(*offset > 65536 - bytesPerPixel * w);
  s.decoder.core.screen.bankCrossed = s.bankCrossed;
}

}  // namespace

void ScreenRowAddress8(void* context, uint16_t* offset, uint16_t* bank, uint16_t x, uint16_t y) {
  RowAddress(context, offset, bank, x, y, 1);
}

void ScreenRowAddress16(void* context, uint16_t* offset, uint16_t* bank, uint16_t x, uint16_t y) {
  RowAddress(context, offset, bank, x, y, 2);
}

StatusCode ViewCompressedScreen(DisplayState& display, CompressedState& s, const std::string& path, int16_t posX,
                                int16_t posY) {
  StatusCode rc = ResetDecodeState(s, path);
  if (rc <= 0) return rc;
  s.screenBinding = 1;
  s.toImageBuffer = 1;
  s.screenOutputAllowed = 1;
  if (posX < 0 || posX > kMaxDisplayPosition) return STATUS_POSITION_X;
  if (posY < 0 || posY > kMaxDisplayPosition) return STATUS_POSITION_Y;
  s.displayX = posX;
  s.displayY = posY;
  s.display = &display;
  ImageBuffer image{};

  // Straight into a 15/16-bit screen. Frames beyond the period layouts come
  // only as a 24-bit image, shown below in high colour where the card has it.
  const VideoMode mode = display.currentVideoMode;
  if (!FrameBeyondPeriod(s, path) && SetHighColorMode(display, mode) == mode) {
    display.screenBitsPerPixel = 16;
    s.displayBitsPerPixel = 16;
    s.directScreen = 1;
    s.toImageBuffer = 0;
    s.rowAddressProc = &ScreenRowAddress16;
    InstallHighColourBanks(display);
    uint16_t w = 0, h = 0;
    switch (mode) {
      case VIDEO_800x600: {
        AdapterInfo info;
        DetectAdapter(info);
        w = info.chipsetId == CHIPSET_PARADISE ? 720 : 800;
        h = info.chipsetId == CHIPSET_PARADISE ? 480 : 600;
        break;
      }
      default: w = 640, h = 480;
    }
    s.screenWidth = w;
    s.screenHeight = h;
    return PassUp(DecodeCompressedFile(s, path, image));
  }

  // A grey VORN image straight into the 8-bit screen, through the grey ramp.
  if (s.vornFlags & VORN_GREY) {
    SelectVideoMode(display, mode);
    display.screenBitsPerPixel = 8;
    int16_t kind = 0, w = 0, h = 0;
    NominalSize(display.currentVideoMode, w, h);
    ChooseModeForImage(display, kind, w, h);
    s.displayBitsPerPixel = 8;
    s.directScreen = 1;
    s.toImageBuffer = 0;
    // Without a mode that can be drawn into, nothing is written.
    s.rowAddressProc = kind == SCREEN_SUPER_VGA || kind == SCREEN_VGA_320 ? &ScreenRowAddress8 : nullptr;
    s.screenWidth = uint16_t(w);
    s.screenHeight = uint16_t(h);
    return PassUp(DecodeCompressedFile(s, path, image));
  }

  // Through a 24-bit ImageBuffer (or row by row for palette images).
  rc = DecodeCompressedFile(s, path, image);
  if (rc <= 0) {
    FreeImageStorage(image);
    return rc;
  }
  if (s.screenDuringDecode) return STATUS_OK;
  if (!s.toImageBuffer || !s.bufferAllocated) {
    FreeImageStorage(image);
    return STATUS_OK;
  }
  ImageBuffer shown{};
  if (display.highColorCapable && DetectHighColor(display)) {
    CopyImageBuffer(shown, image);
  } else {
    ImageBuffer reduced{};
    rc = ReduceToPalette(image, reduced, 256);
    FreeImageStorage(image);
    if (rc != STATUS_OK) {
      FreeImageStorage(reduced);
      return rc;
    }
    CopyImageBuffer(shown, reduced);
  }
  SelectVideoMode(display, display.currentVideoMode);
  SetImagePosition(shown, s.originX, s.originY);
  if (s.topDownRows) shown.rowOrder = 0;
  rc = ShowImageBuffer(display, shown, int16_t(s.outputWidth), int16_t(s.outputHeight));
  FreeImageStorage(shown);
  // What could not be shown is reported, not passed off as shown.
  return rc < 0 ? rc : STATUS_OK;
}

}  // namespace viewer
