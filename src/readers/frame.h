#pragma once
#include <cstdint>

#include "display/vga/screen_output.h"
#include "platform/status.h"
#include "readers/gif_state.h"
#include "readers/pcx_state.h"

struct DisplayState;
struct ImageBuffer;
struct TargaConfig;

// Output targets of a reader call.
constexpr uint16_t TARGET_SCREEN = 0x01;
constexpr uint16_t TARGET_TARGA = 0x02;
constexpr uint16_t TARGET_BUFFER = 0x04;

// Which targets a reader entry point honours: the screen variant the screen
// and the buffer, the Targa variant the board and the buffer, the buffer
// variant the buffer only.
enum class ReaderVariant : uint8_t { Screen, Targa, Buffer };
uint16_t HonouredTargets(ReaderVariant variant, uint16_t targets);

// The read-ahead buffer for data that is read unchanged. It shrinks by 1 KiB
// steps when memory is short and works without a block when none is left.
constexpr uint16_t kReadAheadBytes = 61440;
struct ReadAheadBuffer {
  uint8_t* data = nullptr;
  uint16_t size = 0;
  uint16_t fill = 0;
  uint16_t position = 0;
};
// 1 when a block was obtained, 0 when reads go straight to the file.
int16_t OpenReadAhead(ReadAheadBuffer& buffer);
// Up to `count` bytes of the file; the number delivered.
uint32_t ReadAhead(ReadAheadBuffer& buffer, int16_t file, uint8_t* destination, uint32_t count);
int16_t CloseReadAhead(ReadAheadBuffer& buffer);

// The TGA reader's run-length input.
struct TgaRunInput {
  int16_t file = -1;
  uint8_t bytesPerPixel = 0;
  uint8_t* buffer = nullptr;
  uint16_t size = 0;      // bytes the buffer holds
  uint16_t fill = 0;      // valid bytes in it
  uint16_t position = 0;  // next byte to take
  uint16_t left = 0;      // pixels left in the current packet
  bool run = false;
  bool ended = false;  // the file gave no more bytes: it is not asked again
  uint8_t pixel[4] = {};
};

// The readers' buffering: one record for the program, used by one reader
// call at a time.
struct ReaderState {
  ReadAheadBuffer readAhead;
  TgaRunInput tgaRun;
  RunDecoder pcxRun;
  LzwDecoder lzw;
  // File rows of the last read decoded whole from the file's data before it
  // ended early or became unusable (the rest are filled as each format
  // fills them); -1 when the data reached every row.
  int32_t wholeRows = -1;
};

// The board's row output (`line` counted from the image's bottom). It may
// convert `row` in place, so it gets a buffer of `count` x 4 bytes at least.
using TargaRowProc = StatusCode (*)(TargaConfig& targa, const ImageBuffer& image, uint8_t* row, int16_t count,
                                    int16_t line);

// A JPEG decoder for the JPEG strips and tiles of TIFF files (compression
// 7), handed to the readers by the layers that hold one, with its state.
// One call decodes `count` units that lie side by side, `unitWidth` pixels
// apart: `tables` (the shared JPEGTables stream, or nullptr) and then each
// unit's stream, into `height` rows of `width` pixels (counted from the
// first unit's left edge) of `components` bytes (1 grey, 3 blue, green, red
// as the decoder gives them). A frame that does not cover them is an error.
// 1, or a code with the reason in words in `reason`. `*picture` holds what
// the decoder keeps from call to call within one picture (decoders and their
// derived tables; nullptr at the first call); a call with `units` nullptr
// ends the picture and releases it. The reader makes that call once after
// its last unit, on every path out.
struct TiffJpegUnit {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
};
// Where the rows go as they are decoded: `pixels` pixels of row y (top
// first) from column x (blue first for colour). Several units' pieces of a
// row may come as one. False ends the decode (the row could not be stored).
using TiffJpegRowSink = bool (*)(void* context, uint32_t x, uint32_t y, const uint8_t* row, uint32_t pixels);
// What a unit's components are, which its stream does not say: the TIFF
// photometric tells.
enum class TiffJpegCoding : uint8_t {
  Marked,  // grey, or Y Cb Cr
  Rgb,     // three components coded as they are
  Cmyk,    // four components of ink as TIFF stores it (0 is no ink)
};
using TiffJpegProc = StatusCode (*)(void* state, void** picture, const uint8_t* tables, uint32_t tablesLength,
                                    const TiffJpegUnit* units, uint32_t count, uint32_t unitWidth,
                                    TiffJpegRowSink sink, void* sinkContext, uint32_t width, uint32_t height,
                                    uint16_t components, char* reason, uint32_t reasonSize, TiffJpegCoding coding);

