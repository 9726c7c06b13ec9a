#include "jpeg/driver.h"

#include <algorithm>
#include <cstring>

#include "identify/identify.h"
#include "image/image_buffer.h"
#include "jpeg/plane_frame.h"
#include "jpeg/setup.h"
#include "jpeg/walk.h"
#include "platform/files.h"

namespace jpeg {

namespace {

// Rows wider than this cannot be shown; the screen writer maps at most this
// many pixels of a row.
constexpr uint32_t kScreenRowPixels = kConversionBufferBytes;

constexpr uint32_t kMaxOutputSize = 32767;  // what an ImageBuffer's geometry holds

}  // namespace

void SetLayout(DecoderParams& p, uint16_t bytesPerPixel) {
  static const uint16_t kBits[4][4] = {{8, 0, 0, 0}, {5, 5, 5, 0}, {8, 8, 8, 0}, {8, 8, 8, 0}};
  static const uint16_t kPad[4][4] = {{0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}, {0, 0, 8, 0}};
  const int row = bytesPerPixel - 1;
  p.outputSpace = bytesPerPixel == 1 ? 1 : 0;
  std::memcpy(p.channelBits, kBits[row], sizeof p.channelBits);
  std::memcpy(p.channelPad, kPad[row], sizeof p.channelPad);
}

namespace {

// A bank switch maps other display memory into the window: the host address
// of the window is taken again.
void SelectBankProc(void* context, uint16_t bank) {
  auto& s = *static_cast<CompressedState*>(context);
  if (!s.display) return;
  SelectBank(*s.display, bank);
  s.decoder.core.screen.window = platform::FarPointer(s.display->videoSegment, 0);
}

}  // namespace

// The JFIF probe: where the SOI lies, the row order, and the first-fill
// limit that ends the first fill with an APP0 whose thumbnail follows it.
StatusCode ProbeJfif(CompressedState& s) {
  uint8_t head[kJfifProbeBytes];
  const uint32_t n = platform::FileRead(s.file, head, sizeof head);
  const bool vornMagic = n >= 28 && std::memcmp(head + 24, "VORN", 4) == 0;
  s.topDownRows = uint8_t((n > 51 && head[51] == '1') || !vornMagic);
  uint32_t i = 0;
  while (i < 999 && i + 2 < n && !(head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF)) ++i;
  if (i >= 999 || i + 2 >= n) return STATUS_BAD_FORMAT;
  if (platform::FileSeek(s.file, int32_t(i), 0) != int32_t(i)) return STATUS_SHORT_READ;
  s.streamBase = int32_t(i);
  if (i + 19 < n && head[i + 3] == 0xE0 && head[i + 18] != 0 && head[i + 19] != 0)
    s.firstFillLimit = uint16_t(((head[i + 4] << 8) | head[i + 5]) + 4);
  s.decoder.streamFile = s.file;
  return 0;
}

namespace {

// Where decoded rows go once the band buffer holds them.
struct Delivery {
  CompressedState& s;
  ImageBuffer& image;
  ImageBuffer proxy8{};   // the screen writer's rows of palette indices
  ImageBuffer proxy24{};  // and of decoded pixels, for a 15/16-bit screen
  uint32_t rowBytes = 0;

  Delivery(CompressedState& state, ImageBuffer& target) : s(state), image(target) {}

  // One row in display order of decoding: to the buffer, or to the screen.
  StatusCode WriteRow(const uint8_t* row) {
    if (s.rowsDelivered >= s.outputHeight) return 0;
    const uint32_t index = s.rowsDelivered++;
    if (s.rowSink && s.toImageBuffer) {
      const StatusCode rc = s.rowSink(s.rowSinkContext, row, index);
      return rc < 0 ? rc : 0;
    }
    if (s.bufferAllocated) {
      const int32_t n = PutImageRow(image, row, int16_t(s.outputHeight - 1 - index), rowBytes);
      const StatusCode moved = RowMoved(n, rowBytes, true);
      return moved == STATUS_OK ? 0 : moved;
    }
    if (!s.screenDuringDecode || !s.display) return 0;
    const int16_t displayRow = int16_t(s.topDownRows ? index : s.outputHeight - 1 - index);
    const int16_t height = int16_t(s.outputHeight);
    if (s.screenSixteen) {
      ScreenLineOutput(*s.display, proxy24, row, int16_t(s.outputWidth), height, displayRow, s.window);
      return 0;
    }
    const uint32_t n = std::min<uint32_t>(s.outputWidth, kScreenRowPixels);
    if (s.decoder.componentCount == 1) {
      for (uint32_t x = 0; x < n; ++x) s.screenRow[x] = row[3 * x];
    } else {
      MapRowToPalette(s.keys, row, n, 24, s.screenRow, 256, 1);
    }
    ScreenLineOutput(*s.display, proxy8, s.screenRow, int16_t(n), height, displayRow, s.window);
    return 0;
  }

