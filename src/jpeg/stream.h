#pragma once
// ReadStream: the only way the decoder reads compressed bytes.
#include <cstdint>

#include "jpeg/decoder_state.h"

namespace jpeg {

enum StreamRequest : uint16_t {
  REQ_FETCH_UNIT = 0,   // expose the next unread bytes, at most unitLimit
  REQ_COPY_BYTES = 2,   // copy exactly count bytes, optionally from an absolute position
  REQ_SKIP_BYTES = 3,   // move forward by `position`, read as a distance
  REQ_FETCH_BYTES = 4,  // unitLimit = count, then as REQ_FETCH_UNIT
};

// destination: for the exposing requests the address of a `const uint8_t*`
// that receives the bytes' location, for REQ_COPY_BYTES the buffer. `request`
// in: the request code; out (exposing requests): 1 when the data unit ended.
StatusCode ReadStream(DecoderState& st, void* destination, int32_t position, uint16_t* count, uint16_t* request);

// The four requests, typed.
StatusCode FetchUnit(DecoderState& st, const uint8_t*& data, uint16_t& count, uint16_t& unitEnded);
StatusCode CopyBytes(DecoderState& st, uint8_t* destination, int32_t position, uint16_t count);
StatusCode SkipBytes(DecoderState& st, int32_t distance);
StatusCode FetchBytes(DecoderState& st, const uint8_t*& data, uint16_t& count);

// Back to the start of the stream: nothing buffered, the hint at its default.
void ResetStreamSource(StreamSource& source);

// The stream position of the next unread byte.
inline uint32_t StreamPosition(const StreamSource& s) { return s.filePos + s.fillSize - s.available; }

}  // namespace jpeg
