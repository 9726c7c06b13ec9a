#pragma once
// JPEG frames beyond the four sampling patterns and the Y Cb Cr transform of
// the period engine: RGB and CMYK/YCCK (Adobe APP14), four components, any
// sampling factors from 1 to 4, sequential scans of one component each, and
// 16-bit quantisation tables. They are decoded through whole component
// planes into a 24-bit ImageBuffer; the period engine keeps every frame it
// reads.
#include <cstdint>
#include <string>

#include "jpeg/decoder_state.h"
#include "jpeg/stages/plane_convert.h"
#include "platform/status.h"

struct ImageBuffer;

namespace jpeg {

// What the headers before the first scan say, as far as the choice of
// decoder goes.
struct FrameSurvey {
  uint8_t frameMarker = 0;  // 0: none met
  uint8_t precision = 0;
  uint8_t components = 0;
  uint8_t id[4] = {}, h[4] = {}, v[4] = {};
  int16_t adobeTransform = -1;  // -1: no Adobe APP14 segment
  uint8_t jfif = 0;             // a JFIF APP0 segment
  uint8_t wideQuant = 0;        // a DQT table of 16-bit entries
  uint8_t firstScanComponents = 0;
};

// Walks the markers of an open file from position `start` (its SOI) to the
// first scan header. False when the walk does not get that far.
bool SurveyFrame(int16_t file, int32_t start, FrameSurvey& survey);

// The colour transform the frame's components carry: Y Cb Cr under a JFIF
// header, else Adobe's transform, else R, G, B identifiers, else Y Cb Cr
// (CMYK for four components unless Adobe says YCCK).
PlaneTransform TransformOf(const FrameSurvey& survey);

// True for a sequential or progressive frame that only this decoder reads
// right, or that it refuses by its precision; the period engine's frames and
// the processes it refuses give false.
bool BeyondPeriodLayouts(const FrameSurvey& survey);

// Decodes the stream of `path` that starts at `start` into `image` (24 bits,
// blue first, picture line y in buffer row height - 1 - y). Returns 1, or a
// code with nothing held. Data that ends early is no failure: `reach` says
// how far it came, as the period engine reports it.
StatusCode DecodePlaneFrame(const std::string& path, int32_t start, ImageBuffer& image, DataReach& reach);

// The same for a stream in host memory from its SOI (for instance a
// JPEG-in-TIFF strip behind its tables, with one SOI and no EOI between
// them). `transform` overrides what the stream's markers say when the
// container knows better (TIFF's photometric); -1 keeps them.
// kPlanesInksAsStored: four components of ink as TIFF stores them (0 is no
// ink, where Adobe writers store 255), converted as CMYK.
constexpr int kPlanesInksAsStored = 16;
StatusCode DecodePlaneStream(const uint8_t* stream, size_t size, int transform, ImageBuffer& image,
                             DataReach& reach);

// A run of units of one picture (JPEG-in-TIFF strips or tiles coded in RGB
// or CMYK): each decoded alone, its rows into host memory, while the
// buffers and the Huffman lookups of unchanged tables stay for the next.
struct PlaneUnits;
PlaneUnits* NewPlaneUnits();  // nullptr when memory runs out
void FreePlaneUnits(PlaneUnits* units);

// A unit's pixels: blue first, top row first, `stride` bytes a row; rows
// past those asked for are not there. Valid until the run's next call.
struct PlaneUnitRows {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0, height = 0;  // the frame's
  uint32_t stride = 0;
};

// The stream is `tables` (from their SOI, without EOI) followed by `data`;
// `transform` as for DecodePlaneStream; the first `rows` rows are kept.
// With `into`, they go there instead (`intoStride` bytes a row, at most
// `intoWidth` pixels of each: a slot of a row of units side by side).
// Returns 1 or a code; `reach` as for DecodePlaneFrame.
StatusCode DecodePlaneUnit(PlaneUnits& units, const uint8_t* tables, uint32_t tablesLength, const uint8_t* data,
                           uint32_t length, int transform, uint32_t rows, PlaneUnitRows& out, DataReach& reach,
                           uint8_t* into = nullptr, uint32_t intoStride = 0, uint32_t intoWidth = 0);

}  // namespace jpeg