  // A decoded row; with line doubling it is preceded by its mean with the
  // row before (kept in the work row).
  StatusCode DecodedRow(const uint8_t* row) {
    StatusCode rc = 0;
    if (s.doubleHeight && s.rowsDecoded > 0) {
      AverageRows(s.workRow, s.workRow, row, rowBytes, s.outputBytesPerPixel);
      rc = WriteRow(s.workRow);
    }
    if (rc == 0) rc = WriteRow(row);
    if (s.doubleHeight) std::memcpy(s.workRow, row, rowBytes);
    ++s.rowsDecoded;
    return rc;
  }

  StatusCode Band(const BandRect& visible) {
    if (s.directScreen) return 0;
    const BandRows& b = s.bandRows;
    for (uint32_t y = visible.top; y <= visible.bottom; ++y) {
      if (y >= b.rows) return STATUS_BAND_ROW_MISSING;
      const platform::FarAddress a = b.table[y];
      const uint8_t* row = platform::FarPointer(a.seg, a.off) + size_t(visible.left) * s.outputBytesPerPixel;
      StatusCode rc = DecodedRow(row);
      if (rc) return rc;
    }
    return 0;
  }

  // After the image's last row the doubled output repeats it once.
  StatusCode Finish() {
    if (s.doubleHeight && s.rowsDecoded > 0 && !s.directScreen) return WriteRow(s.workRow);
    return 0;
  }

