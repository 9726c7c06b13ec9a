#include "readers/frame.h"

#include <algorithm>
#include <cstring>

#include "image/image_buffer.h"
#include "platform/files.h"
#include "platform/memory.h"

uint16_t HonouredTargets(ReaderVariant variant, uint16_t targets) {
  switch (variant) {
    case ReaderVariant::Screen: return targets & (TARGET_SCREEN | TARGET_BUFFER);
    case ReaderVariant::Targa: return targets & (TARGET_TARGA | TARGET_BUFFER);
    case ReaderVariant::Buffer: return targets & TARGET_BUFFER;
  }
  return 0;
}

// Bytes of one stored row: packed pixels padded to a multiple of 4.
static int32_t RowLengthFor(int32_t width, int32_t bitsPerPixel) {
  int32_t packed;
  switch (bitsPerPixel) {
    case 1: packed = (width + 7) / 8; break;
    case 2: packed = (width + 3) / 4; break;
    case 4: packed = (width + 1) / 2; break;
    case 8: packed = width; break;
    case 16: packed = 2 * width; break;
    case 24: packed = 3 * width; break;
    case 32: packed = 4 * width; break;
    default: packed = 0;
  }
  return (packed + 3) / 4 * 4;
}

static bool KnownFormat(uint16_t format) {
  return (format >= 1 && format <= 6) || format == 10 || format == 11 || format == 14;
}

void CheckImageBuffer(ImageBuffer& image) {
  bool valid = KnownFormat(image.format);
  switch (image.bitsPerPixel) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
    default: valid = false;
  }
  if (valid) valid = image.bytesPerRow == RowLengthFor(image.width, image.bitsPerPixel);
  if (valid) valid = int64_t(image.imageSize) == int64_t(image.height) * int64_t(image.bytesPerRow);
  if (!valid)
    image.flags &= uint16_t(~(IB_ALLOCATED | IB_KIND_BITS));
}

void CopyBaseName(const char* path, char* destination) {
  size_t end = std::strlen(path);
  size_t start = end;
  while (start > 0) {
    char c = path[start - 1];
    // A slash separates too: DOS here takes both kinds of path.
    if (c == '\\' || c == '/' || c == ':' || c == ' ') break;
    --start;
  }
  // A blank stays: it is the name's first character.
  if (start > 0 && path[start - 1] == ' ') --start;
  size_t n = std::min<size_t>(end - start, 12);
  std::memcpy(destination, path + start, n);
  destination[n] = 0;
}

RowPlacement PlaceFileRow(RowLayout layout, int32_t k, int32_t height, uint8_t rowOrder) {
  const int32_t flipped = height - 1 - k;
  const bool topFirst = (rowOrder & 2) != 0;
  switch (layout) {
    case RowLayout::Tga: return {k, topFirst ? k : flipped, topFirst ? flipped : k};
    case RowLayout::Bmp: return {flipped, flipped, k};
    case RowLayout::Pcx: return {k, k, flipped};
    case RowLayout::Gif: return {flipped, k, flipped};
    case RowLayout::Tiff: return {k, k, topFirst ? flipped : k};
  }
  return {k, k, k};
}

ReaderFrame::ReaderFrame(ReaderContext& context, ReaderVariant variant, ImageBuffer& image, uint16_t targets,
                         uint16_t request, int16_t x, int16_t y, uint16_t formatCode, RowLayout layout)
    : context_(context),
      image_(image),
      targets_(HonouredTargets(variant, targets)),
      request_(request),
      x_(x),
      y_(y),
      formatCode_(formatCode),
      layout_(layout),
      sink_(variant == ReaderVariant::Buffer && (targets_ & TARGET_BUFFER) ? context.rowSink : nullptr) {}

ReaderFrame::~ReaderFrame() {
  ReleaseLineBuffer();
  CloseFile();
}

void ReaderFrame::ReleaseLineBuffer() {
  platform::FarFree(lineBuffer_);
  lineBuffer_ = nullptr;
  platform::FarFree(targaBuffer_);
  targaBuffer_ = nullptr;
}

void ReaderFrame::CloseFile() {
  if (file_ >= 0) platform::FileClose(file_);
  file_ = -1;
}

StatusCode ReaderFrame::Open(const char* path) {
  CheckImageBuffer(image_);
  context_.state.wholeRows = -1;
  if (!path) return STATUS_NO_FILE_NAME;
  file_ = platform::FileOpenRead(path);
  if (file_ < 0) {
    file_ = -1;
    return STATUS_CANNOT_OPEN;
  }
  path_ = path;
  return STATUS_OK;
}

StatusCode ReaderFrame::PrepareRecord(int16_t width, int32_t rows, int16_t bitsPerPixel) {
  // Rows must fit the record's 16-bit row length, and a picture has pixels.
  if (width < 1 || rows < 1 || rows > MostRows() || RowLengthFor(width, bitsPerPixel) > 65532)
    return FailEarly(STATUS_BAD_FORMAT);
  height_ = rows;
  // Rows past the record's height field go to the sink alone.
  const int16_t height = int16_t(std::min<int32_t>(rows, 32767));

  if (!(image_.flags & IB_ALLOCATED)) {
    InitImageBuffer(image_, width, height, bitsPerPixel);
    image_.posX = x_;
    image_.posY = y_;
  } else if (image_.width != width || image_.height != height || image_.bitsPerPixel != bitsPerPixel) {
    // Storage of another geometry or depth cannot take these rows.
    int16_t posX = image_.posX, posY = image_.posY;
    FreeImageStorage(image_);
    InitImageBuffer(image_, width, height, bitsPerPixel);
    image_.posX = posX;
    image_.posY = posY;
  }
  int32_t here = platform::FileSeek(file_, 0, 1);
  int32_t size = platform::FileSeek(file_, 0, 2);
  platform::FileSeek(file_, here, 0);
  image_.fileSize = size < 0 ? 0 : uint32_t(size);
  CopyBaseName(path_, image_.fileName);
  image_.format = formatCode_;
  return STATUS_OK;
}

