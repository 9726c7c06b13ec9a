#pragma once
// The caller-visible parameter record of the JPEG-family decoder and the two
// built-in tables that fix which output layouts and sampling patterns exist.
#include <cstdint>

#include "platform/status.h"

namespace jpeg {

// The read callback: `fill` receives where the delivered bytes lie, `position`
// is an absolute stream position or -1 to continue after the previous fill,
// `count` is in: bytes wanted, out: bytes delivered; the callback clears
// `endFlag`. Returns 0 or a negative status code. `context` is the callback's
// own record (the driver's file and input buffer).
struct ReadProc {
  using Fn = StatusCode (*)(void* context, const uint8_t** fill, int32_t position, uint16_t* count,
                            uint16_t* endFlag);
  Fn fn = nullptr;
  void* context = nullptr;
  explicit operator bool() const { return fn != nullptr; }
};

// The segment callback: application (0xE0..0xEF) and comment (0xFE) data, one
// chunk per call; a last call with chunkLength 0 follows a segment that came in
// several chunks. A non-zero return from a comment's callback aborts parsing.
struct SegmentProc {
  using Fn = StatusCode (*)(void* context, uint16_t marker, uint16_t total, uint16_t chunkLength,
                            const uint8_t** chunk);
  Fn fn = nullptr;
  void* context = nullptr;
  explicit operator bool() const { return fn != nullptr; }
};

enum StreamKind : uint16_t { STREAM_VORN = 0, STREAM_MARKERS = 1, STREAM_JTIF = 2 };

// Capacities of the raw Huffman tables: 16 code-length counts, then the values.
constexpr uint16_t kDcTableValues = 12;
constexpr uint16_t kAcTableValues = 162;
constexpr uint16_t kDcTableBytes = 16 + kDcTableValues;  // 28
constexpr uint16_t kAcTableBytes = 16 + kAcTableValues;  // 178

struct DecoderParams {
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t tileWidth = 0xFFFF;   // not below `width`: untiled
  uint16_t tileHeight = 0xFFFF;
  uint16_t restartInterval = 0;
  uint16_t streamKind = STREAM_MARKERS;
  uint16_t colourMode = 0;       // 0 Y Cb Cr, 1 grey; 2 and 3 are refused by the set-up
  uint16_t hSampling[4] = {2, 1, 1, 0};
  uint16_t vSampling[4] = {1, 1, 1, 0};
  const uint8_t* quantTables[4] = {};  // 64 entries, zigzag order
  const uint8_t* dcTables[4] = {};     // 16 counts, then at most 12 values
  const uint8_t* acTables[4] = {};     // 16 counts, then at most 162 values
  const uint32_t* tileByteCounts = nullptr;
  const uint32_t* tileOffsets = nullptr;
  uint16_t tileCount = 0;
  uint16_t densityUnits = 0;
  // JFIF: the density as a 64-bit float; JTIF: the 8 bytes of the rational as stored.
  double xDensity = 0;
  double yDensity = 0;
  ReadProc streamReadProc;
  SegmentProc segmentProc;
  uint16_t bandWidth = 0;        // both non-zero: this band size is used
  uint16_t bandHeight = 0;
  uint32_t memoryBudget = 0;     // bytes for one band of output pixels
  uint16_t outputSpace = 0;      // 0 colour, 1 grey
  uint16_t channelBits[4] = {8, 8, 8, 0};
  uint16_t channelPad[4] = {0, 0, 0, 0};
  uint16_t quality = 25;         // VORN quality factor
  uint16_t reserved[4] = {};
  uint16_t regionLeft = 0;
  uint16_t regionTop = 0;
  uint16_t regionRight = 0xFFFF;   // clamped to width - 1 by the set-up
  uint16_t regionBottom = 0xFFFF;  // clamped to height - 1
};

// The built-in default template every caller starts from.
extern const DecoderParams kDecoderParamsTemplate;

struct PixelLayout {
  uint16_t channelBits[4];
  uint16_t channelPad[4];
  uint16_t channels;
  uint16_t bytesPerPixel;
};
constexpr int kPixelLayoutCount = 4;
extern const PixelLayout PixelLayoutTable[kPixelLayoutCount];

struct SamplingPattern {
  uint16_t hSampling[4];
  uint16_t vSampling[4];
  uint16_t components;
  uint16_t mcuWidth;
  uint16_t mcuHeight;
};
constexpr int kSamplingPatternCount = 4;
extern const SamplingPattern SamplingPatternTable[kSamplingPatternCount];

// The row whose 8 words equal `bits` followed by `pad` (or `h` followed by
// `v`), or -1.
int FindPixelLayout(const uint16_t bits[4], const uint16_t pad[4]);
int FindSamplingPattern(const uint16_t h[4], const uint16_t v[4]);

}  // namespace jpeg