// Rows handed to the host as they are decoded, in place of the record's
// storage (the library's row stream), for the readers whose every row goes
// through DeliverRow (GIF, PCX, TGA, BMP, TIFF strips and tiles; TIFF planes
// and turned rows are put together in the record and are refused above
// 32767 rows). With it a buffer read takes pictures of up to
// 65535 rows; the record then holds the file's palette and depth, its height
// field no more than 32767 rows.
class ReaderRowSink {
 public:
  virtual ~ReaderRowSink() = default;
  // Before the first row (or at the end, when no row came), the record set
  // up and the picture's size.
  virtual bool Begin(const ImageBuffer& image, int32_t height) = 0;
  // Stored row `stored` (the record's row order), bytesPerRow bytes. False ends the read.
  virtual bool Row(int32_t stored, const uint8_t* row) = 0;
};

// What a reader call needs beside its arguments. The screen target needs
// `display`; the board target needs `targa` and `targaRowOutput` (without
// them a read to the board ends with 0).
struct ReaderContext {
  ReaderState& state;
  DisplayState* display = nullptr;
  TargaConfig* targa = nullptr;
  TargaRowProc targaRowOutput = nullptr;
  TiffJpegProc tiffJpeg = nullptr;  // without it JPEG-compressed TIFF files are refused
  void* tiffJpegState = nullptr;
  ReaderRowSink* rowSink = nullptr;  // buffer reads only
};

// The reader entry points. `path` nullptr: -8.
StatusCode ReadTga(ReaderContext& context, ReaderVariant variant, const char* path, ImageBuffer& image,
                   uint16_t targets, uint16_t request, int16_t x, int16_t y);
StatusCode ReadPcx(ReaderContext& context, ReaderVariant variant, const char* path, ImageBuffer& image,
                   uint16_t targets, uint16_t request, int16_t x, int16_t y);
StatusCode ReadGif(ReaderContext& context, ReaderVariant variant, const char* path, ImageBuffer& image,
                   uint16_t targets, uint16_t request, int16_t x, int16_t y);
StatusCode ReadTiff(ReaderContext& context, ReaderVariant variant, const char* path, ImageBuffer& image,
                    uint16_t targets, uint16_t request, int16_t x, int16_t y);
StatusCode ReadBmp(ReaderContext& context, ReaderVariant variant, const char* path, ImageBuffer& image,
                   uint16_t targets, uint16_t request, int16_t x, int16_t y);

// The entry check: a record whose format, depth, row length and size do not
// agree is taken as empty (its allocation and kind bits are cleared).
void CheckImageBuffer(ImageBuffer& image);

// The base name of `path` (after its last backslash, colon or blank) into
// `destination`: at most 12 characters and the zero.
void CopyBaseName(const char* path, char* destination);

// Where file row k of an image of h rows goes, per format.
enum class RowLayout : uint8_t { Tga, Bmp, Pcx, Gif, Tiff };
struct RowPlacement {
  int32_t stored;   // row of the ImageBuffer
  int32_t display;  // screen row counted from the top of the image
  int32_t targa;    // board row counted from the bottom of the image
};
RowPlacement PlaceFileRow(RowLayout layout, int32_t k, int32_t height, uint8_t rowOrder);

