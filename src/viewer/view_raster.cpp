#include "viewer/view_raster.h"

#include "colour/reduce.h"
#include "display/vga/display_state.h"
#include "display/vga/screen_output.h"
#include "display/vga/video_modes.h"
#include "identify/identify.h"
#include "image/image_buffer.h"

namespace {

using RasterReader = StatusCode (*)(ReaderContext&, ReaderVariant, const char*, ImageBuffer&, uint16_t, uint16_t,
                                    int16_t, int16_t);

// How a format's screen view differs: TGA, TIFF and BMP try a high-colour
// mode first; PCX and GIF reduce every deep image.
enum class DeepImages : uint8_t { HighColourFirst, AlwaysReduce };

StatusCode ViewRasterScreen(ViewContext& context, RasterReader read, DeepImages deep, const std::string& path,
                            int16_t displayWidth, int16_t displayHeight, int16_t posX, int16_t posY) {
  DisplayState& display = context.display;
  ReaderContext readers{context.readers, &display, context.targa, context.targaRowOutput,
                        context.tiffJpeg, context.tiffJpegState};

  bool directAllowed = true;
  FormatReport report{};
  IdentifyFile(path, report);
  int16_t kind = 0, modeWidth = 0, modeHeight = 0;
  if (deep == DeepImages::HighColourFirst) {
    if (TryHighColorMode(display, kind, modeWidth, modeHeight) == 0) {
      if (report.bitsPerPixel > 8) directAllowed = false;
      BestResolution(display, kind, modeWidth, modeHeight);
    }
  } else {
    BestResolution(display, kind, modeWidth, modeHeight);
    if (report.bitsPerPixel > 8) directAllowed = false;
  }

  if (directAllowed && modeWidth >= report.width && modeHeight >= report.height && displayWidth == 0 &&
      displayHeight == 0) {
    ImageBuffer image{};
    StatusCode s = read(readers, ReaderVariant::Screen, path.c_str(), image, TARGET_SCREEN, MEM_ANY, posX, posY);
    FreeImageStorage(image);
    return s;
  }

  ImageBuffer loaded{};
  StatusCode result = read(readers, ReaderVariant::Screen, path.c_str(), loaded, TARGET_BUFFER, MEM_ANY, posX, posY);
  if (result != STATUS_OK) {
    FreeImageStorage(loaded);
    return result;
  }
  ImageBuffer shown{};
  CopyImageBuffer(shown, loaded);
  if (loaded.bitsPerPixel > 8 && (!directAllowed || deep == DeepImages::AlwaysReduce)) {
    ImageBuffer reduced{};
    result = ReduceToPalette(loaded, reduced, 256);
    FreeImageStorage(loaded);
    if (result != STATUS_OK) {
      FreeImageStorage(reduced);
      return result;
    }
    CopyImageBuffer(shown, reduced);
  }
  if (posX != 0 || posY != 0) SetImagePosition(shown, posX, posY);

  int16_t showWidth = 0, showHeight = 0;
  if (displayWidth != 0 || displayHeight != 0) {
    showWidth = displayWidth;
    showHeight = displayHeight;
  } else if (modeWidth < shown.width || modeHeight < shown.height) {
    showWidth = modeWidth;
    showHeight = modeHeight;
  }
  // What the display step reports stays unreported, as ever, except rows
  // its storage could not give back: a picture shown without them is wrong.
  const StatusCode shownResult = ShowImageBuffer(display, shown, showWidth, showHeight);
  if (IsStorageFailure(shownResult)) result = shownResult;
  FreeImageStorage(shown);
  return result;
}

}  // namespace

StatusCode ViewTgaScreen(ViewContext& context, const std::string& path, int16_t displayWidth, int16_t displayHeight,
                         int16_t posX, int16_t posY) {
  return ViewRasterScreen(context, ReadTga, DeepImages::HighColourFirst, path, displayWidth, displayHeight, posX, posY);
}

StatusCode ViewTiffScreen(ViewContext& context, const std::string& path, int16_t displayWidth,
                          int16_t displayHeight, int16_t posX, int16_t posY) {
  return ViewRasterScreen(context, ReadTiff, DeepImages::HighColourFirst, path, displayWidth, displayHeight, posX,
                          posY);
}

StatusCode ViewBmpScreen(ViewContext& context, const std::string& path, int16_t displayWidth, int16_t displayHeight,
                         int16_t posX, int16_t posY) {
  return ViewRasterScreen(context, ReadBmp, DeepImages::HighColourFirst, path, displayWidth, displayHeight, posX, posY);
}

StatusCode ViewPcxScreen(ViewContext& context, const std::string& path, int16_t displayWidth, int16_t displayHeight,
                         int16_t posX, int16_t posY) {
  return ViewRasterScreen(context, ReadPcx, DeepImages::AlwaysReduce, path, displayWidth, displayHeight, posX, posY);
}

StatusCode ViewGifScreen(ViewContext& context, const std::string& path, int16_t displayWidth, int16_t displayHeight,
                         int16_t posX, int16_t posY) {
  return ViewRasterScreen(context, ReadGif, DeepImages::AlwaysReduce, path, displayWidth, displayHeight, posX, posY);
}
