/*
 * Puts a raster file on the TARGA board through one shared route, ViewRasterTarga, to which each
 * entry point passes its format's reader and variant. The file is identified first for its size,
 * which decides whether the reader writes straight to the board or loads the picture into memory
 * to be written afterwards. Both routes take the board and its display size from the ViewContext
 * and release the image storage before returning.
 */
#include "viewer/view_raster_targa.h"

#include "display/targa/targa_output.h"
#include "display/targa/targa_setup.h"
#include "identify/identify.h"
#include "image/image_buffer.h"
#include "readers/frame.h"

namespace {

using RasterReader = StatusCode (*)(ReaderContext&, ReaderVariant, const char*, ImageBuffer&, uint16_t, uint16_t,
                                    int16_t, int16_t);

StatusCode ViewRasterTarga(ViewContext& context, RasterReader read, ReaderVariant variant, const std::string& path,
                           int16_t displayWidth, int16_t displayHeight, int16_t posX, int16_t posY) {
  ReaderContext readers{context.readers, &context.display, context.targa, TargaRowOutput,
                        context.tiffJpeg, context.tiffJpegState};
  FormatReport report{};
  IdentifyFile(path, report);
  int16_t targaWidth = context.targaDisplayWidth, targaHeight = context.targaDisplayHeight;

  // The direct route passes no display size on, so it is taken only when none was asked for and
  // the picture fits the board's display size both ways. On a 512 x 400 display a 512 x 300
  // picture goes direct, while a 640 x 300 one is loaded first.
  if (variant == ReaderVariant::Targa && targaWidth >= report.width && targaHeight >= report.height &&
      displayWidth == 0 && displayHeight == 0) {
    ImageBuffer image{};
    StatusCode s = read(readers, variant, path.c_str(), image, TARGET_TARGA, MEM_ANY, posX, posY);
    FreeImageStorage(image);
    return s;
  }

  ImageBuffer image{};
  StatusCode result = read(readers, variant, path.c_str(), image, TARGET_BUFFER, MEM_ANY, posX, posY);
  if (result != STATUS_OK) {
    FreeImageStorage(image);
    return result;
  }
  // One nonzero coordinate sets both, so (5, 0) is applied whole, while (0, 0) keeps the position
  // the image already has.
  if (posX != 0 || posY != 0) SetImagePosition(image, posX, posY);
  int16_t showWidth = 0, showHeight = 0;
  // A requested size wins even with one side zero: 320 and 0 are handed on as they are. Otherwise
  // a picture too large on either side gets the board's full display size, and one that fits
  // leaves both at zero.
  if (displayWidth != 0 || displayHeight != 0) {
    showWidth = displayWidth;
    showHeight = displayHeight;
  } else if (image.width > targaWidth || image.height > targaHeight) {
    showWidth = targaWidth;
    showHeight = targaHeight;
  }
  StatusCode shown = STATUS_OK;
  if (context.targa) shown = ShowImageBufferTarga(*context.targa, image, showWidth, showHeight);
  FreeImageStorage(image);
  // The board's own refusals stay unreported; rows the storage lost do not.
  return IsStorageFailure(shown) ? shown : STATUS_OK;
}

}  // namespace

StatusCode ViewTgaTarga(ViewContext& context, const std::string& path, int16_t displayWidth, int16_t displayHeight,
                        int16_t posX, int16_t posY) {
  return ViewRasterTarga(context, ReadTga, ReaderVariant::Targa, path, displayWidth, displayHeight, posX, posY);
}

StatusCode ViewTiffTarga(ViewContext& context, const std::string& path, int16_t displayWidth, int16_t displayHeight,
                         int16_t posX, int16_t posY) {
  return ViewRasterTarga(context, ReadTiff, ReaderVariant::Targa, path, displayWidth, displayHeight, posX, posY);
}

// The BMP reader has no board variant: the image is loaded with the screen
// variant and written from memory.
StatusCode ViewBmpTarga(ViewContext& context, const std::string& path, int16_t displayWidth, int16_t displayHeight,
                        int16_t posX, int16_t posY) {
  return ViewRasterTarga(context, ReadBmp, ReaderVariant::Screen, path, displayWidth, displayHeight, posX, posY);
}

StatusCode ViewPcxTarga(ViewContext& context, const std::string& path, int16_t displayWidth, int16_t displayHeight,
                        int16_t posX, int16_t posY) {
  return ViewRasterTarga(context, ReadPcx, ReaderVariant::Targa, path, displayWidth, displayHeight, posX, posY);
}

StatusCode ViewGifTarga(ViewContext& context, const std::string& path, int16_t displayWidth, int16_t displayHeight,
                        int16_t posX, int16_t posY) {
  return ViewRasterTarga(context, ReadGif, ReaderVariant::Targa, path, displayWidth, displayHeight, posX, posY);
}
