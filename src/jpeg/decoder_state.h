#pragma once
// The decoder's working state: one object per decoder (only one decode runs at
// a time), handed by reference to every stage. Each stage keeps its record
// here; tables are built once per image.
#include <cstdint>

#include "jpeg/stages/mcu.h"
#include "jpeg/params.h"
#include "jpeg/progressive.h"

namespace jpeg {

// The buffered byte source every compressed byte enters through.
struct StreamSource {
  uint32_t filePos = 0;               // stream position of the first byte of the fill
  const uint8_t* fillBase = nullptr;  // set by the read callback
  uint16_t fillSize = 0;
  const uint8_t* readPos = nullptr;   // next unread byte of the fill
  uint16_t available = 0;             // unread bytes of the fill
  uint32_t unitLimit = 0x0FFFFFFF;    // bytes left in the current data unit (a JTIF tile)
  uint32_t readAhead = 65535;         // extra bytes an exposing refill may ask for
  uint32_t requestHint = 65535;       // extra bytes the next copying refill asks for
  uint16_t endFlag = 0;               // an exposing refill has met the end of the stream
};

// The JTIF tile lists (owned here, from the platform heap) and their cursors.
struct TileCursors {
  uint32_t* byteCounts = nullptr;
  uint32_t* offsets = nullptr;
  uint16_t count = 0;                 // entries in both arrays
  uint16_t next = 0;                  // index of the next tile to start
  uint16_t tilesLeft = 0;             // tiles not yet started
};

struct Rect32 {
  uint32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The band geometry planned by PlanBands. Sizes in pixels and lines; 32-bit so
// that a 16-bit size rounded up to a tile or MCU multiple cannot wrap.
struct BandPlan {
  uint32_t tileWidth = 0, tileHeight = 0;                 // effective tile size (the image when untiled)
  uint32_t roundedTileWidth = 0, roundedTileHeight = 0;   // rounded up to the MCU
  uint32_t roundedImageWidth = 0, roundedImageHeight = 0; // rounded up to the rounded tile
  uint16_t bandMode = 0;                                  // 0..3
  uint32_t bandGroupWidth = 0;                            // pixels one DecodeMcuRow call decodes
  uint32_t sweepWidth = 0;                                // width swept per tile pass
  uint32_t bandStepWidth = 0, bandStepHeight = 0;         // steps of bandRect
  Rect32 mcuRowRect;
  Rect32 bandRect;
};

// What the set-up hands to the entropy-table preparation.
struct EntropySetupBlock {
  uint16_t mcusPerGroup = 0;          // bandGroupWidth / mcuWidth
  uint16_t restartInterval = 0;
  uint16_t outputSpace = 0;
  uint16_t channelBits[4] = {};
  uint16_t channelPad[4] = {};
  uint16_t colourMode = 0;
  uint16_t hSampling[4] = {};
  uint16_t vSampling[4] = {};
  // Components whose tables have the same contents share one pointer; entries
  // past the component count are null.
  const uint8_t* quantTables[4] = {};
  const uint8_t* dcTables[4] = {};
  const uint8_t* acTables[4] = {};
};

// How far the picture came from the file's data when the data ended early
// (a cut file; what follows is decoded from zero bits, as always): the image
// rows above the first MCU row a block of which began after the end, and for
// a progressive frame the scan the data ends in. Nothing decoded depends on it.
struct DataReach {
  int32_t wholeRows = -1;  // -1: the data reached every row
  uint16_t endScan = 0;    // progressive: 1-based scan the data ends in, 0 when none
  uint8_t endMarker = 0;   // the latest bytes read ended with the end-of-image marker
};

enum DecoderPhase : uint16_t { PHASE_IDLE = 0, PHASE_SET_UP = 2 };

struct DecoderState {
  uint16_t decoderPhase = PHASE_IDLE;
  DecoderParams work{};  // the working copy of the caller's record

  uint16_t componentCount = 3;  // of the frame: 1 or 3 (JTIF: SamplesPerPixel)
  uint16_t mcuWidth = 0, mcuHeight = 0;
  uint16_t bitsPerPixel = 0;

  // The matched layout and sampling pattern.
  int16_t layoutRow = -1;
  uint16_t bytesPerPixel = 0;
  int16_t patternRow = -1;
  uint16_t patternComponents = 0;
  uint16_t patternMcuWidth = 0, patternMcuHeight = 0;
  uint16_t bytesPerPatternMcuRow = 0;  // bytes per pixel x pattern MCU width
  uint16_t blocksPerComponent[3] = {};
  uint16_t maxBandMcus = 0;            // the widest band in pixels

  // Table numbers: quantisation per frame component (SOF), DC and AC per scan
  // component (SOS).
  uint8_t quantSelector[3] = {};
  uint8_t dcSelector[3] = {};
  uint8_t acSelector[3] = {};

  // Internal table storage for marker streams and JTIF.
  uint8_t quantStore[4][64] = {};
  uint8_t dcStore[2][kDcTableBytes] = {};
  uint8_t acStore[2][kAcTableBytes] = {};

  uint8_t segmentScratch[32] = {};

  // The frame marker the parser met (FF C0, C1 or C2) and the frame's
  // component identifiers, which progressive scans name.
  uint8_t frameMarker = 0;
  uint8_t componentId[3] = {};

  uint8_t topDownRows = 0;
  uint8_t noHorizontalSubsampling = 0;
  uint8_t jfifSeen = 0;
  uint8_t notJfifStart = 0;
  uint8_t segmentCallbackSet = 0;
  // Sampling flags for MCU assembly: component 0 samples 2 x 2 or 4 x 1.
  uint8_t pattern2x2 = 0;
  uint8_t pattern4x1 = 0;

  // The file the read callback reads sequentially, when there is one (-1
  // otherwise); the JFIF thumbnail step moves it past pixels that follow APP0.
  int16_t streamFile = -1;

  StreamSource source;
  TileCursors tiles;
  BandPlan bands;
  EntropySetupBlock entropySetup;

  // The decoding core's records: derived tables, bit reader, MCU workspace.
  CoreState core;

  ProgressiveState progressive;
  DataReach reach;
};

}  // namespace jpeg
