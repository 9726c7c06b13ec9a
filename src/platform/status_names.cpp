#include "platform/status_names.h"

#include "platform/status.h"

#include <cerrno>
#include <cctype>
#include <cstring>

const char* StatusReason(int code) {
  switch (code) {
    case STATUS_OK: return "done";
    case STATUS_FAILED: return "failed without a specific cause";
    case STATUS_NO_MEMORY: return "not enough memory";
    case STATUS_REJECTED: return "rejected: a bad option, or XMS storage without an XMS driver";
    case STATUS_SWAP_NO_BUFFER: return "the swap file has no window buffer";
    case STATUS_SEEK_FAILED: return "damaged: a seek did not land where the data should be";
    case STATUS_SWAP_WRITE_SHORT: return "the swap file could not be written (disk full?)";
    case STATUS_SWAP_NO_HANDLE: return "the swap file has no handle";
    case STATUS_SHORT_READ: return "damaged: the data ends early";
    case STATUS_NO_FILE_NAME: return "no file name";
    case STATUS_BAD_FORMAT: return "not one of the eight formats, or its header or data cannot be used";
    case STATUS_CANNOT_OPEN: return "the file cannot be opened";
    case STATUS_OUT_OF_RANGE: return "a row or column out of range";
    case STATUS_TGA_TYPE: return "TGA image type not supported";
    case STATUS_CHIPSET_REFUSED: return "the video chipset refuses the mode";
    case STATUS_BIOS_MODE: return "the video BIOS did not take the mode";
    case STATUS_TIFF_COMPRESSION: return "TIFF compression not supported";
    case STATUS_NOT_IN_SOURCE: return "the pixels cannot be left in the source file";
    case STATUS_NO_DEEP_MODE: return "a deep-colour picture and no 16-bit video mode for it";
    case STATUS_POSITION_X: return "position X out of range";
    case STATUS_POSITION_Y: return "position Y out of range";
    case STATUS_DECODER_BUSY: return "the decoder is already in use";
    case STATUS_BAD_TABLE_KIND: return "an unknown kind of decoding table";
    case STATUS_NO_INPUT: return "damaged: the data ends where the decoder needs more";
    case STATUS_BAD_QUALITY: return "quality factor 0 or above 255";
    case STATUS_BAD_COLOUR_MODE: return "colour layout not supported";
    case STATUS_BAD_OUTPUT_SPACE: return "output colour space not supported";
    case STATUS_BAD_PIXEL_LAYOUT: return "pixel layout not supported";
    case STATUS_DECODER_CANNOT_OPEN: return "the decoder cannot open the file";
    case STATUS_ZERO_SIZE: return "width or height is 0";
    case STATUS_BAD_TILE_SIZE: return "a tile size of 0 or not a multiple of the MCU";
    case STATUS_BAND_TOO_SMALL: return "not enough memory for one MCU";
    case STATUS_BAND_CROSSES_SEGMENT: return "a band row would cross a 64 KiB boundary";
    case STATUS_BAD_SAMPLING: return "JPEG sampling factors not supported";
    case STATUS_BAD_QUANT_TABLE: return "damaged: a quantisation table is missing or invalid";
    case STATUS_BAD_DC_TABLE: return "damaged: a DC Huffman table is missing or invalid";
    case STATUS_BAD_AC_TABLE: return "damaged: an AC Huffman table is missing or invalid";
    case STATUS_NO_READ_PROC: return "the decoder has no way to read the file";
    case STATUS_TOO_MANY_DC_TABLES: return "more than two DC Huffman tables";
    case STATUS_TOO_MANY_AC_TABLES: return "more than two AC Huffman tables";
    case STATUS_BAD_REGION: return "the region lies outside the picture";
    case STATUS_DECODER_IDLE: return "the decoder was not set up";
    case STATUS_ZERO_BAND_LIMIT: return "a band limit of 0";
    case STATUS_BAD_REQUEST: return "an unknown request to the data source";
    case STATUS_BAND_ROW_MISSING: return "a band row has no storage";
    case STATUS_DATA_ENDED: return "damaged: the compressed data ends early";
    case STATUS_UNSUPPORTED_PROCESS: return "JPEG process not supported (arithmetic, 12-bit, lossless or hierarchical)";
    default: return "unknown status";
  }
}

std::string HostFailureWords(int hostError, const std::string& where) {
  switch (hostError) {
    case 0: return "";
    case ENOSPC: return where + " is full";
    case EDQUOT: return where + ": the disk quota is used up";
    case EFBIG: return where + ": the file size limit is reached";
    case EMFILE: return "too many files are open (the limit of open files for this process)";
    case ENFILE: return "too many files are open on this computer";
    case ENOMEM: return "not enough memory on this computer";
    case EROFS: return where + " is on a read-only file system";
    case EACCES:
    case EPERM: return where + ": permission denied";
    case ENOENT: return where + ": no such directory";
    case EIO: return where + ": input/output error";
    default: {
      std::string words = std::strerror(hostError);
      if (!words.empty()) words[0] = char(std::tolower(static_cast<unsigned char>(words[0])));
      return where + ": " + words;
    }
  }
}

bool IsHostLimit(int hostError) {
  return hostError == EMFILE || hostError == ENFILE || hostError == ENOMEM || hostError == EAGAIN ||
         hostError == ENOSPC || hostError == EDQUOT;
}
