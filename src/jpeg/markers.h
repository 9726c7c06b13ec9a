#pragma once
// The parser of JPEG interchange streams: SOI through the start of scan.
#include "jpeg/decoder_state.h"

namespace jpeg {

// Fills st.work (frame, tables, restart interval, densities) and the component
// selectors from the stream. Returns 0 or a status code.
StatusCode ParseMarkers(DecoderState& st);

// Marker codes the parser acts on.
enum MarkerCode : uint8_t {
  MARKER_SOF0 = 0xC0,
  MARKER_SOF1 = 0xC1,
  MARKER_SOF2 = 0xC2,
  MARKER_DHT = 0xC4,
  MARKER_DAC = 0xCC,
  MARKER_SOI = 0xD8,
  MARKER_EOI = 0xD9,
  MARKER_SOS = 0xDA,
  MARKER_DQT = 0xDB,
  MARKER_DNL = 0xDC,
  MARKER_DRI = 0xDD,
  MARKER_DHP = 0xDE,
  MARKER_EXP = 0xDF,
  MARKER_APP0 = 0xE0,
  MARKER_APP15 = 0xEF,
  MARKER_COM = 0xFE,
};

}  // namespace jpeg