  // The screen for palette rows drawn while decoding: a 15/16-bit mode where
  // the card gives one, else the 8-bit mode with the image's palette.
  StatusCode PrepareScreen() {
    if (s.decoder.componentCount != 1) BuildKeyTable(s.keys, s.palette, 256);
    s.screenRow = static_cast<uint8_t*>(platform::FarAlloc(kScreenRowPixels));
    if (!s.screenRow) return STATUS_NO_MEMORY;
    InitImageBuffer(proxy8, int16_t(s.outputWidth), int16_t(s.outputHeight), 8);
    std::memcpy(proxy8.palette, s.palette, sizeof proxy8.palette);
    proxy8.posX = s.originX;
    proxy8.posY = s.originY;
    InitImageBuffer(proxy24, int16_t(s.outputWidth), int16_t(s.outputHeight), 24);
    proxy24.blueFirst = 1;
    proxy24.posX = s.originX;
    proxy24.posY = s.originY;
    if (!s.display) return 0;
    PrepareScreenWindow(*s.display, proxy8, s.window);
    s.screenSixteen = uint8_t(s.display->screenBitsPerPixel == 16);
    return 0;
  }
};

}  // namespace

void* TryHugeAlloc(uint32_t bytes) {
  void* p = platform::FarAlloc(bytes);
  if (p && platform::AddressOf(p).off != 0) {
    platform::FarFree(p);
    return nullptr;
  }
  return p;
}

StatusCode ProbeMemoryBudget(CompressedState& s, uint32_t& budget) {
  budget = 0;
  if (s.directScreen) {
    budget = kDirectScreenBudget;
    return 0;
  }
  uint32_t size = kProbeStart;
  void* block = nullptr;
  do {
    size -= 1024;
    block = TryHugeAlloc(size);
  } while (!block && size > kProbeFloor);
  if (!block) return STATUS_NO_MEMORY;
  platform::FarFree(block);
  budget = size - kProbeReserve;
  return 0;
}

uint32_t BandBudget(uint32_t budget, uint32_t inputCapacity, uint32_t largestFree) {
  if (budget <= inputCapacity) return 0;
  const uint32_t band = budget - inputCapacity;
  // What the largest free block holds beyond the band and the probe's reserve.
  const uint32_t beside = largestFree > band + kProbeReserve ? largestFree - band - kProbeReserve : 0;
  const uint32_t lacking = beside >= kDecoderTableBytes ? 0 : kDecoderTableBytes - beside;
  return band > lacking ? band - lacking : 0;
}

StatusCode DriverReadProc(void* context, const uint8_t** fill, int32_t position, uint16_t* count,
                          uint16_t* endFlag) {
  auto& s = *static_cast<CompressedState*>(context);
  *endFlag = 0;
  *fill = s.inputBuffer;
  if (position != -1) {
    const int32_t target = position + s.streamBase;
    if (position < 0 || platform::FileSeek(s.file, target, 0) != target) return STATUS_SHORT_READ;
  }
  uint32_t want = s.firstFillLimit ? s.firstFillLimit : *count;
  want = std::min<uint32_t>(want, s.inputCapacity);
  // The limit only shapes the first fill: the marker parser skips a
  // thumbnail after it, and later fills may be as large as the buffer.
  s.firstFillLimit = 0;
  uint32_t n = platform::FileRead(s.file, s.inputBuffer, want);
  const bool endMarker = n >= 2 && s.inputBuffer[n - 2] == 0xFF && s.inputBuffer[n - 1] == 0xD9;
  if (n > 0) s.decoder.reach.endMarker = endMarker;
  if (endMarker) n -= 2;
  if (s.vornFile)
    for (uint32_t i = 0; i < n; ++i) s.inputBuffer[i] = uint8_t(s.inputBuffer[i] + kVornByteOffset);
  *count = uint16_t(n);
  return 0;
}

StatusCode AllocateBandRows(CompressedState& s, uint16_t bandWidth, uint16_t bandHeight, uint16_t bytesPerPixel) {
  BandRows& b = s.bandRows;
  FreeBandRows(s);
  if (bandHeight == 0) return STATUS_BAND_ROW_MISSING;
  b.table = static_cast<platform::FarAddress*>(platform::FarAlloc(uint32_t(bandHeight) * sizeof(platform::FarAddress)));
  if (!b.table) return STATUS_NO_MEMORY;
  for (uint16_t i = 0; i < bandHeight; ++i) b.table[i] = platform::FarAddress{};
  b.rows = bandHeight;
  b.rowBytes = uint32_t(bandWidth) * bytesPerPixel;
  if (s.directScreen) return 0;
  if (b.rowBytes == 0 || b.rowBytes > 65536) return STATUS_NO_MEMORY;

  // Fewer than 8 rows to a block: every row gets a block of its own.
  const uint32_t fit = kBandBlockBytes / b.rowBytes;
  b.rowsPerBlock = uint16_t(fit < 8 ? 1 : std::min<uint32_t>(fit, bandHeight));
  b.blockCount = uint16_t((bandHeight + b.rowsPerBlock - 1) / b.rowsPerBlock);
  b.blocks = static_cast<void**>(platform::FarAlloc(uint32_t(b.blockCount) * sizeof(void*)));
  if (!b.blocks) return STATUS_NO_MEMORY;
  std::memset(b.blocks, 0, size_t(b.blockCount) * sizeof(void*));
  uint16_t row = 0;
  for (uint16_t k = 0; k < b.blockCount; ++k) {
    const uint16_t n = uint16_t(std::min<uint32_t>(b.rowsPerBlock, bandHeight - row));
    b.blocks[k] = TryHugeAlloc(uint32_t(n) * b.rowBytes);
    if (!b.blocks[k]) return STATUS_NO_MEMORY;
    const platform::FarAddress base = platform::AddressOf(b.blocks[k]);
    for (uint16_t i = 0; i < n; ++i, ++row)
      b.table[row] = platform::FarAddress{base.seg, uint16_t(base.off + i * b.rowBytes)};
  }
  for (uint16_t i = 0; i < bandHeight; ++i)
    if (b.table[i].seg == 0) return STATUS_BAND_ROW_MISSING;
  return 0;
}

void FreeBandRows(CompressedState& s) {
  BandRows& b = s.bandRows;
  if (b.blocks)
    for (uint16_t k = 0; k < b.blockCount; ++k) platform::FarFree(b.blocks[k]);
  platform::FarFree(b.blocks);
  platform::FarFree(b.table);
  b = BandRows{};
}

void InterpolateRows(uint8_t* destination, const uint8_t* source, uint16_t n, uint32_t rowLength,
                     uint16_t bytesPerPixel) {
  if (n == 0) return;
  // From the last row back, so that the destination may be the source block.
  for (uint32_t i = n; i-- > 0;)
    std::memmove(destination + size_t(2 * i) * rowLength, source + size_t(i) * rowLength, rowLength);
  for (uint32_t i = 0; i + 1 < n; ++i)
    AverageRows(destination + size_t(2 * i + 1) * rowLength, destination + size_t(2 * i) * rowLength,
                destination + size_t(2 * i + 2) * rowLength, rowLength, bytesPerPixel);
  std::memmove(destination + size_t(2 * n - 1) * rowLength, destination + size_t(2 * n - 2) * rowLength, rowLength);
}

StatusCode DecodeCompressedFile(CompressedState& s, const std::string& path, ImageBuffer& image) {
  DecoderState& st = s.decoder;
  StatusCode result = 0;
  Delivery delivery(s, image);
  BandRect visible;

  s.rowsDecoded = s.rowsDelivered = 0;
  s.bufferAllocated = s.screenDuringDecode = 0;
  s.firstFillLimit = 0;
  s.streamBase = 0;
  s.doubleHeight = uint8_t(s.vornFile && (s.vornFlags & VORN_DOUBLE_HEIGHT));
  if (s.doubleHeight && !s.directScreen) {
    s.workRow = static_cast<uint8_t*>(platform::FarAlloc(kWorkRowBytes));
    if (!s.workRow) return STATUS_NO_MEMORY;
  }
  if (ProbeMemoryBudget(s, s.budget) != 0) {
    platform::FarFree(s.workRow);
    s.workRow = nullptr;
    return STATUS_NO_MEMORY;
  }

  DecoderParams params = kDecoderParamsTemplate;
  s.file = platform::FileOpenRead(path);
  if (s.file <= 0) {
    s.file = -1;
    result = STATUS_DECODER_CANNOT_OPEN;
    goto end;
  }
  if (s.vornFile) {
    uint8_t magic[4];
    platform::FileRead(s.file, magic, sizeof magic);
  }
  s.inputCapacity = uint16_t(s.budget / 4 < kInputBufferLimit ? s.budget / 4 : kInputBufferLimit);
  s.inputBuffer = static_cast<uint8_t*>(TryHugeAlloc(s.inputCapacity));
  if (!s.inputBuffer) {
    result = STATUS_NO_MEMORY;
    goto end;
  }

  params.streamReadProc = ReadProc{&DriverReadProc, &s};
  params.segmentProc = SegmentProc{};
  params.memoryBudget = BandBudget(s.budget, s.inputCapacity, platform::FarCoreLeft());
  s.paletteImage = 0;
  if (s.vornFile) {
    ReadVornHeader(s.file, s.vornHeader);
    VornDecodeFlags flags;
    result = TakeVornHeader(s.vornHeader, st, params, s.vornQuant, flags);
    if (result) goto end;
    s.paletteImage = flags.paletteImage;
    if (flags.paletteImage) std::memcpy(s.palette, s.vornHeader.palette, sizeof s.palette);
    const int32_t scan = platform::FileSeek(s.file, 0, 1);
    s.streamBase = scan < 0 ? 0 : scan;
  } else if (s.jtifFile) {
    params.streamKind = STREAM_JTIF;
  } else {
    result = ProbeJfif(s);
    if (result) goto end;
    // Frames beyond the period layouts decode through whole planes into the
    // 24-bit image; the direct bindings do not take them.
    FrameSurvey survey;
    const bool beyond = SurveyFrame(s.file, s.streamBase, survey) &&
                        (BeyondPeriodLayouts(survey) || (s.planesForEveryFrame && s.toImageBuffer && !s.directScreen));
    if (platform::FileSeek(s.file, s.streamBase, 0) != s.streamBase) {
      result = STATUS_SHORT_READ;
      goto end;
    }
    if (beyond) {
      if (s.directScreen || !s.toImageBuffer) {
        result = STATUS_BAD_FORMAT;
        goto end;
      }
      result = DecodePlaneFrame(path, s.streamBase, image, st.reach);
      if (result == STATUS_OK) {
        s.bufferAllocated = 1;
        s.outputWidth = uint16_t(image.width);
        s.outputHeight = uint16_t(image.height);
        result = 0;
      }
      goto end;
    }
  }

  s.outputBytesPerPixel = s.directScreen ? uint16_t(s.displayBitsPerPixel / 8) : 3;
  if (s.outputBytesPerPixel < 1 || s.outputBytesPerPixel > 4) {
    result = STATUS_BAD_FORMAT;
    goto end;
  }
  SetLayout(params, s.outputBytesPerPixel);

  result = SetUpDecoder(st, params);
  if (result) goto end;
  if (params.hSampling[0] == 1) st.noHorizontalSubsampling = 1;
  if (params.hSampling[0] == 2 && params.vSampling[0] == 2) st.pattern2x2 = 1;
  if (params.hSampling[0] == 4 && params.vSampling[0] == 1) st.pattern4x1 = 1;
  if (!s.vornFile && s.jtifFile) s.topDownRows = st.topDownRows;
  if (s.vornFile) s.topDownRows = st.topDownRows;

  result = AllocateBandRows(s, params.bandWidth, params.bandHeight, st.bytesPerPixel);
  if (result) goto end;

  {
    const uint32_t height = uint32_t(params.height) * (s.doubleHeight ? 2 : 1);
    // Rows handed straight to a host sink are never stored, so the tools take
    // every height a frame holds.
    const bool sunk = s.rowSink && s.toImageBuffer && !s.directScreen;
    if (params.width > kMaxOutputSize || height > (sunk ? 65535u : kMaxOutputSize) ||
        (s.doubleHeight && !s.directScreen && uint32_t(params.width) * s.outputBytesPerPixel > kWorkRowBytes)) {
      result = STATUS_NO_MEMORY;
      goto end;
    }
    s.outputWidth = params.width;
    s.outputHeight = uint16_t(height);
    s.lastOutputLine = int32_t(height) - 1;
    const int32_t vx = s.vornFile ? s.vornHeader.xOrigin : 0, vy = s.vornFile ? s.vornHeader.yOrigin : 0;
    s.originX = int16_t(std::min<int32_t>(s.displayX + vx, kMaxOutputSize));
    s.originY = int16_t(std::min<int32_t>(s.displayY + vy, kMaxOutputSize));
    delivery.rowBytes = uint32_t(s.outputWidth) * s.outputBytesPerPixel;
  }

  if (st.componentCount == 1) {
    for (int k = 0; k < 256; ++k) s.palette[3 * k] = s.palette[3 * k + 1] = s.palette[3 * k + 2] = uint8_t(k);
    s.paletteImage = 1;
    if (s.directScreen) LoadPalette(s.palette);
  }

  if (s.directScreen) {
    ScreenBinding& b = st.core.screen;
    st.core.directScreen = 1;
    b.rowAddressProc = s.rowAddressProc;
    b.selectBank = &SelectBankProc;
    b.context = &s;
    b.window = platform::FarPointer(s.display ? s.display->videoSegment : 0xA000, 0);
    b.bankSize = 65536;
    b.screenWidth = s.screenWidth;
    b.screenHeight = s.screenHeight;
    b.displayX = uint16_t(std::max<int16_t>(s.originX, 0));
    b.displayY = uint16_t(std::max<int16_t>(s.originY, 0));
    b.outputHeight = s.outputHeight;
    b.topDownRows = s.topDownRows;
    b.doubleHeight = s.doubleHeight;
    b.reductionFactor = 1;
    b.currentBank = -1;
  }

  result = DecodeNextBand(st, s.bandRows.table, visible);
  if (result) goto end;
  s.screenDuringDecode = uint8_t(s.screenOutputAllowed && s.paletteImage && !s.directScreen);

  if (s.toImageBuffer && !s.directScreen && s.rowSink) {
    InitImageBuffer(image, int16_t(s.outputWidth), int16_t(s.outputHeight), 24);
    image.blueFirst = 1;
    image.rowOrder = s.topDownRows ? 0 : 2;
    s.screenDuringDecode = 0;
  } else if (s.toImageBuffer && !s.directScreen && !s.screenDuringDecode) {
    InitImageBuffer(image, int16_t(s.outputWidth), int16_t(s.outputHeight), 24);
    image.purpose = "the decoded picture";
    result = AllocImageStorage(image, MEM_NOT_CONVENTIONAL);
    if (result != STATUS_OK) {
      FreeImageStorage(image);
      goto end;
    }
    result = 0;
    image.blueFirst = 1;
    s.bufferAllocated = 1;
  }

  if (params.bandWidth != params.width) {
    result = STATUS_NO_MEMORY;
    goto end;
  }
  if (s.screenDuringDecode) {
    result = delivery.PrepareScreen();
    if (result) goto end;
  }

  while (!visible.empty() && result == 0) {
    result = delivery.Band(visible);
    if (result == 0) result = DecodeNextBand(st, s.bandRows.table, visible);
  }
  if (result == 0) result = delivery.Finish();

end:
  if (st.decoderPhase != PHASE_IDLE) EndDecoder(st);
  ReleaseDecoderTables(st);
  platform::FarFree(s.workRow);
  s.workRow = nullptr;
  platform::FarFree(s.inputBuffer);
  s.inputBuffer = nullptr;
  FreeBandRows(s);
  platform::FarFree(s.screenRow);
  s.screenRow = nullptr;
  if (s.file > 0) platform::FileClose(s.file);
  s.file = -1;
  st.streamFile = -1;
  if (result < 0 && s.bufferAllocated) {
    FreeImageStorage(image);
    s.bufferAllocated = 0;
  }
  return result == 0 ? STATUS_OK : result;
}

// --- Whole files ----------------------------------------------------------

namespace {

constexpr uint16_t kClassifyBytes = 1000;
constexpr uint16_t kTiffTagCompression = 259;
constexpr uint16_t kTiffCompressionJpeg = 6;
constexpr int kTiffEntriesSearched = 23;

bool Identified(const std::string& path) {
  FormatReport report;
  return IdentifyFile(path, report) == STATUS_OK;
}

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(Le16(p)) | uint32_t(Le16(p + 2)) << 16; }

// A little-endian TIFF whose directory (taken to be at position 8) says
// Compression 6 is JTIF; anything else is plain TIFF.
int16_t ClassifyTiff(const std::string& path) {
  const int16_t file = platform::FileOpenRead(path);
  if (file <= 0) return CLASS_UNKNOWN;
  uint8_t head[10];
  int16_t result = CLASS_TIFF;
  if (platform::FileRead(file, head, sizeof head) == sizeof head) {
    const uint16_t entries = Le16(head + 8);
    for (int i = 0; i < kTiffEntriesSearched && i < entries; ++i) {
      uint8_t e[12];
      if (platform::FileRead(file, e, sizeof e) != sizeof e) break;
      if (Le16(e) != kTiffTagCompression) continue;
      const uint32_t value = Le16(e + 2) == 3 ? Le16(e + 8) : Le32(e + 8);
      if (value == kTiffCompressionJpeg) result = KIND_JTIF;
      break;
    }
  }
  platform::FileClose(file);
  return result;
}

void ResetDecoder(DecoderState& st) {
  // Nothing of a previous decode survives; its tables were released at its end.
  if (st.decoderPhase != PHASE_IDLE) EndDecoder(st);
  ReleaseDecoderTables(st);
  st.componentCount = 3;
  st.topDownRows = 0;
  st.noHorizontalSubsampling = 0;
  st.pattern2x2 = 0;
  st.pattern4x1 = 0;
  st.streamFile = -1;
  st.core.directScreen = 0;
  st.core.screen = ScreenBinding{};
  st.core.dataRanOut = 0;
  st.reach = DataReach{};
}

}  // namespace