StatusCode ReaderFrame::AllocateStorage() {
  if (!StoresRows() || (image_.flags & IB_ALLOCATED)) return STATUS_OK;
  StatusCode s = AllocImageStorage(image_, request_);
  if (s != STATUS_OK) return FailEarly(s);
  return STATUS_OK;
}

StatusCode ReaderFrame::PrepareScreen() {
  if (!(targets_ & TARGET_SCREEN)) return STATUS_OK;
  if (!context_.display) {
    targets_ &= uint16_t(~TARGET_SCREEN);
    if (!targets_) return FailEarly(STATUS_NO_DEEP_MODE);
    return STATUS_OK;
  }
  DisplayState& display = *context_.display;
  if (!PrepareScreenWindow(display, image_, window_)) {
    // A 256-colour screen cannot show a deep image row by row.
    targets_ &= uint16_t(~TARGET_SCREEN);
    if (!targets_) return FailEarly(STATUS_NO_DEEP_MODE);
  }
  return STATUS_OK;
}

bool ReaderFrame::FileBacked() const { return (image_.flags & IB_FILE_BACKED) != 0; }

StatusCode ReaderFrame::KeepFileOpen() {
  image_.storageHandle = uint32_t(uint16_t(file_));
  file_ = -1;
  return STATUS_OK;
}

StatusCode ReaderFrame::PrepareRows(uint32_t lineBytes) {
  image_.readProc = nullptr;
  image_.closeProc = nullptr;
  image_.openProc = nullptr;
  if (!(image_.flags & IB_DIRECT) || !StoresRows()) {
    lineBuffer_ = static_cast<uint8_t*>(platform::FarAlloc(lineBytes));
    if (!lineBuffer_) return Fail(STATUS_NO_MEMORY);
  }
  if (targets_ & TARGET_TARGA) {
    // The board converts a row in place: it gets a copy with room for 4 bytes a pixel.
    targaBuffer_ = static_cast<uint8_t*>(platform::FarAlloc(uint32_t(image_.width) * 4 + 32));
    if (!targaBuffer_) return Fail(STATUS_NO_MEMORY);
  }
  return STATUS_OK;
}

uint8_t* ReaderFrame::RowDestination(int32_t k) {
  if (lineBuffer_) return lineBuffer_;
  RowPlacement place = PlaceFileRow(layout_, k, height_, image_.rowOrder);
  return ImageRowPointer(image_, int16_t(place.stored), 0);
}

StatusCode ReaderFrame::DeliverRow(int32_t k, uint8_t* row) {
  RowPlacement place = PlaceFileRow(layout_, k, height_, image_.rowOrder);
  if (sink_) {
    if (!sinkBegun_ && !sink_->Begin(image_, height_)) return STATUS_FAILED;
    sinkBegun_ = true;
    return sink_->Row(place.stored, row) ? STATUS_OK : STATUS_FAILED;
  }
  if (targets_ & TARGET_BUFFER) {
    // A row decoded in place is stored already; any other buffer is copied in.
    const uint8_t* inPlace = (image_.flags & IB_DIRECT) ? ImageRowPointer(image_, int16_t(place.stored), 0) : nullptr;
    if (row != inPlace) {
      const int32_t put = PutImageRow(image_, row, int16_t(place.stored), image_.bytesPerRow);
      if (StatusCode s = RowMoved(put, image_.bytesPerRow, true); s != STATUS_OK) return s;
    }
  }
  if (targets_ & TARGET_SCREEN)
    ScreenLineOutput(*context_.display, image_, row, image_.width, image_.height, int16_t(place.display), window_);
  if (targets_ & TARGET_TARGA) {
    if (!context_.targa || !context_.targaRowOutput) return STATUS_FAILED;
    std::memcpy(targaBuffer_, row, size_t(image_.bytesPerRow));
    context_.targaRowOutput(*context_.targa, image_, targaBuffer_, image_.width, int16_t(place.targa));
  }
  return STATUS_OK;
}

StatusCode ReaderFrame::Finish() {
  ReleaseLineBuffer();
  CloseFile();
  // A sink that was given no row still learns the picture's size.
  if (sink_ && !sinkBegun_ && height_ > 0) {
    sinkBegun_ = true;
    if (!sink_->Begin(image_, height_)) return STATUS_FAILED;
  }
  return STATUS_OK;
}

StatusCode ReaderFrame::Fail(StatusCode code) {
  ReleaseLineBuffer();
  CloseFile();
  if (targets_ & TARGET_BUFFER) FreeImageStorage(image_);
  return code;
}

StatusCode ReaderFrame::FailEarly(StatusCode code) {
  CloseFile();
  return code;
}
