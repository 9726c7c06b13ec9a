#pragma once
// Rows of whole component planes (8-bit samples, each component already
// widened to the picture's width) to blue, green, red pixels: the colour
// transforms a frame beyond the four sampling patterns may carry, and the
// widening of a subsampled component's row by replication.
#include <cstdint>

namespace jpeg {

enum PlaneTransform : uint8_t {
  PLANES_GREY = 0,   // one component
  PLANES_YCBCR = 1,
  PLANES_RGB = 2,    // Adobe transform 0 with three components
  PLANES_CMYK = 3,   // four components as Adobe writers store them: 255 is no ink
  PLANES_YCCK = 4,   // the same, its first three coded as Y Cb Cr
};

// n pixels of blue, green, red from the components' rows c[0..3] (as many
// as the transform has), with the vector unit where it has AVX2.
void ConvertPlaneRow(PlaneTransform transform, const uint8_t* const* c, uint8_t* bgr, uint32_t n);

// The plain per-pixel form; ConvertPlaneRow agrees with it byte for byte.
void ConvertPlaneRowScalar(PlaneTransform transform, const uint8_t* const* c, uint8_t* bgr, uint32_t n);

// out[x] = row[x * h / hMax] for x < n: each sample serves the pixels it covers.
void WidenPlaneRow(const uint8_t* row, uint16_t h, uint16_t hMax, uint8_t* out, uint32_t n);

}  // namespace jpeg