int16_t ClassifyCompressedFile(CompressedState& s, const std::string& path) {
  const int16_t file = platform::FileOpenRead(path);
  if (file <= 0) return CLASS_UNKNOWN;
  uint8_t b[kClassifyBytes] = {};
  const uint32_t n = platform::FileRead(file, b, sizeof b);
  platform::FileClose(file);

  s.headerByte6 = b[6];
  s.headerWidth = Le16(b + 12);
  s.headerHeight = Le16(b + 14);
  s.headerByte16 = b[16];

  if (n >= 4 && std::memcmp(b, "VORN", 4) == 0) {
    s.vornFlags = b[6];
    s.colourMapByte = b[5];
    return KIND_VORN;
  }
  if (n >= 3 && b[0] == 0x0A && (b[1] == 5 || b[1] == 3) && b[2] == 1)
    return Identified(path) ? CLASS_PCX : CLASS_UNKNOWN;
  if (n >= 3 && std::memcmp(b, "GIF", 3) == 0) return Identified(path) ? CLASS_GIF : CLASS_UNKNOWN;
  if (n >= 3 && std::memcmp(b, "II*", 3) == 0) {
    const int16_t kind = ClassifyTiff(path);
    if (kind == KIND_JTIF) return kind;
    return Identified(path) ? CLASS_TIFF : CLASS_UNKNOWN;
  }
  if (n >= 4 && b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == '*') return CLASS_TIFF;
  if (n >= 2 && b[0] == 'B' && b[1] == 'M') return CLASS_BMP;
  for (uint32_t i = 0; i + 2 < n && i < 999; ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF) return Identified(path) ? int16_t(KIND_JFIF) : CLASS_UNKNOWN;
  if (s.headerWidth != 0 && s.headerHeight != 0 && s.headerByte16 >= 8 && s.headerByte16 <= 32)
    return CLASS_HEADERLESS_TGA;
  return CLASS_UNKNOWN;
}

