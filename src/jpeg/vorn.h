#pragma once
// The VORN file header and the standard tables its scan is coded with.
#include <array>
#include <cstdint>

#include "jpeg/decoder_state.h"

namespace jpeg {

// The header fields in file order, after the 4 magic bytes.
struct VornHeader {
  uint8_t reserved = 0;
  uint8_t paletteFlag = 0;       // 1: a 768-byte palette follows
  uint8_t flags = 0;             // VORN_* bits
  uint16_t colourMapFirst = 0;
  uint16_t colourMapLength = 0;
  uint8_t colourMapEntrySize = 0;
  uint16_t xOrigin = 0;
  uint16_t yOrigin = 0;
  uint16_t width = 0;
  uint16_t height = 0;           // coded lines
  uint8_t sourceBits = 0;
  uint8_t descriptor = 0;
  uint16_t quality = 0;
  uint8_t palette[768] = {};     // red, green, blue; only when paletteFlag is 1
};

enum VornFlags : uint8_t {
  VORN_DOUBLE_HEIGHT = 0x80,
  VORN_GREY = 0x40,
  VORN_SAMPLE_1X1 = 0x20,
  VORN_SAMPLE_2X2 = 0x10,
};

constexpr uint16_t kVornHeaderBytes = 24;  // magic included; the palette follows
// Every entropy-coded byte of a VORN file is stored plus B3h; the reader adds this.
constexpr uint8_t kVornByteOffset = 0x4D;

// Reads the header fields one by one from `file`, positioned after the magic,
// then the palette when flagged. A file that ends early leaves the missing
// fields 0; the decode then fails later. Returns 0.
StatusCode ReadVornHeader(int16_t file, VornHeader& header);

// What the header decides beyond DecoderParams, for the driver.
struct VornDecodeFlags {
  uint8_t doubleHeight = 0;
  uint8_t paletteImage = 0;
};

// The quality-scaled quantisation tables of components 0..2, owned by the caller.
struct VornQuantTables {
  uint8_t table[3][64] = {};
};

// Takes the header into `params` (frame, sampling, quality, tables: stream
// kind 0) and st (componentCount, topDownRows, the 2x2 flag). Returns 0 or -36.
StatusCode TakeVornHeader(const VornHeader& header, DecoderState& st, DecoderParams& params,
                          VornQuantTables& quant, VornDecodeFlags& flags);

using TablePointers = std::array<const uint8_t*, 4>;

// The standard tables of a colour mode: 0 three components, 1 one, 2 and 3
// none. Returns 0, or -38 for a mode outside 0..3.
StatusCode SelectStandardTables(uint16_t colourMode, const TablePointers*& quant, const TablePointers*& dc,
                                const TablePointers*& ac);

// The standard quantisation tables in natural order and the standard Huffman
// tables (16 code-length counts, then the values).
extern const uint8_t kStdLuminanceQuant[64];
extern const uint8_t kStdChrominanceQuant[64];
extern const uint8_t kStdLuminanceDc[kDcTableBytes];
extern const uint8_t kStdChrominanceDc[kDcTableBytes];
extern const uint8_t kStdLuminanceAc[kAcTableBytes];
extern const uint8_t kStdChrominanceAc[kAcTableBytes];
// Natural index of zigzag position k.
extern const uint8_t kZigzagToNatural[64];

// Writes `base` (natural order) scaled by quality / 50, in zigzag order, each
// entry limited to 2..255. Returns 0, or -36 for quality 0 or above 255.
StatusCode ScaleQuantTable(const uint8_t* base, uint16_t quality, uint8_t* destination);

}  // namespace jpeg
