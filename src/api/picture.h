#pragma once
// Any picture the viewer reads, as 8-bit RGB: identified from its contents,
// loaded by the viewer's own readers or decoder on the current machine, before
// any colour reduction; and the reason in words when a file is refused.
#include <string>

#include "identify/identify.h"
#include "machine/core/picture.h"

namespace api {

// What reading one file came to: code 1 with the picture, or the code and the
// reason in words.
struct ReadOutcome {
  int code = 0;
  FormatReport report{};
  std::string reason;
  // What the host refused, when it caused the failure ("too many files are
  // open", "TMP (/tmp) is full"), else empty; `hostLimit` when that is a
  // limit of the process (open files, memory) that fewer pictures at once
  // may stay within.
  std::string hostCause;
  bool hostLimit = false;
  // With code 1, when the file's data ended before the picture did (the rest
  // is filled as the viewer fills it): how far it came, in words ("212 of
  // 480 rows", "3 scans whole, the data ends in scan 4"). Empty for a whole
  // picture.
  std::string shortfall;
};

// Reads a file as the viewer's readers load it (before any colour reduction)
// into 8-bit RGB, top row first, on the current machine.
ReadOutcome ReadPicture(const std::string& path, machine::Picture& picture);

// The format's name for a format code ("PCX" ... "JTIF"), or "".
const char* FormatName(int format);

// The reason in words for a code met identifying the file (`format` 0) or
// reading a file identified as `format`; looks into the file where the code
// alone does not say enough (the TIFF compression, the TGA type, the JPEG
// process, an empty file).
std::string RefusalReason(int code, int format, const std::string& path);

}  // namespace api
