#pragma once
#include "jpeg/stages/colour_convert.h"
// The decoder driver: one whole decode of a VORN, JFIF or JTIF file inside a
// memory budget, band by band, each band handed to its destination (a 24-bit
// ImageBuffer, the screen row by row, or nothing when the core writes
// straight into display memory).
#include <cstdint>
#include <string>

#include "colour/match.h"
#include "display/vga/display_state.h"
#include "display/vga/screen_output.h"
#include "jpeg/decoder_state.h"
#include "jpeg/vorn.h"
#include "platform/memory.h"
#include "platform/status.h"

struct ImageBuffer;

namespace jpeg {

constexpr uint32_t kDirectScreenBudget = 0x00400000;
constexpr uint32_t kProbeStart = 0x00080000;
constexpr uint32_t kProbeFloor = 0x5000;     // no budget when not even this much can be had
constexpr uint32_t kProbeReserve = 0x4000;   // left free for the rest of the system
constexpr uint16_t kInputBufferLimit = 0xFFE0;
// The decoding core's derived tables (Huffman lookups, dequantisation) come
// from the heap after the probe, about 30 KiB. The probe stops at 511 KiB, so
// a larger heap holds them beside the budget; a smaller one plans the band
// without the part it lacks.
constexpr uint32_t kDecoderTableBytes = 0x8000;
constexpr uint32_t kWorkRowBytes = 51200;
constexpr uint32_t kBandBlockBytes = 65280;  // rows of one block never need more than a 16-bit offset
constexpr uint16_t kJfifProbeBytes = 1000;

enum CompressedKind : int16_t { KIND_VORN = 1, KIND_JFIF = 2, KIND_JTIF = 3 };

// The band buffer: a row address per band line and the blocks behind them,
// all from the platform heap.
struct BandRows {
  platform::FarAddress* table = nullptr;
  void** blocks = nullptr;
  uint16_t blockCount = 0;
  uint16_t rows = 0;
  uint32_t rowBytes = 0;
  uint16_t rowsPerBlock = 0;
};

// The per-file settings of one view of a compressed file, cleared before
// every file: classification, the binding of the output, the decode flags
// and the driver's buffers.
struct CompressedSettings {
  // Classification.
  int16_t compressedKind = 0;
  uint8_t vornFile = 0;
  uint8_t jtifFile = 0;
  uint8_t vornFlags = 0;     // VORN byte 6; 0 for other files
  uint8_t colourMapByte = 0; // VORN byte 5
  // The geometry a TGA-like header would give (bytes 6, 12..13, 14..15, 16).
  uint8_t headerByte6 = 0;
  uint16_t headerWidth = 0, headerHeight = 0;
  uint8_t headerByte16 = 0;

  // Binding.
  uint8_t screenBinding = 0;
  uint8_t screenOutputAllowed = 0;
  uint8_t directScreen = 0;
  uint8_t toImageBuffer = 0;
  uint16_t displayBitsPerPixel = 0;  // with directScreen
  int16_t displayX = 0, displayY = 0;
  DisplayState* display = nullptr;   // the screen the output is bound to, if any
  uint16_t screenWidth = 0, screenHeight = 0;
  ScreenBinding::RowAddressProc rowAddressProc = nullptr;  // with directScreen
  uint8_t bankCrossed = 0;           // set by the row-address procedures

  // Decode flags and output geometry.
  uint8_t paletteImage = 0;
  uint8_t screenDuringDecode = 0;
  uint8_t bufferAllocated = 0;
  uint8_t doubleHeight = 0;
  uint8_t topDownRows = 0;
  uint16_t firstFillLimit = 0;
  uint16_t outputBytesPerPixel = 3;
  uint16_t outputWidth = 0, outputHeight = 0;
  int32_t lastOutputLine = 0;
  int16_t originX = 0, originY = 0;
  uint8_t palette[768] = {};

  // The driver's resources.
  uint32_t budget = 0;
  int16_t file = -1;
  uint8_t* inputBuffer = nullptr;
  uint16_t inputCapacity = 0;
  uint8_t* workRow = nullptr;
  BandRows bandRows;

  // Delivery.
  uint32_t rowsDecoded = 0;    // decoded rows delivered so far
  uint32_t rowsDelivered = 0;  // rows written to the destination (doubled ones included)
  uint8_t* screenRow = nullptr;  // palette indices of one screen row (heap block)
  KeyTable keys{};
  DisplayWindow window;
  uint8_t screenSixteen = 0;   // the screen writer found a 15/16-bit mode

