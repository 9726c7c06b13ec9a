#include "viewer/view_compressed_targa.h"

#include <algorithm>
#include <cstring>

#include "display/targa/targa_output.h"
#include "display/vga/screen_output.h"
#include "image/image_buffer.h"
#include "jpeg/setup.h"
#include "viewer/view_compressed.h"
#include "jpeg/walk.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/ports.h"

namespace viewer {

using namespace jpeg;

namespace {

constexpr uint16_t kPageRegister = 0x802;
// The scale tables and the picture geometry are signed 16-bit sizes.
constexpr uint32_t kMaxOutputSize = 32767;

// The origin of one axis: the given position, else the VORN header's.
int16_t OriginOf(int16_t given, const CompressedState& s, uint16_t headerOrigin) {
  if (given != kPositionNotGiven) return given;
  return s.vornFile ? int16_t(std::min<uint16_t>(headerOrigin, 0x7FFF)) : 0;
}

// Everything the decode takes, given back on every path out.
struct BoardDecode {
  TargaConfig& targa;
  CompressedState& s;
  TargaBinding binding;
  ScaleTables scale;

  BoardDecode(TargaConfig& t, CompressedState& state) : targa(t), s(state), binding{&t, &state} {}

  ~BoardDecode() {
    DecoderState& st = s.decoder;
    if (st.decoderPhase != PHASE_IDLE) EndDecoder(st);
    // The banks were switched behind the page shadow: the next row output
    // writes the page register whatever it holds.
    SetTargaPage(targa, -1);
    ReleaseDecoderTables(st);
    platform::FarFree(s.inputBuffer);
    s.inputBuffer = nullptr;
    FreeBandRows(s);
    if (s.file > 0) platform::FileClose(s.file);
    s.file = -1;
    st.streamFile = -1;
    // The binding's record stays for inspection; nothing in it points here.
    st.core.screen.context = nullptr;
    st.core.screen.columnStepTable = st.core.screen.rowStepTable = nullptr;
  }

  // Header, tables and the start of the stream by the file's kind.
  StatusCode OpenStream(const std::string& path, DecoderParams& params) {
    DecoderState& st = s.decoder;
    if (ProbeMemoryBudget(s, s.budget) != 0) return STATUS_NO_MEMORY;
    s.file = platform::FileOpenRead(path);
    if (s.file <= 0) {
      s.file = -1;
      return STATUS_DECODER_CANNOT_OPEN;
    }
    if (s.vornFile) {
      uint8_t magic[4];
      platform::FileRead(s.file, magic, sizeof magic);
    }
    s.inputCapacity = uint16_t(std::min<uint32_t>(s.budget / 4, kInputBufferLimit));
    s.inputBuffer = static_cast<uint8_t*>(TryHugeAlloc(s.inputCapacity));
    if (!s.inputBuffer) return STATUS_NO_MEMORY;

    params = kDecoderParamsTemplate;
    params.streamReadProc = ReadProc{&DriverReadProc, &s};
    params.segmentProc = SegmentProc{};
    params.memoryBudget = s.budget - s.inputCapacity;
    s.paletteImage = 0;
    if (s.vornFile) {
      StatusCode rc = ReadVornHeader(s.file, s.vornHeader);
      VornDecodeFlags flags;
      if (rc == 0) rc = TakeVornHeader(s.vornHeader, st, params, s.vornQuant, flags);
      if (rc) return rc;
      const int32_t scan = platform::FileSeek(s.file, 0, 1);
      s.streamBase = scan < 0 ? 0 : scan;
    } else if (s.jtifFile) {
      params.streamKind = STREAM_JTIF;
    } else {
      StatusCode rc = ProbeJfif(s);
      if (rc) return rc;
    }
    return 0;
  }

  // Points the decoding core's display output at the board.
  void Bind() {
    ScreenBinding& b = s.decoder.core.screen;
    s.decoder.core.directScreen = 1;
    b.rowAddressProc = s.rowAddressProc;
    b.selectBank = &TargaSelectBank;
    b.context = &binding;
    b.window = platform::FarPointer(targa.memorySegment, 0);
    b.bankSize = kTargaBankBytes;
    b.screenWidth = s.screenWidth;
    b.screenHeight = s.screenHeight;
    b.displayX = uint16_t(std::max<int16_t>(s.originX, 0));
    b.displayY = uint16_t(std::max<int16_t>(s.originY, 0));
    b.outputHeight = s.outputHeight;
    b.topDownRows = s.topDownRows;
    b.doubleHeight = s.doubleHeight;
    b.reductionFactor = 1;
    b.currentBank = -1;
    // A picture at the origin larger than the frame is shrunk to it, each
    // axis on its own; 4x1 sampling is shown as it is.
    if (s.originX == 0 && s.originY == 0 && !s.decoder.pattern4x1 &&
        (s.outputWidth > kTargaFrameWidth || s.outputHeight > kTargaFrameHeight)) {
      PrepareScaleTables(scale, int16_t(s.outputWidth), int16_t(s.outputHeight),
                         int16_t(std::min<uint16_t>(s.outputWidth, kTargaFrameWidth)),
                         int16_t(std::min<uint16_t>(s.outputHeight, kTargaFrameHeight)));
      b.reductionFactor = 2;
      b.wholeColumnStep = uint16_t(scale.columnStep);
      b.wholeRowStep = uint16_t(scale.rowStep);
      b.columnStepTable = scale.columnTable;
      b.rowStepTable = scale.rowTable;
    }
  }

