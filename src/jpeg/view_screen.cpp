#include "jpeg/view_screen.h"

#include <cstring>

#include "colour/reduce.h"
#include "display/vga/banks.h"
#include "display/vga/screen_output.h"
#include "display/vga/video_modes.h"
#include "identify/identify.h"
#include "image/image_buffer.h"
#include "jpeg/setup.h"
#include "jpeg/walk.h"
#include "platform/files.h"

namespace jpeg {

namespace {

constexpr uint16_t kClassifyBytes = 1000;
constexpr uint16_t kTiffTagCompression = 259;
constexpr uint16_t kTiffCompressionJpeg = 6;
constexpr int kTiffEntriesSearched = 23;

bool Identified(const std::string& path) {
  FormatReport report;
  return IdentifyFile(path, report) == STATUS_OK;
}

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(Le16(p)) | uint32_t(Le16(p + 2)) << 16; }

// A little-endian TIFF whose directory (taken to be at position 8) says
// Compression 6 is JTIF; anything else is plain TIFF.
int16_t ClassifyTiff(const std::string& path) {
  const int16_t file = platform::FileOpenRead(path);
  if (file <= 0) return CLASS_UNKNOWN;
  uint8_t head[10];
  int16_t result = CLASS_TIFF;
  if (platform::FileRead(file, head, sizeof head) == sizeof head) {
    const uint16_t entries = Le16(head + 8);
    for (int i = 0; i < kTiffEntriesSearched && i < entries; ++i) {
      uint8_t e[12];
      if (platform::FileRead(file, e, sizeof e) != sizeof e) break;
      if (Le16(e) != kTiffTagCompression) continue;
      const uint32_t value = Le16(e + 2) == 3 ? Le16(e + 8) : Le32(e + 8);
      if (value == kTiffCompressionJpeg) result = KIND_JTIF;
      break;
    }
  }
  platform::FileClose(file);
  return result;
}

void ResetDecoder(DecoderState& st) {
  // Nothing of a previous decode survives; its tables were released at its end.
  if (st.decoderPhase != PHASE_IDLE) EndDecoder(st);
  ReleaseDecoderTables(st);
  st.componentCount = 3;
  st.topDownRows = 0;
  st.noHorizontalSubsampling = 0;
  st.pattern2x2 = 0;
  st.pattern4x1 = 0;
  st.streamFile = -1;
  st.core.directScreen = 0;
  st.core.screen = ScreenBinding{};
}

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

int16_t ClassifyCompressedFile(CompressedState& s, const std::string& path) {
  const int16_t file = platform::FileOpenRead(path);
  if (file <= 0) return CLASS_UNKNOWN;
  uint8_t b[kClassifyBytes] = {};
  const uint32_t n = platform::FileRead(file, b, sizeof b);
  platform::FileClose(file);

  s.headerByte6 = b[6];
  s.headerWidth = Le16(b + 12);
  s.headerHeight = Le16(b + 14);
  s.headerByte16 = b[16];

  if (n >= 4 && std::memcmp(b, "VORN", 4) == 0) {
    s.vornFlags = b[6];
    s.colourMapByte = b[5];
    return KIND_VORN;
  }
  if (n >= 3 && b[0] == 0x0A && (b[1] == 5 || b[1] == 3) && b[2] == 1)
    return Identified(path) ? CLASS_PCX : CLASS_UNKNOWN;
  if (n >= 3 && std::memcmp(b, "GIF", 3) == 0) return Identified(path) ? CLASS_GIF : CLASS_UNKNOWN;
  if (n >= 3 && std::memcmp(b, "II*", 3) == 0) {
    const int16_t kind = ClassifyTiff(path);
    if (kind == KIND_JTIF) return kind;
    return Identified(path) ? CLASS_TIFF : CLASS_UNKNOWN;
  }
  if (n >= 4 && b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == '*') return CLASS_TIFF;
  if (n >= 2 && b[0] == 'B' && b[1] == 'M') return CLASS_BMP;
  for (uint32_t i = 0; i + 2 < n && i < 999; ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF) return Identified(path) ? int16_t(KIND_JFIF) : CLASS_UNKNOWN;
  if (s.headerWidth != 0 && s.headerHeight != 0 && s.headerByte16 >= 8 && s.headerByte16 <= 32)
    return CLASS_HEADERLESS_TGA;
  return CLASS_UNKNOWN;
}

StatusCode ResetDecodeState(CompressedState& s, const std::string& path) {
  static_cast<CompressedSettings&>(s) = CompressedSettings{};
  ResetDecoder(s.decoder);
  const int16_t kind = ClassifyCompressedFile(s, path);
  switch (kind) {
    case KIND_VORN: s.vornFile = 1; break;
    case KIND_JFIF: s.vornFile = 0; break;
    case KIND_JTIF: s.vornFile = 0, s.jtifFile = 1; break;
    default: return STATUS_BAD_FORMAT;
  }
  s.compressedKind = kind;
  return STATUS_OK;
}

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

  // Straight into a 15/16-bit screen.
  const VideoMode mode = display.currentVideoMode;
  if (SetHighColorMode(display, mode) == mode) {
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

StatusCode DecodeCompressedToImage(CompressedState& s, const std::string& path, ImageBuffer& image) {
  StatusCode rc = ResetDecodeState(s, path);
  if (rc <= 0) return rc;
  s.toImageBuffer = 1;
  rc = DecodeCompressedFile(s, path, image);
  if (rc <= 0) {
    FreeImageStorage(image);
    return rc;
  }
  image.rowOrder = s.topDownRows ? 0 : 2;
  return STATUS_OK;
}

}  // namespace jpeg
