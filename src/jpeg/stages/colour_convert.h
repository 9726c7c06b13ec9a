#pragma once
// Y Cb Cr (8.8 samples from the inverse DCT) to output pixels: chroma
// replication, the colour tables, the clamp, and row depth conversion.
#include <array>
#include <cstdint>

#include "jpeg/stages/entropy_core.h"
#include "jpeg/stages/vector_level.h"

namespace jpeg {

// Six blocks of one MCU in decoding order: luma blocks, then Cb, then Cr.
struct McuWorkspace {
  CoefficientBlock block[6];
};

// The members of the MCU conversion, one per MCU geometry.
enum ConvertMember : uint8_t {
  CONVERT_GREY = 0,
  CONVERT_1X1 = 1,
  CONVERT_2X1 = 2,
  CONVERT_2X2 = 3,
  CONVERT_4X1 = 4,          // chroma laid out like a 2x2 MCU turned on its side
  CONVERT_4X1_STANDARD = 5, // each chroma sample serves 4 x 1 pixels
};

struct ChromaTerms {
  int16_t first, second;
};
// Indexed by the top 10 bits of a chroma sample: Cb gives (blue term, green
// part), Cr gives (green part, red term), in units of 1/128 with the rounding
// half in the blue, green and red terms.
extern const std::array<ChromaTerms, 1024> ChromaTableCb;
extern const std::array<ChromaTerms, 1024> ChromaTableCr;

// The terms of 16 Cb and 16 Cr samples as the conversion at `level` computes
// them; every level agrees with the tables.
void ChromaTermsAt(VectorLevel level, const int16_t* cb, const int16_t* cr, ChromaTerms* cbTerms,
                   ChromaTerms* crTerms);

inline uint16_t ChromaIndex(int16_t sample) { return uint16_t(uint16_t(sample) >> 6); }

// 0 below 0, 255 above 32767, else v >> 7: the side of the true sum decides,
// however far it lies outside 16 bits.
inline uint8_t ClampSample(int32_t v) { return v < 0 ? 0 : v > 32767 ? 255 : uint8_t(v >> 7); }

// Y' = sample x 128, that is (Y >> 1) + 0x4000. (An exclusive or with 0x4000
// gives this only for samples of 128 and above; below, it sets bit 15.)
inline int32_t LumaTerm(int16_t y) { return (y >> 1) + 0x4000; }

inline uint8_t GreyValue(int16_t y) { return uint8_t((y >> 8) + 128); }

struct ConvertShape {
  ConvertMember member = CONVERT_2X1;
  uint8_t lumaAcross = 2, lumaDown = 1;  // luma blocks (grey: blocks per MCU laid out so)
  uint16_t bytesPerPixel = 3;
};

// Converts a whole MCU: `rows[i]` is where line i's first pixel goes.
void ConvertMcu(const McuWorkspace& ws, const ConvertShape& shape, uint8_t* const* rows);
// The same with the vector instructions of `level` at most.
void ConvertMcuAt(VectorLevel level, const McuWorkspace& ws, const ConvertShape& shape, uint8_t* const* rows);
// The plain per-pixel form; ConvertMcu may use vector instructions and agrees
// with it byte for byte.
void ConvertMcuScalar(const McuWorkspace& ws, const ConvertShape& shape, uint8_t* const* rows);


// Byte by byte (a + b) >> 1; for 2-byte pixels each 5-bit channel.
void AverageRows(uint8_t* destination, const uint8_t* a, const uint8_t* b, uint32_t length, uint16_t bytesPerPixel);

}  // namespace jpeg