  StatusCode Run(const std::string& path, int16_t posX, int16_t posY) {
    DecoderState& st = s.decoder;
    DecoderParams params;
    s.doubleHeight = uint8_t(s.vornFile && (s.vornFlags & VORN_DOUBLE_HEIGHT));
    StatusCode rc = OpenStream(path, params);
    if (rc) return rc;

    // The board takes 5-5-5 words, or 8-8-8 with a pad byte for 24- and
    // 32-bit memory alike.
    switch (targa.bytesPerPixel) {
      case 2: s.outputBytesPerPixel = 2; break;
      case 3:
      case 4: s.outputBytesPerPixel = 4; break;
      default: return STATUS_BAD_FORMAT;
    }
    SetLayout(params, s.outputBytesPerPixel);
    rc = SetUpDecoder(st, params);
    if (rc) return rc;
    if (params.hSampling[0] == 1) st.noHorizontalSubsampling = 1;
    if (params.hSampling[0] == 2 && params.vSampling[0] == 2) st.pattern2x2 = 1;
    if (params.hSampling[0] == 4 && params.vSampling[0] == 1) st.pattern4x1 = 1;
    if (s.vornFile || s.jtifFile) s.topDownRows = st.topDownRows;
    rc = AllocateBandRows(s, params.bandWidth, params.bandHeight, st.bytesPerPixel);
    if (rc) return rc;

    const uint32_t height = uint32_t(params.height) * (s.doubleHeight ? 2 : 1);
    if (params.width > kMaxOutputSize || height > kMaxOutputSize) return STATUS_NO_MEMORY;
    s.outputWidth = params.width;
    s.outputHeight = uint16_t(height);
    s.lastOutputLine = int32_t(height) - 1;
    s.originX = OriginOf(posX, s, s.vornHeader.xOrigin);
    s.originY = OriginOf(posY, s, s.vornHeader.yOrigin);
    if (st.componentCount == 1) {
      for (int k = 0; k < 256; ++k) s.palette[3 * k] = s.palette[3 * k + 1] = s.palette[3 * k + 2] = uint8_t(k);
      s.paletteImage = 1;
    }

    SetTargaControl(targa, 1);
    Bind();
    BandRect visible;
    rc = DecodeNextBand(st, s.bandRows.table, visible);
    if (rc) return rc;
    if (params.bandWidth != params.width) return STATUS_NO_MEMORY;
    while (!visible.empty()) {
      rc = DecodeNextBand(st, s.bandRows.table, visible);
      if (rc) return rc;
    }
    return STATUS_OK;
  }
};

}  // namespace

void TargaRowAddress(void* context, uint16_t* offset, uint16_t* bank, uint16_t x, uint16_t y) {
  auto& t = *static_cast<TargaBinding*>(context);
  // 24-bit boards hold 4 bytes a pixel like 32-bit ones: the shift follows
  // the board's memory, not its row format.
  const uint32_t shift = t.config->addressShift;
  const uint32_t line = y & 0x3FF;
  *offset = uint16_t(((uint32_t(y) * kTargaFrameWidth | (x & 0x3FFu)) << shift) & 0x7FFF);
  *bank = uint16_t(line >> (6 - shift));
  // A board line never straddles two pages.
  t.state->bankCrossed = 0;
  t.state->decoder.core.screen.bankCrossed = 0;
}

void TargaSelectBank(void* context, uint16_t bank) {
  auto& t = *static_cast<TargaBinding*>(context);
  platform::OutPort(uint16_t(t.config->portBase + kPageRegister), uint8_t(bank));
  // Another page lies behind the window now.
  t.state->decoder.core.screen.window = platform::FarPointer(t.config->memorySegment, 0);
}

StatusCode ViewCompressedTarga(TargaConfig& targa, CompressedState& s, const std::string& path, int16_t posX,
                               int16_t posY) {
  StatusCode rc = ResetDecodeState(s, path);
  if (rc < STATUS_OK) return rc;
  if (posX < kPositionNotGiven || posX > kMaxDisplayPosition) return STATUS_POSITION_X;
  if (posY < kPositionNotGiven || posY > kMaxDisplayPosition) return STATUS_POSITION_Y;
  if (FrameBeyondPeriod(s, path)) {
    // The board loop writes MCUs of the period layouts only: other frames
    // are decoded into a 24-bit image and written from it, as raster files
    // are, shrunk to the board when larger and not placed.
    ImageBuffer image{};
    rc = DecodeCompressedToImage(s, path, image);
    if (rc != STATUS_OK) return rc;
    const int16_t x = posX == kPositionNotGiven ? 0 : posX, y = posY == kPositionNotGiven ? 0 : posY;
    int16_t w = 0, h = 0;
    if (x != 0 || y != 0) {
      SetImagePosition(image, x, y);
    } else if (image.width > kTargaFrameWidth || image.height > kTargaFrameHeight) {
      w = std::min<int16_t>(image.width, kTargaFrameWidth);
      h = std::min<int16_t>(image.height, kTargaFrameHeight);
    }
    rc = ShowImageBufferTarga(targa, image, w, h);
    SetTargaPage(targa, -1);
    FreeImageStorage(image);
    return rc < 0 ? rc : STATUS_OK;
  }
  s.directScreen = 1;
  if (posX < kPositionNotGiven || posX > kMaxDisplayPosition) return STATUS_POSITION_X;
  if (posY < kPositionNotGiven || posY > kMaxDisplayPosition) return STATUS_POSITION_Y;
  if (posX != kPositionNotGiven) s.displayX = posX;
  if (posY != kPositionNotGiven) s.displayY = posY;
  s.screenWidth = kTargaFrameWidth;
  s.screenHeight = kTargaFrameHeight;
  s.displayBitsPerPixel = uint16_t(8 * targa.bytesPerPixel);
  s.rowAddressProc = &TargaRowAddress;
  s.display = nullptr;
  BoardDecode decode(targa, s);
  return decode.Run(path, posX, posY);
}

}  // namespace viewer
