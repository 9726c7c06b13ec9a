#pragma once
#include <cstdint>

// Results of the system's operations: 1 (or a positive count) is success, 0 a
// failure without a specific cause, negative values are the codes below. A
// code from a called operation is passed up unchanged.
using StatusCode = int16_t;

constexpr StatusCode STATUS_OK = 1;
constexpr StatusCode STATUS_FAILED = 0;
constexpr StatusCode STATUS_NO_MEMORY = -1;        // also: no storage kind, band too narrow, high colour refused
constexpr StatusCode STATUS_REJECTED = -2;         // option rejected; XMS storage without a driver
constexpr StatusCode STATUS_SWAP_NO_BUFFER = -3;
constexpr StatusCode STATUS_SEEK_FAILED = -4;
constexpr StatusCode STATUS_SWAP_WRITE_SHORT = -5;
constexpr StatusCode STATUS_SWAP_NO_HANDLE = -6;
constexpr StatusCode STATUS_SHORT_READ = -7;
constexpr StatusCode STATUS_NO_FILE_NAME = -8;
constexpr StatusCode STATUS_BAD_FORMAT = -9;
constexpr StatusCode STATUS_CANNOT_OPEN = -10;
constexpr StatusCode STATUS_OUT_OF_RANGE = -11;
constexpr StatusCode STATUS_TGA_TYPE = -12;
constexpr StatusCode STATUS_CHIPSET_REFUSED = -13;
constexpr StatusCode STATUS_BIOS_MODE = -14;
constexpr StatusCode STATUS_TIFF_COMPRESSION = -15;
constexpr StatusCode STATUS_NOT_IN_SOURCE = -16;
constexpr StatusCode STATUS_NO_DEEP_MODE = -17;
constexpr StatusCode STATUS_POSITION_X = -24;
constexpr StatusCode STATUS_POSITION_Y = -25;

// JPEG-family decoder codes.
constexpr StatusCode STATUS_DECODER_BUSY = -31;           // set-up while a decode is set up
constexpr StatusCode STATUS_BAD_TABLE_KIND = -32;         // table preparation asked for an unknown kind
constexpr StatusCode STATUS_NO_INPUT = -34;               // the read callback delivered nothing where bytes were needed
constexpr StatusCode STATUS_BAD_QUALITY = -36;            // quality factor 0 or above 255
constexpr StatusCode STATUS_BAD_COLOUR_MODE = -38;
constexpr StatusCode STATUS_BAD_OUTPUT_SPACE = -40;
constexpr StatusCode STATUS_BAD_PIXEL_LAYOUT = -41;       // zero bits per pixel or an unknown layout
constexpr StatusCode STATUS_DECODER_CANNOT_OPEN = -42;
constexpr StatusCode STATUS_ZERO_SIZE = -44;              // width or height 0
constexpr StatusCode STATUS_BAD_TILE_SIZE = -45;          // tile size 0 or not a multiple of the MCU
constexpr StatusCode STATUS_BAND_TOO_SMALL = -46;         // band or budget smaller than one MCU
constexpr StatusCode STATUS_BAND_CROSSES_SEGMENT = -47;   // a band row would cross a 64 KiB boundary
constexpr StatusCode STATUS_BAD_SAMPLING = -48;
constexpr StatusCode STATUS_BAD_QUANT_TABLE = -49;
constexpr StatusCode STATUS_BAD_DC_TABLE = -50;
constexpr StatusCode STATUS_BAD_AC_TABLE = -51;
constexpr StatusCode STATUS_NO_READ_PROC = -53;
constexpr StatusCode STATUS_TOO_MANY_DC_TABLES = -54;
constexpr StatusCode STATUS_TOO_MANY_AC_TABLES = -55;
constexpr StatusCode STATUS_BAD_REGION = -56;
constexpr StatusCode STATUS_DECODER_IDLE = -57;           // end operation while nothing is set up
constexpr StatusCode STATUS_ZERO_BAND_LIMIT = -58;
constexpr StatusCode STATUS_BAD_REQUEST = -59;            // a stream request code the source does not know
constexpr StatusCode STATUS_BAND_ROW_MISSING = -60;       // a band row has no address after allocation
constexpr StatusCode STATUS_DATA_ENDED = -62;             // the compressed data ended
constexpr StatusCode STATUS_UNSUPPORTED_PROCESS = -63;    // arithmetic, 12-bit, lossless or hierarchical JPEG

// True for the results listed above, the only ones an operation may report
// (success counts aside).
constexpr bool IsTableStatus(int code) {
  switch (code) {
    case STATUS_OK:
    case STATUS_FAILED:
    case STATUS_NO_MEMORY:
    case STATUS_REJECTED:
    case STATUS_SWAP_NO_BUFFER:
    case STATUS_SEEK_FAILED:
    case STATUS_SWAP_WRITE_SHORT:
    case STATUS_SWAP_NO_HANDLE:
    case STATUS_SHORT_READ:
    case STATUS_NO_FILE_NAME:
    case STATUS_BAD_FORMAT:
    case STATUS_CANNOT_OPEN:
    case STATUS_OUT_OF_RANGE:
    case STATUS_TGA_TYPE:
    case STATUS_CHIPSET_REFUSED:
    case STATUS_BIOS_MODE:
    case STATUS_TIFF_COMPRESSION:
    case STATUS_NOT_IN_SOURCE:
    case STATUS_NO_DEEP_MODE:
    case STATUS_POSITION_X:
    case STATUS_POSITION_Y:
    case STATUS_DECODER_BUSY:
    case STATUS_BAD_TABLE_KIND:
    case STATUS_NO_INPUT:
    case STATUS_BAD_QUALITY:
    case STATUS_BAD_COLOUR_MODE:
    case STATUS_BAD_OUTPUT_SPACE:
    case STATUS_BAD_PIXEL_LAYOUT:
    case STATUS_DECODER_CANNOT_OPEN:
    case STATUS_ZERO_SIZE:
    case STATUS_BAD_TILE_SIZE:
    case STATUS_BAND_TOO_SMALL:
    case STATUS_BAND_CROSSES_SEGMENT:
    case STATUS_BAD_SAMPLING:
    case STATUS_BAD_QUANT_TABLE:
    case STATUS_BAD_DC_TABLE:
    case STATUS_BAD_AC_TABLE:
    case STATUS_NO_READ_PROC:
    case STATUS_TOO_MANY_DC_TABLES:
    case STATUS_TOO_MANY_AC_TABLES:
    case STATUS_BAD_REGION:
    case STATUS_DECODER_IDLE:
    case STATUS_ZERO_BAND_LIMIT:
    case STATUS_BAD_REQUEST:
    case STATUS_BAND_ROW_MISSING:
    case STATUS_DATA_ENDED:
    case STATUS_UNSUPPORTED_PROCESS:
      return true;
    default:
      return false;
  }
}
