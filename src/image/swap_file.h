#pragma once
#include <cstdint>
#include <string>

#include "platform/status.h"

struct ImageBuffer;

// "the picture", or what the record says its rows are.
const char* PurposeOf(const ImageBuffer& image);
// "12 MB", "640 KB".
std::string SizeInWords(uint32_t bytes);

// A new swap file named "VX..." in the TMP directory (else the current one):
// its open handle with the full name in `name`, or 0.
int16_t CreateSwapFile(uint32_t size, std::string& name);
// Writes `fill` bytes of the window back at `start`: 1, -4 when the seek does
// not land there, -5 when fewer bytes were stored.
StatusCode FlushWindow(int16_t file, uint32_t start, const uint8_t* buffer, uint16_t fill);

// n bytes of the row that starts at `rowStart`, beginning `first` bytes into
// it, through the window of disk storage (or straight to the file when there
// is no window). The bytes moved, or -4, -5, -7.
int32_t SwapRead(ImageBuffer& image, uint8_t* buffer, uint32_t rowStart, uint32_t first, uint32_t n);
int32_t SwapWrite(ImageBuffer& image, const uint8_t* buffer, uint32_t rowStart, uint32_t first, uint32_t n);
// The same reads over file-backed storage, the window filled by readProc; -1
// without a window or a read procedure.
int32_t SourceRead(ImageBuffer& image, uint8_t* buffer, uint32_t rowStart, uint32_t first, uint32_t n);
