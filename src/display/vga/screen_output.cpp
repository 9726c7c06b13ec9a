#include "display/vga/screen_output.h"

#include <algorithm>
#include <cstring>

#include "display/vga/banks.h"
#include "display/vga/display_state.h"
#include "display/vga/video_modes.h"
#include "image/image_buffer.h"
#include "image/row_depth.h"
#include "platform/memory.h"
#include "platform/ports.h"

namespace {

uint16_t PaletteWord(const uint8_t* palette, unsigned index) {
  const uint8_t* e = palette + 3 * index;
  return uint16_t((e[0] / 8) * 1024 + (e[1] / 8) * 32 + e[2] / 8);
}

// The mode choice for the mode now on the screen, after the display was
// switched for class `selected`: the image's own size would pick another
// mode (a smaller one for a small image) without switching to it.
void DescribeScreen(DisplayState& display, VideoMode selected, DisplayWindow& window) {
  int16_t w, h, cw, ch;
  NominalSize(selected, w, h);
  NominalSize(display.currentVideoMode, cw, ch);
  w = std::min(w, cw);
  h = std::min(h, ch);
  int16_t kind = 0;
  ChooseModeForImage(display, kind, w, h);
  window.kind = kind;
  window.width = w;
  window.height = h;
}

}  // namespace

StatusCode ScreenLineOutput(DisplayState& display, const ImageBuffer& image, const uint8_t* row, int16_t width,
                            int16_t height, int16_t displayRow, const DisplayWindow& window) {
  if (window.kind != WINDOW_BANKED && window.kind != WINDOW_LINEAR) return STATUS_OK;
  if (width <= 0 || window.width <= 0) return STATUS_OK;
  const int32_t y = int32_t(window.height) - image.posY - height + displayRow;
  const bool deepScreen = display.screenBitsPerPixel == 16;
  const int32_t pixelBytes = deepScreen ? 2 : 1;
  // Pixels that fit the conversion buffer and the screen line.
  const int32_t maxPixels = std::min<int32_t>(kConversionBufferBytes / pixelBytes, window.width);

  alignas(2) uint8_t converted[kConversionBufferBytes];
  const uint8_t* source = converted;
  int32_t pixels = 0;
  const int16_t bpp = image.bitsPerPixel;
  if (!deepScreen) {
    switch (bpp) {
      case 1:
        pixels = std::min<int32_t>((width + 7) / 8 * 8, maxPixels);
        for (int32_t i = 0; i < pixels; ++i) converted[i] = (row[i / 8] >> (7 - i % 8)) & 1;
        break;
      case 2:
        pixels = std::min<int32_t>((width + 3) / 4 * 4, maxPixels);
        for (int32_t i = 0; i < pixels; ++i) converted[i] = PackedIndex(row, uint32_t(i), 2);
        break;
      case 4:
        pixels = std::min<int32_t>((width + 1) / 2 * 2, maxPixels);
        for (int32_t i = 0; i < pixels; ++i) converted[i] = (i & 1) ? row[i / 2] & 0x0F : row[i / 2] >> 4;
        break;
      case 8:
        source = row;
        pixels = width;
        break;
      case 24:
      case 32: return STATUS_FAILED;
      default: return STATUS_OK;
    }
  } else {
    uint16_t* words = reinterpret_cast<uint16_t*>(converted);
    switch (bpp) {
      case 1:
        pixels = std::min<int32_t>((width + 7) / 8 * 8, maxPixels);
        for (int32_t i = 0; i < pixels; ++i) words[i] = PaletteWord(image.palette, (row[i / 8] >> (7 - i % 8)) & 1);
        break;
      case 2:
        pixels = std::min<int32_t>((width + 3) / 4 * 4, maxPixels);
        for (int32_t i = 0; i < pixels; ++i) words[i] = PaletteWord(image.palette, PackedIndex(row, uint32_t(i), 2));
        break;
      case 4:
        pixels = std::min<int32_t>((width + 1) / 2 * 2, maxPixels);
        for (int32_t i = 0; i < pixels; ++i)
          words[i] = PaletteWord(image.palette, (i & 1) ? row[i / 2] & 0x0F : row[i / 2] >> 4);
        break;
      case 8:
        pixels = std::min<int32_t>(width, maxPixels);
        for (int32_t i = 0; i < pixels; ++i) words[i] = PaletteWord(image.palette, row[i]);
        break;
      case 16:
        source = row;
        pixels = width;
        break;
      case 24:
      case 32:
        pixels = std::min<int32_t>(width, maxPixels);
        PackRgb15(words, row, pixels, int16_t(bpp / 8), image.blueFirst != 0);
        break;
      default: return STATUS_OK;
    }
  }

  const int32_t lineBytes = int32_t(window.width) * pixelBytes;
  int32_t x = int32_t(image.posX) * pixelBytes;
  int32_t count = pixels * pixelBytes;
  // Left of the screen: the row starts inside the image.
  if (x < 0) {
    if (-x >= count) return STATUS_OK;
    source += -x;
    count += x;
    x = 0;
  }
  if (x >= lineBytes) return STATUS_OK;
  if (window.kind == WINDOW_BANKED)
    WriteBankedRow(display, source, y, x, count, lineBytes, window.height);
  else
    WriteLinearRow(display, source, y, x, count, lineBytes, window.height);
  return STATUS_OK;
}

