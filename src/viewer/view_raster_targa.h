#pragma once
// TGA, TIFF, PCX, GIF and BMP files on the TARGA board.
#include <cstdint>
#include <string>

#include "platform/status.h"
#include "viewer/view_context.h"

// The board's view entry points: every image is loaded, then written to the
// board at its own size (the board's display size is never set).
StatusCode ViewTgaTarga(ViewContext& context, const std::string& path, int16_t displayWidth, int16_t displayHeight,
                        int16_t posX, int16_t posY);
StatusCode ViewTiffTarga(ViewContext& context, const std::string& path, int16_t displayWidth, int16_t displayHeight,
                         int16_t posX, int16_t posY);
StatusCode ViewBmpTarga(ViewContext& context, const std::string& path, int16_t displayWidth, int16_t displayHeight,
                        int16_t posX, int16_t posY);
StatusCode ViewPcxTarga(ViewContext& context, const std::string& path, int16_t displayWidth, int16_t displayHeight,
                        int16_t posX, int16_t posY);
StatusCode ViewGifTarga(ViewContext& context, const std::string& path, int16_t displayWidth, int16_t displayHeight,
                        int16_t posX, int16_t posY);
