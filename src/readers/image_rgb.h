#pragma once
#include <cstdint>
#include <vector>

struct ImageBuffer;

// The picture a read image holds, as 8-bit RGB with its top row first:
// palette and gray ramp applied, rows in the order `rowOrder` names, 16-bit
// pixels widened from 5 bits by bit replication. False when a row cannot be
// read or the depth has no colour meaning.
bool ImageToRgb(ImageBuffer& image, std::vector<uint8_t>& rgb);

// The narrowest rows that give the same colours: palette indices for 1- to
// 8-bit images, grey values when that palette is the even grey ramp of its
// depth (or, with `greySource`, for 24-bit rows whose three samples are
// equal), else RGB.
enum class RowForm : uint8_t { Rgb, Grey, Indexed };
RowForm ImageRowForm(const ImageBuffer& image, bool greySource);

// Row `y` counted from the top, in `form`: three bytes a pixel for RGB, one
// for grey and indexed (the index or grey value at the image's depth; grey
// from 24 bits takes the green sample). `line` holds bytesPerRow + 4 bytes.
// False when the row cannot be read, or when a grey row from 24 bits is not
// grey.
bool ImageRowOut(ImageBuffer& image, int32_t y, RowForm form, uint8_t* line, uint8_t* out);
// The same for a stored row already in `line` (bytesPerRow bytes).
bool StoredRowOut(const ImageBuffer& image, const uint8_t* line, RowForm form, uint8_t* out);