void LoadPalette(const uint8_t* palette) {
  platform::OutPort(0x3C8, 0);
  for (int i = 0; i < 768; ++i) platform::OutPort(0x3C9, uint8_t(palette[i] >> 2));
}

void BuildStepTable(uint16_t n, uint8_t* table) {
  std::memset(table, 0, 256);
  if (n == 0) return;
  const uint16_t a = uint16_t(65280u / n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t p = uint32_t(a) * i;
    uint32_t k = p / 256 + ((p & 0x80) ? 1 : 0);
    table[std::min<uint32_t>(k, 255)] = 1;
  }
}

namespace {

// Produced size, whole step and fraction for scaling `source` to `target`.
struct AxisStep {
  int32_t produced = 0;
  int16_t whole = 0;
  uint16_t fraction = 0;
};

AxisStep StepFor(int32_t source, int32_t target) {
  AxisStep s;
  s.produced = target * 256 / source * source / 256;
  s.whole = int16_t(s.produced / source);
  int32_t scaled = (s.produced % source) * 256;
  s.fraction = uint16_t(scaled / source + (scaled % source > source / 2 ? 1 : 0));
  return s;
}

// A block from the platform heap, released on every path out.
struct HeapBlock {
  uint8_t* p = nullptr;
  explicit HeapBlock(uint32_t bytes) : p(static_cast<uint8_t*>(platform::FarAlloc(bytes))) {}
  ~HeapBlock() { platform::FarFree(p); }
};

}  // namespace

StatusCode PrepareScaleTables(ScaleTables& tables, int16_t sourceWidth, int16_t sourceHeight, int16_t targetWidth,
                              int16_t targetHeight) {
  if (sourceWidth <= 0 || sourceHeight <= 0) return STATUS_OK;
  AxisStep columns = StepFor(sourceWidth, targetWidth), rows = StepFor(sourceHeight, targetHeight);
  tables.columnStep = columns.whole;
  tables.rowStep = rows.whole;
  BuildStepTable(columns.fraction, tables.columnTable);
  BuildStepTable(rows.fraction, tables.rowTable);
  return STATUS_OK;
}

bool PrepareScreenWindow(DisplayState& display, const ImageBuffer& image, DisplayWindow& window) {
  const VideoMode selected = display.currentVideoMode;
  int16_t kind = 0, w = image.width, h = image.height;
  bool canShow = true;
  if (TryHighColorMode(display, kind, w, h) == 0) {
    // A depth left from an earlier high-colour image would garble the rows.
    display.screenBitsPerPixel = 8;
    SelectVideoMode(display, display.currentVideoMode);
    LoadPalette(image.palette);
    if (image.bitsPerPixel > 8) canShow = false;
  }
  DescribeScreen(display, selected, window);
  return canShow;
}

