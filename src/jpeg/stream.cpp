#include "jpeg/stream.h"

#include <cstring>

namespace jpeg {
namespace {

constexpr uint32_t kSequentialSkipWindow = 512;

uint16_t Want(uint64_t n) { return n > 65535 ? 65535 : uint16_t(n); }

// Asks the callback for the next fill (position -1) or a fill at an absolute
// position. The bytes of the new fill are all unread.
StatusCode CallReader(DecoderState& st, int32_t position, uint64_t wanted) {
  StreamSource& s = st.source;
  const uint8_t* fill = nullptr;
  uint16_t count = Want(wanted);
  StatusCode rc = st.work.streamReadProc.fn(st.work.streamReadProc.context, &fill, position, &count, &s.endFlag);
  if (rc != 0) return rc;
  if (position == -1)
    s.filePos += s.fillSize;
  else
    s.filePos = uint32_t(position);
  s.fillBase = fill;
  s.fillSize = fill ? count : 0;
  s.readPos = fill;
  s.available = s.fillSize;
  if (s.available) s.endFlag = 0;
  return 0;
}

// A refill for copying or skipping: nothing delivered is an error.
StatusCode CopyingRefill(DecoderState& st, int32_t position, uint64_t wanted) {
  StatusCode rc = CallReader(st, position, wanted);
  if (rc != 0) return rc;
  return st.source.available == 0 ? STATUS_NO_INPUT : 0;
}

StatusCode CopyFromCurrent(DecoderState& st, uint8_t* destination, uint16_t count, uint32_t hint) {
  StreamSource& s = st.source;
  uint32_t left = count;
  while (left > 0) {
    if (s.available == 0) {
      StatusCode rc = CopyingRefill(st, -1, uint64_t(hint) + left);
      if (rc != 0) return rc;
    }
    uint16_t n = left < s.available ? uint16_t(left) : s.available;
    std::memcpy(destination, s.readPos, n);
    destination += n;
    s.readPos += n;
    s.available = uint16_t(s.available - n);
    left -= n;
  }
  return 0;
}

StatusCode Copy(DecoderState& st, uint8_t* destination, int32_t position, uint16_t count, uint32_t hint) {
  StreamSource& s = st.source;
  if (position < -1) return STATUS_NO_INPUT;
  if (position >= 0) {
    uint32_t pos = uint32_t(position);
    uint32_t end = s.filePos + s.fillSize;
    if (pos >= s.filePos && pos < end) {
      s.readPos = s.fillBase + (pos - s.filePos);
      s.available = uint16_t(end - pos);
    } else if (pos >= end && pos - end < kSequentialSkipWindow) {
      uint32_t skip = pos - end;
      StatusCode rc = CopyingRefill(st, -1, uint64_t(hint) + skip + count);
      if (rc != 0) return rc;
      if (s.available < skip) return STATUS_NO_INPUT;
      s.readPos += skip;
      s.available = uint16_t(s.available - skip);
    } else {
      StatusCode rc = CopyingRefill(st, position, uint64_t(hint) + count);
      if (rc != 0) return rc;
    }
  }
  return CopyFromCurrent(st, destination, count, hint);
}

StatusCode Expose(DecoderState& st, const uint8_t** data, uint16_t* count, uint16_t* request) {
  StreamSource& s = st.source;
  *data = s.readPos;
  *count = 0;
  if (s.unitLimit == 0) {
    *request = 1;
    return 0;
  }
  if (s.available == 0) {
    uint16_t wasEnded = s.endFlag;
    StatusCode rc = CallReader(st, -1, uint64_t(s.readAhead) + s.unitLimit);
    if (rc != 0) return rc;
    if (s.available == 0) {
      if (wasEnded) return STATUS_NO_INPUT;
      s.endFlag = 1;
      *data = s.readPos;
      *request = 1;
      return 0;
    }
  }
  uint16_t n = s.unitLimit < s.available ? uint16_t(s.unitLimit) : s.available;
  *data = s.readPos;
  *count = n;
  s.readPos += n;
  s.available = uint16_t(s.available - n);
  s.unitLimit -= n;
  *request = s.unitLimit == 0 ? 1 : 0;
  return 0;
}

}  // namespace

void ResetStreamSource(StreamSource& source) {
  source = StreamSource{};
}

StatusCode ReadStream(DecoderState& st, void* destination, int32_t position, uint16_t* count, uint16_t* request) {
  StreamSource& s = st.source;
  uint32_t hint = s.requestHint;
  s.requestHint = 65535;
  if (!st.work.streamReadProc) return STATUS_NO_READ_PROC;
  switch (*request) {
    case REQ_FETCH_UNIT:
      return Expose(st, static_cast<const uint8_t**>(destination), count, request);
    case REQ_COPY_BYTES:
      return Copy(st, static_cast<uint8_t*>(destination), position, *count, hint);
    case REQ_SKIP_BYTES: {
      int64_t target = int64_t(StreamPosition(s)) + position;
      if (target < 0 || target > 0x7FFFFFFF) return STATUS_NO_INPUT;
      return Copy(st, nullptr, int32_t(target), 0, hint);
    }
    case REQ_FETCH_BYTES:
      s.unitLimit = *count;
      s.readAhead = hint;
      return Expose(st, static_cast<const uint8_t**>(destination), count, request);
    default:
      return STATUS_BAD_REQUEST;
  }
}

StatusCode FetchUnit(DecoderState& st, const uint8_t*& data, uint16_t& count, uint16_t& unitEnded) {
  uint16_t request = REQ_FETCH_UNIT;
  StatusCode rc = ReadStream(st, &data, -1, &count, &request);
  unitEnded = request;
  return rc;
}

StatusCode CopyBytes(DecoderState& st, uint8_t* destination, int32_t position, uint16_t count) {
  uint16_t request = REQ_COPY_BYTES;
  return ReadStream(st, destination, position, &count, &request);
}

StatusCode SkipBytes(DecoderState& st, int32_t distance) {
  uint16_t request = REQ_SKIP_BYTES, count = 0;
  return ReadStream(st, nullptr, distance, &count, &request);
}

StatusCode FetchBytes(DecoderState& st, const uint8_t*& data, uint16_t& count) {
  uint16_t request = REQ_FETCH_BYTES;
  return ReadStream(st, &data, -1, &count, &request);
}

}  // namespace jpeg
