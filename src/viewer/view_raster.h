#pragma once
// TGA, TIFF, PCX, GIF and BMP files on the VGA / Super VGA screen.
#include <cstdint>
#include <string>

#include "platform/status.h"
#include "viewer/view_context.h"

// The screen view entry points of the raster formats. A display width or
// height of 0 means the image's own size; a position of 0 keeps the one the
// reader gave the image.
StatusCode ViewTgaScreen(ViewContext& context, const std::string& path, int16_t displayWidth,
                         int16_t displayHeight, int16_t posX, int16_t posY);
StatusCode ViewTiffScreen(ViewContext& context, const std::string& path, int16_t displayWidth,
                          int16_t displayHeight, int16_t posX, int16_t posY);
StatusCode ViewBmpScreen(ViewContext& context, const std::string& path, int16_t displayWidth,
                         int16_t displayHeight, int16_t posX, int16_t posY);
StatusCode ViewPcxScreen(ViewContext& context, const std::string& path, int16_t displayWidth,
                         int16_t displayHeight, int16_t posX, int16_t posY);
StatusCode ViewGifScreen(ViewContext& context, const std::string& path, int16_t displayWidth,
                         int16_t displayHeight, int16_t posX, int16_t posY);
