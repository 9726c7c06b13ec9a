#pragma once
#include <string>

namespace tools {

// torvis-topng marks each PNG it writes with two text chunks: Software
// "torvis-topng" and "Source file" the name of the picture it came from. Only
// a marked PNG is ever replaced or passed over as an earlier run's output.

// Adds the mark to an encoded PNG (after its header chunk). `source` is the
// picture's file name; bytes outside printable ASCII are kept as %XX.
void MarkPng(std::string& png, const std::string& source);

enum class PngMark { None, Ours };

// Whether the host file is a PNG this tool wrote, and the source file name
// its mark gives (decoded).
PngMark ReadPngMark(const std::string& host, std::string* source = nullptr);

}  // namespace tools
