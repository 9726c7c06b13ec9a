#include "jpeg/markers.h"

#include <cstring>

#include "jpeg/progressive.h"
#include "jpeg/stream.h"
#include "platform/files.h"

namespace jpeg {
namespace {

constexpr uint16_t kMaxFramePayload = 17;
constexpr uint16_t kMaxScanPayload = 12;
constexpr uint16_t kMaxHuffmanPayload = 416;
constexpr uint16_t kMaxQuantPayload = 260;
constexpr uint16_t kJfifHeaderBytes = 14;
constexpr uint16_t kScratchBytes = sizeof(DecoderState::segmentScratch);

uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

bool IsJfifId(const uint8_t* p) { return std::memcmp(p, "JFIF", 5) == 0; }

StatusCode ReadPayloadLength(DecoderState& st, uint16_t& payload) {
  StatusCode rc = CopyBytes(st, st.segmentScratch, -1, 2);
  if (rc != 0) return rc;
  uint16_t length = Be16(st.segmentScratch);
  if (length < 2) return STATUS_BAD_FORMAT;  // the length counts itself
  payload = uint16_t(length - 2);
  return 0;
}

StatusCode ParseFrame(DecoderState& st) {
  uint16_t payload = 0;
  StatusCode rc = ReadPayloadLength(st, payload);
  if (rc != 0) return rc;
  if (payload > kMaxFramePayload) return STATUS_BAD_FORMAT;
  uint8_t* s = st.segmentScratch;
  if ((rc = CopyBytes(st, s, -1, payload)) != 0) return rc;
  if (payload < 6) return STATUS_BAD_FORMAT;
  // Extended and progressive frames may carry 12-bit samples, which the
  // 8-bit engine does not take (whatever their components).
  if (st.frameMarker != MARKER_SOF0 && s[0] != 8) return STATUS_UNSUPPORTED_PROCESS;
  uint8_t count = s[5];
  if (count != 1 && count != 3) return STATUS_BAD_FORMAT;
  if (payload < 6 + 3 * count) return STATUS_BAD_FORMAT;  // the component list runs past the segment
  DecoderParams& p = st.work;
  p.height = Be16(s + 1);
  p.width = Be16(s + 3);
  st.componentCount = count;
  for (int i = 0; i < count; ++i) {
    const uint8_t* c = s + 6 + 3 * i;  // identifier ignored: components go by order
    p.hSampling[i] = uint16_t(c[1] >> 4);
    p.vSampling[i] = uint16_t(c[1] & 15);
    st.quantSelector[i] = c[2];
    st.componentId[i] = c[0];
  }
  st.noHorizontalSubsampling = p.hSampling[0] == 1 && p.hSampling[1] == 1 && p.hSampling[2] == 1;
  return 0;
}

StatusCode ParseScan(DecoderState& st) {
  uint16_t payload = 0;
  StatusCode rc = ReadPayloadLength(st, payload);
  if (rc != 0) return rc;
  if (payload > kMaxScanPayload) return STATUS_BAD_FORMAT;
  uint8_t* s = st.segmentScratch;
  if ((rc = CopyBytes(st, s, -1, payload)) != 0) return rc;
  if (st.progressive.active) {
    // A progressive scan codes one component or several, and is decoded
    // from its header by the progressive stage.
    if (payload < 1 || s[0] < 1 || s[0] > st.componentCount || payload < 4 + 2 * s[0]) return STATUS_BAD_FORMAT;
    std::memcpy(st.progressive.scanHeader, s, payload);
    st.progressive.scanHeaderBytes = payload;
    return 0;
  }
  if (payload < 1 || s[0] != st.componentCount) return STATUS_BAD_FORMAT;
  if (payload < 1 + 2 * s[0]) return STATUS_BAD_FORMAT;
  for (int i = 0; i < s[0]; ++i) {
    uint8_t tables = s[2 + 2 * i];
    st.dcSelector[i] = uint8_t(tables >> 4);
    st.acSelector[i] = uint8_t(tables & 15);
  }
  return 0;
}

StatusCode ParseHuffmanTables(DecoderState& st) {
  if (st.progressive.active) return ParseProgressiveHuffman(st);
  uint16_t payload = 0;
  StatusCode rc = ReadPayloadLength(st, payload);
  if (rc != 0) return rc;
  if (payload > kMaxHuffmanPayload) return STATUS_BAD_FORMAT;
  uint8_t* s = st.segmentScratch;
  uint16_t left = payload;
  while (left > 0) {
    if (left < 17) return STATUS_BAD_FORMAT;
    if ((rc = CopyBytes(st, s, -1, 17)) != 0) return rc;
    uint8_t* table = nullptr;
    uint8_t* mirror = nullptr;
    bool dc = true;
    switch (s[0]) {
      case 0x00: table = st.dcStore[0], mirror = st.dcStore[1]; break;
      case 0x01: table = st.dcStore[1]; break;
      case 0x10: table = st.acStore[0], mirror = st.acStore[1], dc = false; break;
      case 0x11: table = st.acStore[1], dc = false; break;
      default: return STATUS_BAD_FORMAT;
    }
    uint16_t values = 0;
    for (int i = 1; i <= 16; ++i) values = uint16_t(values + s[i]);
    // Refused before anything is stored: the storage holds 12 or 162 values.
    if (dc && values > kDcTableValues) return STATUS_BAD_DC_TABLE;
    if (!dc && values > kAcTableValues) return STATUS_BAD_AC_TABLE;
    if (17 + values > left) return STATUS_BAD_FORMAT;
    std::memcpy(table, s + 1, 16);
    if ((rc = CopyBytes(st, table + 16, -1, values)) != 0) return rc;
    if (mirror) std::memcpy(mirror, table, 16 + values);
    left = uint16_t(left - 17 - values);
  }
  return 0;
}

StatusCode ParseQuantTables(DecoderState& st) {
  uint16_t payload = 0;
  StatusCode rc = ReadPayloadLength(st, payload);
  if (rc != 0) return rc;
  if (payload > kMaxQuantPayload || payload % 65 != 0) return STATUS_BAD_FORMAT;
  uint16_t tables = payload / 65;
  uint8_t* s = st.segmentScratch;
  for (uint16_t t = 0; t < tables; ++t) {
    if ((rc = CopyBytes(st, s, -1, 1)) != 0) return rc;
    if (s[0] >> 4) return STATUS_BAD_FORMAT;  // only 8-bit entries
    uint8_t slot = s[0] & 15;
    if (slot > 3) return STATUS_BAD_QUANT_TABLE;  // there are four slots
    if ((rc = CopyBytes(st, st.quantStore[slot], -1, 64)) != 0) return rc;
    if (tables == 1 && slot != 1) std::memcpy(st.quantStore[1], st.quantStore[slot], 64);
  }
  return 0;
}

// DNL and DRI: only the first two payload bytes count; a longer payload is
// passed over rather than copied past the scratch buffer.
StatusCode ParseShortValue(DecoderState& st, uint16_t& value) {
  uint16_t payload = 0;
  StatusCode rc = ReadPayloadLength(st, payload);
  if (rc != 0) return rc;
  if (payload < 2) return STATUS_BAD_FORMAT;
  uint16_t kept = payload < kScratchBytes ? payload : kScratchBytes;
  if ((rc = CopyBytes(st, st.segmentScratch, -1, kept)) != 0) return rc;
  if (payload > kept && (rc = SkipBytes(st, payload - kept)) != 0) return rc;
  value = Be16(st.segmentScratch);
  return 0;
}

StatusCode CallSegmentProc(DecoderState& st, uint8_t code, uint16_t total, uint16_t length, const uint8_t* chunk) {
  if (!st.work.segmentProc) return 0;
  return st.work.segmentProc.fn(st.work.segmentProc.context, code, total, length, &chunk);
}

// Moves past thumbnail pixels that a 16-byte JFIF APP0 declares but keeps
// outside its length: w x h bytes, or 3 x w x h when the byte after the
// first w x h is not FFh.
StatusCode SkipOutsideThumbnail(DecoderState& st, uint8_t w, uint8_t h) {
  int32_t pixels = int32_t(w) * h;
  if (pixels == 0) return 0;
  StreamSource& s = st.source;
  if (st.streamFile >= 0 && s.available == 0) {
    // The fill ended with the segment: the next fill continues where the file is.
    uint8_t b = 0;
    if (platform::FileSeek(st.streamFile, pixels, 1) < 0) return STATUS_SHORT_READ;
    if (platform::FileRead(st.streamFile, &b, 1) == 1 && b == 0xFF) {
      if (platform::FileSeek(st.streamFile, -1, 1) < 0) return STATUS_SHORT_READ;
    } else if (platform::FileSeek(st.streamFile, 2 * pixels - 1, 1) < 0) {
      return STATUS_SHORT_READ;
    }
    return 0;
  }
  // Otherwise step over the pixels inside the stream.
  uint32_t end = StreamPosition(s);
  uint8_t b = 0;
  StatusCode rc = CopyBytes(st, &b, int32_t(end + pixels), 1);
  if (rc != 0) return rc;
  return CopyBytes(st, nullptr, int32_t(end + (b == 0xFF ? pixels : 3 * pixels)), 0);
}

StatusCode ParseApplication(DecoderState& st, uint8_t code) {
  uint16_t payload = 0;
  StatusCode rc = ReadPayloadLength(st, payload);
  if (rc != 0) return rc;
  if (payload == 0) return 0;
  const uint8_t* chunk = nullptr;
  uint16_t n = payload;
  if ((rc = FetchBytes(st, chunk, n)) != 0) return rc;
  if (n == 0) return STATUS_NO_INPUT;
  // Bytes 12 and 13 of a short JFIF APP0 declare a thumbnail kept after it.
  bool outsideThumbnail = code == MARKER_APP0 && payload >= kJfifHeaderBytes && payload <= 16 &&
                          n >= kJfifHeaderBytes && IsJfifId(chunk);
  uint8_t thumbW = outsideThumbnail ? chunk[12] : 0, thumbH = outsideThumbnail ? chunk[13] : 0;

  bool jfifHeader = false;
  if (code == MARKER_APP0 && n > 16 && !st.notJfifStart && !st.jfifSeen) {
    if (IsJfifId(chunk)) {
      st.jfifSeen = 1;
      if (chunk[5] != 1 || chunk[6] > 1) return STATUS_BAD_FORMAT;
      DecoderParams& p = st.work;
      p.densityUnits = chunk[7];
      p.xDensity = Be16(chunk + 8);
      p.yDensity = Be16(chunk + 10);
      thumbW = chunk[12];
      thumbH = chunk[13];
      jfifHeader = true;
    }
    if (!st.work.segmentProc) return SkipBytes(st, payload - n);
  }

  uint16_t left = uint16_t(payload - n);
  bool spans = left > 0;
  uint16_t total = payload;
  if (jfifHeader) {
    chunk += kJfifHeaderBytes;
    n = uint16_t(n - kJfifHeaderBytes);
    total = spans ? uint16_t(thumbW << 8 | thumbH) : uint16_t(payload - kJfifHeaderBytes);
  }
  CallSegmentProc(st, code, total, n, chunk);  // an application segment's answer is not used
  while (left > 0) {
    n = left;
    if ((rc = FetchBytes(st, chunk, n)) != 0) return rc;
    if (n == 0) return STATUS_NO_INPUT;
    left = uint16_t(left - n);
    CallSegmentProc(st, code, total, n, chunk);
  }
  if (spans) CallSegmentProc(st, code, total, 0, chunk);
  if (outsideThumbnail) return SkipOutsideThumbnail(st, thumbW, thumbH);
  return 0;
}

StatusCode ParseComment(DecoderState& st) {
  uint16_t payload = 0;
  StatusCode rc = ReadPayloadLength(st, payload);
  if (rc != 0) return rc;
  uint16_t left = payload;
  bool first = true, spans = false;
  const uint8_t* chunk = nullptr;
  while (left > 0) {
    uint16_t n = left;
    if ((rc = FetchBytes(st, chunk, n)) != 0) return rc;
    if (n == 0) return STATUS_NO_INPUT;
    left = uint16_t(left - n);
    if (first && left > 0) spans = true;
    first = false;
    if ((rc = CallSegmentProc(st, MARKER_COM, payload, n, chunk)) != 0) return rc;
  }
  if (spans) return CallSegmentProc(st, MARKER_COM, payload, 0, chunk);
  return 0;
}

// From here on entry c of each table array serves component c.
void ReorderTables(DecoderState& st) {
  DecoderParams& p = st.work;
  const uint8_t* quant[4];
  const uint8_t* dc[4];
  const uint8_t* ac[4];
  std::memcpy(quant, p.quantTables, sizeof quant);
  std::memcpy(dc, p.dcTables, sizeof dc);
  std::memcpy(ac, p.acTables, sizeof ac);
  int components = st.componentCount < 3 ? st.componentCount : 3;
  // A selector beyond the slots names no table: the set-up reports it missing.
  for (int c = 0; c < components; ++c) {
    p.quantTables[c] = st.quantSelector[c] < 4 ? quant[st.quantSelector[c]] : nullptr;
    p.dcTables[c] = st.dcSelector[c] < 4 ? dc[st.dcSelector[c]] : nullptr;
    p.acTables[c] = st.acSelector[c] < 4 ? ac[st.acSelector[c]] : nullptr;
  }
}

}  // namespace

StatusCode ParseMarkers(DecoderState& st) {
  st.jfifSeen = 0;
  st.notJfifStart = 0;
  st.segmentCallbackSet = st.work.segmentProc ? 1 : 0;
  st.frameMarker = 0;
  st.progressive.active = 0;
  st.progressive.scanHeaderBytes = 0;
  std::memset(st.quantSelector, 0, sizeof st.quantSelector);
  std::memset(st.dcSelector, 0, sizeof st.dcSelector);
  std::memset(st.acSelector, 0, sizeof st.acSelector);
  if (!st.work.streamReadProc) return STATUS_NO_READ_PROC;

  uint8_t marker[2];
  StatusCode rc = CopyBytes(st, marker, -1, 2);
  if (rc != 0) return rc;
  if (marker[0] == 0xFF && marker[1] == MARKER_SOI) {
    if ((rc = CopyBytes(st, marker, -1, 2)) != 0) return rc;
    if (marker[1] != MARKER_APP0 && marker[1] != MARKER_DQT) st.notJfifStart = 1;
  } else if (marker[1] == MARKER_COM) {
    st.notJfifStart = 1;
  } else {
    return STATUS_BAD_FORMAT;
  }

  int tableSegments = 0;
  StatusCode result = 0;
  for (;;) {
    if (marker[0] != 0xFF) {
      result = STATUS_BAD_FORMAT;
      break;
    }
    uint8_t code = marker[1];
    bool last = false;
    switch (code) {
      case MARKER_SOF0:
      case MARKER_SOF1:
      case MARKER_SOF2:
        st.frameMarker = code;
        rc = ParseFrame(st);
        if (rc == 0 && code == MARKER_SOF2) BeginProgressiveFrame(st);
        break;
      case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC9: case 0xCA: case 0xCB:
      case MARKER_DAC: case 0xCD: case 0xCE: case 0xCF: case MARKER_DHP: case MARKER_EXP:
        // Lossless, hierarchical and arithmetic-coded processes.
        rc = STATUS_UNSUPPORTED_PROCESS;
        break;
      case MARKER_DHT: ++tableSegments, rc = ParseHuffmanTables(st); break;
      case MARKER_SOI: rc = 0; break;
      case MARKER_EOI: rc = 0, last = true; break;
      case MARKER_SOS: rc = ParseScan(st), last = true; break;
      case MARKER_DQT: ++tableSegments, rc = ParseQuantTables(st); break;
      case MARKER_DNL: rc = ParseShortValue(st, st.work.height); break;
      case MARKER_DRI: rc = ParseShortValue(st, st.work.restartInterval); break;
      case MARKER_COM: rc = ParseComment(st); break;
      default:
        if (code >= MARKER_APP0 && code <= MARKER_APP15)
          rc = ParseApplication(st, code);
        else
          rc = STATUS_BAD_FORMAT;  // other frame types, RSTn, fill bytes, reserved codes
    }
    if (rc != 0 || last) {
      result = rc;
      break;
    }
    if ((rc = CopyBytes(st, marker, -1, 2)) != 0) {
      result = rc;
      break;
    }
  }
  if (result == 0 && tableSegments < 2) return 0;
  ReorderTables(st);
  return result;
}

}  // namespace jpeg