StatusCode ResetDecodeState(CompressedState& s, const std::string& path) {
  static_cast<CompressedSettings&>(s) = CompressedSettings{};
  ResetDecoder(s.decoder);
  const int16_t kind = ClassifyCompressedFile(s, path);
  switch (kind) {
    case KIND_VORN: s.vornFile = 1; break;
    case KIND_JFIF: s.vornFile = 0; break;
    case KIND_JTIF: s.vornFile = 0, s.jtifFile = 1; break;
    default: return STATUS_BAD_FORMAT;
  }
  s.compressedKind = kind;
  return STATUS_OK;
}

bool FrameBeyondPeriod(const CompressedState& s, const std::string& path) {
  if (s.compressedKind != KIND_JFIF) return false;
  const int16_t file = platform::FileOpenRead(path);
  if (file <= 0) return false;
  uint8_t head[kJfifProbeBytes];
  const uint32_t n = platform::FileRead(file, head, sizeof head);
  uint32_t i = 0;
  while (i < 999 && i + 2 < n && !(head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF)) ++i;
  FrameSurvey survey;
  const bool beyond = i < 999 && i + 2 < n && SurveyFrame(file, int32_t(i), survey) && BeyondPeriodLayouts(survey);
  platform::FileClose(file);
  return beyond;
}

StatusCode DecodeCompressedToImage(CompressedState& s, const std::string& path, ImageBuffer& image) {
  StatusCode rc = ResetDecodeState(s, path);
  if (rc <= 0) return rc;
  s.toImageBuffer = 1;
  rc = DecodeCompressedFile(s, path, image);
  if (rc <= 0) {
    FreeImageStorage(image);
    return rc;
  }
  image.rowOrder = s.topDownRows ? 0 : 2;
  return STATUS_OK;
}

StatusCode DecodeCompressedToRows(CompressedState& s, const std::string& path, ImageBuffer& image,
                                  DecodedRowSink sink, void* context) {
  StatusCode rc = ResetDecodeState(s, path);
  if (rc <= 0) return rc;
  s.toImageBuffer = 1;
  s.rowSink = sink;
  s.rowSinkContext = context;
  rc = DecodeCompressedFile(s, path, image);
  s.rowSink = nullptr;
  s.rowSinkContext = nullptr;
  if (rc <= 0) return rc;
  image.rowOrder = s.topDownRows ? 0 : 2;
  return STATUS_OK;
}

}  // namespace jpeg