  // File position of stream position 0 (the SOI of a JFIF file, the scan of a
  // VORN file).
  int32_t streamBase = 0;
  VornHeader vornHeader;
  VornQuantTables vornQuant;
};

// The settings and the decoder's working state: the process-wide record of
// the JPEG-family views.
// A host's taker of decoded rows (three bytes a pixel, blue first), called
// in decoding order with the row's index; a negative code ends the decode
// with that code.
using DecodedRowSink = StatusCode (*)(void* context, const uint8_t* row, uint32_t index);

struct CompressedState : CompressedSettings {
  DecoderState decoder;
  // With a sink, a decode to an image buffer hands its rows to it instead
  // of storing them (the record gets the geometry, never storage).
  DecodedRowSink rowSink = nullptr;
  void* rowSinkContext = nullptr;
  // A decode to an image buffer takes a JFIF frame through whole planes
  // whatever its layout: the tools' answer to a frame wider than the
  // period band budget holds, which the plane decoder reads in host memory.
  bool planesForEveryFrame = false;
};

// Bytes usable by the decoder: 4 MiB straight to the display, else the
// largest block the heap gives (from 511 KiB down in 1 KiB steps) less 16 KiB.
// Returns 0, or -1 when not even 20 KiB can be had.
StatusCode ProbeMemoryBudget(CompressedState& s, uint32_t& budget);
// The band's share of the budget once the input buffer is held: the rest,
// less whatever room for the decoder's tables the heap lacks beyond it.
uint32_t BandBudget(uint32_t budget, uint32_t inputCapacity, uint32_t largestFree);

// A heap block whose address has offset 0, or nullptr.
void* TryHugeAlloc(uint32_t bytes);

// The read callback of the decoder's byte source (context: the CompressedState).
StatusCode DriverReadProc(void* context, const uint8_t** fill, int32_t position, uint16_t* count,
                          uint16_t* endFlag);

// The output pixel layout of 1 (grey), 2 (5-5-5), 3 (8-8-8) or 4 (8-8-8 and a pad byte) bytes.
void SetLayout(DecoderParams& p, uint16_t bytesPerPixel);

// The JFIF probe of an open file: where the SOI lies, the row order, and the
// first-fill limit for an APP0 whose thumbnail follows it. 0, -9 without an
// SOI in the first 999 bytes, -7 when the file cannot be moved there.
StatusCode ProbeJfif(CompressedState& s);

// The band buffer for the planned band (the row table only with directScreen).
// Returns 0, -1 when a block cannot be had, -60 when a row has no address.
StatusCode AllocateBandRows(CompressedState& s, uint16_t bandWidth, uint16_t bandHeight, uint16_t bytesPerPixel);
void FreeBandRows(CompressedState& s);

// One whole decode of `path` for the binding set in `s`. Returns 1 or a code;
// on failure an ImageBuffer it allocated is released again.
StatusCode DecodeCompressedFile(CompressedState& s, const std::string& path, ImageBuffer& image);

// Source row i to destination row 2i, odd rows the average of their
// neighbours, the last source row repeated at row 2n - 1.
void InterpolateRows(uint8_t* destination, const uint8_t* source, uint16_t n, uint32_t rowLength,
                     uint16_t bytesPerPixel);

// Results of the classification besides KIND_VORN, KIND_JFIF and KIND_JTIF.
constexpr int16_t CLASS_GIF = -1;
constexpr int16_t CLASS_PCX = -2;
constexpr int16_t CLASS_TIFF = -3;
constexpr int16_t CLASS_BMP = -4;
constexpr int16_t CLASS_HEADERLESS_TGA = -5;
constexpr int16_t CLASS_UNKNOWN = -100;

// 1 VORN, 2 JFIF, 3 JTIF, or one of the CLASS_ codes for other files.
int16_t ClassifyCompressedFile(CompressedState& s, const std::string& path);

// Clears the per-file settings and classifies the file. 1, or -9 when it is
// not VORN, JFIF or JTIF or cannot be read.
StatusCode ResetDecodeState(CompressedState& s, const std::string& path);

// True for a JFIF file (as classified in `s`) whose frame only the plane
// decoder reads: the views take it through the 24-bit image, never straight
// into display memory.
bool FrameBeyondPeriod(const CompressedState& s, const std::string& path);

// Decodes the file into a 24-bit ImageBuffer (blue, green, red; its rowOrder
// set for the file's row order), before any colour reduction. Returns 1 with
// the buffer's storage for the caller to release, or a code with nothing held.
StatusCode DecodeCompressedToImage(CompressedState& s, const std::string& path, ImageBuffer& image);

// The same decode with every row handed to `sink` as it is made, so the
// picture is never whole in memory: `image` gets the geometry, its rowOrder
// and blueFirst, and no storage. s.rowsDelivered rows were handed on when it
// returns 1; the ones after them were never decoded (a stored picture would
// hold zeros there).
StatusCode DecodeCompressedToRows(CompressedState& s, const std::string& path, ImageBuffer& image,
                                  DecodedRowSink sink, void* context);

}  // namespace jpeg
