#include "jpeg/vorn.h"

#include <cstring>

#include "platform/files.h"

namespace jpeg {

// The example tables of the JPEG standard (ISO/IEC 10918-1, Annex K).
// K.1 and K.2, natural order.
const uint8_t kStdLuminanceQuant[64] = {
    16, 11, 10, 16, 24, 40, 51, 61,
    12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56,
    14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77,
    24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101,
    72, 92, 95, 98, 112, 100, 103, 99,
};
const uint8_t kStdChrominanceQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99,
    18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99,
    47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
};
// K.3 to K.6: the 16 code-length counts, then the values.
const uint8_t kStdLuminanceDc[kDcTableBytes] = {
    0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
};
const uint8_t kStdChrominanceDc[kDcTableBytes] = {
    0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
};
const uint8_t kStdLuminanceAc[kAcTableBytes] = {
    0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7D,
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5,
    0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA,
};
const uint8_t kStdChrominanceAc[kAcTableBytes] = {
    0x00, 0x02, 0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x77,
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0,
    0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26,
    0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5,
    0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
    0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA,
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA,
};
const uint8_t kZigzagToNatural[64] = {
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

namespace {

const TablePointers kColourQuant = {kStdLuminanceQuant, kStdChrominanceQuant, kStdChrominanceQuant, nullptr};
const TablePointers kColourDc = {kStdLuminanceDc, kStdChrominanceDc, kStdChrominanceDc, nullptr};
const TablePointers kColourAc = {kStdLuminanceAc, kStdChrominanceAc, kStdChrominanceAc, nullptr};
const TablePointers kGreyQuant = {kStdLuminanceQuant, nullptr, nullptr, nullptr};
const TablePointers kGreyDc = {kStdLuminanceDc, nullptr, nullptr, nullptr};
const TablePointers kGreyAc = {kStdLuminanceAc, nullptr, nullptr, nullptr};
const TablePointers kNoTables = {nullptr, nullptr, nullptr, nullptr};

// Fields shorter than their width at the end of the file stay 0.
uint8_t ReadByte(int16_t file) {
  uint8_t b = 0;
  platform::FileRead(file, &b, 1);
  return b;
}

uint16_t ReadWord(int16_t file) {
  uint8_t b[2] = {};
  platform::FileRead(file, b, 2);
  return uint16_t(b[0] | b[1] << 8);
}

}  // namespace

StatusCode SelectStandardTables(uint16_t colourMode, const TablePointers*& quant, const TablePointers*& dc,
                                const TablePointers*& ac) {
  switch (colourMode) {
    case 0: quant = &kColourQuant, dc = &kColourDc, ac = &kColourAc; return 0;
    case 1: quant = &kGreyQuant, dc = &kGreyDc, ac = &kGreyAc; return 0;
    case 2:
    case 3: quant = dc = ac = &kNoTables; return 0;
    default: return STATUS_BAD_COLOUR_MODE;
  }
}

StatusCode ScaleQuantTable(const uint8_t* base, uint16_t quality, uint8_t* destination) {
  if (quality == 0 || quality > 255) return STATUS_BAD_QUALITY;
  for (int k = 0; k < 64; ++k) {
    uint32_t v = uint32_t(quality) * base[kZigzagToNatural[k]] / 50;
    if (v > 255) v = 255;
    if (v < 2) v = 2;
    destination[k] = uint8_t(v);
  }
  return 0;
}

StatusCode ReadVornHeader(int16_t file, VornHeader& h) {
  h = VornHeader{};
  h.reserved = ReadByte(file);
  h.paletteFlag = ReadByte(file);
  h.flags = ReadByte(file);
  h.colourMapFirst = ReadWord(file);
  h.colourMapLength = ReadWord(file);
  h.colourMapEntrySize = ReadByte(file);
  h.xOrigin = ReadWord(file);
  h.yOrigin = ReadWord(file);
  h.width = ReadWord(file);
  h.height = ReadWord(file);
  h.sourceBits = ReadByte(file);
  h.descriptor = ReadByte(file);
  h.quality = ReadWord(file);
  if (h.paletteFlag == 1) platform::FileRead(file, h.palette, sizeof h.palette);
  return 0;
}

StatusCode TakeVornHeader(const VornHeader& h, DecoderState& st, DecoderParams& p, VornQuantTables& quant,
                          VornDecodeFlags& flags) {
  flags.paletteImage = h.paletteFlag == 1;
  flags.doubleHeight = (h.flags & VORN_DOUBLE_HEIGHT) != 0;
  // Set from this file's flags alone, whatever a previous file left.
  st.componentCount = (h.flags & VORN_GREY) ? 1 : 3;
  st.pattern2x2 = 0;
  if (h.flags & VORN_SAMPLE_1X1) p.hSampling[0] = 1;
  if (h.flags & VORN_SAMPLE_2X2) {  // after the 1x1 bit: both together give 2 x 2
    p.hSampling[0] = 2;
    p.vSampling[0] = 2;
    st.pattern2x2 = 1;
  }
  st.topDownRows = (h.descriptor & 0x30) >= 0x20;
  p.quality = h.quality;
  p.colourMode = 0;
  p.streamKind = STREAM_VORN;
  p.width = h.width;
  p.height = h.height;

  const TablePointers *q = nullptr, *dc = nullptr, *ac = nullptr;
  StatusCode rc = SelectStandardTables(0, q, dc, ac);
  if (rc != 0) return rc;
  for (int c = 0; c < 3; ++c) {
    if ((rc = ScaleQuantTable((*q)[c], h.quality, quant.table[c])) != 0) return rc;
    p.quantTables[c] = quant.table[c];
    p.dcTables[c] = (*dc)[c];
    p.acTables[c] = (*ac)[c];
  }
  p.quantTables[3] = p.dcTables[3] = p.acTables[3] = nullptr;
  return 0;
}

}  // namespace jpeg
