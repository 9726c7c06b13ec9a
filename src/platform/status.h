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

// JPEG-family decoder codes (-31 to -62) follow here.