StatusCode ShowImageBuffer(DisplayState& display, ImageBuffer& image, int16_t displayWidth, int16_t displayHeight) {
  const int16_t width = image.width, height = image.height;
  int16_t dw = displayWidth > 0 ? displayWidth : width;
  int16_t dh = displayHeight > 0 ? displayHeight : height;

  const VideoMode selected = display.currentVideoMode;
  int16_t kind = 0, W = 0, H = 0;
  if (TryHighColorMode(display, kind, W, H) == 0) {
    display.screenBitsPerPixel = 8;
    SelectVideoMode(display, display.currentVideoMode);
    int16_t bw = 0, bh = 0;
    BestResolution(display, kind, bw, bh);
  }
  if (display.screenBitsPerPixel <= 8 && image.bitsPerPixel > 8) return STATUS_NO_DEEP_MODE;
  DisplayWindow window;
  DescribeScreen(display, selected, window);
  W = window.width;
  H = window.height;
  if (display.screenBitsPerPixel <= 8) LoadPalette(image.palette);
  if (width <= 0 || height <= 0) return STATUS_OK;
  dw = std::min(dw, W);
  dh = std::min(dh, H);

  HeapBlock source(std::max<uint32_t>(image.bytesPerRow, 4));
  if (!source.p) return STATUS_NO_MEMORY;
  const bool topFirst = (image.rowOrder & 2) != 0;
  auto storedRow = [&](int32_t i) { return int16_t(topFirst ? i : height - 1 - i); };

  if (dw == width && dh == height) {
    // Rows outside the screen are dropped by the row writers.
    for (int32_t i = 0; i < height; ++i) {
      const StatusCode got = RowMoved(GetImageRow(image, source.p, storedRow(i), image.bytesPerRow), image.bytesPerRow, false);
      if (got != STATUS_OK) return got;
      ScreenLineOutput(display, image, source.p, width, height, int16_t(i), window);
    }
    return STATUS_OK;
  }

  const AxisStep columns = StepFor(width, dw), rows = StepFor(height, dh);
  HeapBlock output(uint32_t(dw) * 4 + 16);
  if (!output.p) return STATUS_NO_MEMORY;
  std::memset(output.p, 0, uint32_t(dw) * 4 + 16);
  uint8_t columnTable[256], rowTable[256];
  BuildStepTable(columns.fraction, columnTable);
  BuildStepTable(rows.fraction, rowTable);

  const int16_t bpp = image.bitsPerPixel;
  const int32_t F = columns.produced, G = rows.produced;
  // The last source row that is used: the rows below G repeat it.
  int32_t lastUsed = -1;
  for (int32_t i = height - 1; i >= 0 && lastUsed < 0; --i)
    if (rows.whole + rowTable[i % 256] > 0) lastUsed = i;
  int32_t j = 0;
  bool built = false;
  for (int32_t i = 0; i <= lastUsed; ++i) {
    const int32_t repeats = rows.whole + rowTable[i % 256];
    if (repeats == 0 || (j >= G && i != lastUsed)) continue;
    const StatusCode got = RowMoved(GetImageRow(image, source.p, storedRow(i), image.bytesPerRow), image.bytesPerRow, false);
    if (got != STATUS_OK) return got;
    int32_t out = 0;
    for (int32_t l = 0; l < width && out < F; ++l) {
      const int32_t copies = columns.whole + columnTable[l % 256];
      for (int32_t c = 0; c < copies && out < F; ++c, ++out) {
        switch (bpp) {
          case 1: CopyPackedPixel(output.p, uint32_t(out), source.p, uint32_t(l), 1); break;
          case 2: CopyPackedPixel(output.p, uint32_t(out) * 2, source.p, uint32_t(l) * 2, 2); break;
          case 4: CopyPackedPixel(output.p, uint32_t(out) * 4, source.p, uint32_t(l) * 4, 4); break;
          case 8: output.p[out] = source.p[l]; break;
          case 16: std::memcpy(output.p + 2 * out, source.p + 2 * l, 2); break;
          case 24: std::memcpy(output.p + 3 * out, source.p + 3 * l, 3); break;
          case 32: std::memcpy(output.p + 4 * out, source.p + 4 * l, 3); break;
          default: break;
        }
      }
    }
    built = true;
    for (int32_t r = 0; r < repeats && j < G; ++r, ++j)
      ScreenLineOutput(display, image, output.p, int16_t(F), dh, int16_t(j), window);
  }
  // Rows the fraction left short at the bottom repeat the last one.
  if (built)
    for (; j < dh; ++j) ScreenLineOutput(display, image, output.p, int16_t(F), dh, int16_t(j), window);
  return STATUS_OK;
}