// The frame every reader runs through. A reader opens it, reads its header and
// palette, prepares the record, the storage and the screen, then decodes the
// rows in file order into RowDestination(k) and hands each to DeliverRow(k).
// Every path out ends in Finish() or Fail(code); the destructor releases
// whatever is still held (file, line buffer) on any other path. A step that
// fails has already released what it must; the reader returns its code.
class ReaderFrame {
 public:
  ReaderFrame(ReaderContext& context, ReaderVariant variant, ImageBuffer& image, uint16_t targets,
              uint16_t request, int16_t x, int16_t y, uint16_t formatCode, RowLayout layout);
  ~ReaderFrame();
  ReaderFrame(const ReaderFrame&) = delete;
  ReaderFrame& operator=(const ReaderFrame&) = delete;

  // Entry check, the path, the open: 1, -8 or -10.
  StatusCode Open(const char* path);
  int16_t file() const { return file_; }
  uint16_t targets() const { return targets_; }
  ImageBuffer& image() { return image_; }
  ReaderState& state() { return context_.state; }

  // The record for the file's geometry: initialised (position from the
  // arguments), or reused when it holds storage of the same size; then the
  // file size, name and format. The reader sets its own fields after this.
  // -9 (file closed) when the geometry does not fit the record's 16-bit fields
  // (a row sink takes up to 65535 rows).
  StatusCode PrepareRecord(int16_t width, int32_t height, int16_t bitsPerPixel);
  // The most rows a picture may have on this read: 32767, 65535 with a row sink.
  int32_t MostRows() const { return sink_ ? 65535 : 32767; }
  // True when rows go to the record's storage (not to a row sink).
  bool StoresRows() const { return (targets_ & TARGET_BUFFER) && !sink_; }
  // True when rows go to a row sink.
  bool HasRowSink() const { return sink_ != nullptr; }
  // Storage for the buffer target: 1 or the storage's code (file closed).
  StatusCode AllocateStorage();
  // The screen target: the mode, the palette (the record's: set it first),
  // the window. 1, or -17 (file closed) when the image is deeper than the
  // screen and no other target is left.
  StatusCode PrepareScreen();
  // True when the pixels stay in the file (file-backed storage was asked for).
  bool FileBacked() const;
  // Hands the open file to the record's file-backed storage; the frame no
  // longer closes it. Returns 1.
  StatusCode KeepFileOpen();
  // Clears the file-backed procedures and, unless rows are addressed in
  // place, obtains a line buffer of `lineBytes`: 1, or -1 (storage released).
  StatusCode PrepareRows(uint32_t lineBytes);

  // Where to decode file row k: the stored row in place, or the line buffer.
  // nullptr ends the read: return Fail(STATUS_FAILED).
  uint8_t* RowDestination(int32_t k);
  // File row k, decoded in `row`, to every target. 1, or 0 when a target
  // could not take it.
  StatusCode DeliverRow(int32_t k, uint8_t* row);
  // The data did not reach the whole of file row k (counted in the order the
  // file holds its rows); the first such row is kept.
  void NoteDataEnded(int32_t k) {
    if (context_.state.wholeRows < 0) context_.state.wholeRows = k;
  }
  const DisplayWindow& window() const { return window_; }

  // Success: releases the line buffer, closes the file; returns 1.
  StatusCode Finish();
  // Failure: releases the line buffer, closes the file and, with the buffer
  // target, the record's storage; returns `code`.
  StatusCode Fail(StatusCode code);
  // A failure before any storage was obtained: closes the file; returns `code`.
  StatusCode FailEarly(StatusCode code);

 private:
  void ReleaseLineBuffer();
  void CloseFile();

  ReaderContext& context_;
  ImageBuffer& image_;
  uint16_t targets_;
  uint16_t request_;
  int16_t x_, y_;
  uint16_t formatCode_;
  RowLayout layout_;
  int16_t file_ = -1;
  const char* path_ = nullptr;
  ReaderRowSink* sink_ = nullptr;
  bool sinkBegun_ = false;
  int32_t height_ = 0;
  uint8_t* lineBuffer_ = nullptr;
  uint8_t* targaBuffer_ = nullptr;
  DisplayWindow window_;
};
