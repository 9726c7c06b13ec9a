#include "jpeg/decode_support.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "jpeg/setup.h"
#include "jpeg/stream_support.h"
#include "jpeg/vorn.h"
#include "jpeg/walk.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace jpegtest {
namespace {

// The band buffer: one heap block per row, and their far addresses.
struct BandRows {
  std::vector<void*> blocks;
  std::vector<platform::FarAddress> table;
  ~BandRows() {
    for (void* b : blocks) platform::FarFree(b);
  }
  bool Allocate(uint16_t rows, uint32_t rowBytes) {
    for (uint16_t i = 0; i < rows; ++i) {
      void* b = platform::FarAlloc(rowBytes);
      if (!b) return false;
      blocks.push_back(b);
      table.push_back(platform::AddressOf(b));
    }
    return true;
  }
};

// Doubles the coded rows the way the band path does: every row is followed by
// its mean with the next one; the last is repeated.
std::vector<uint8_t> DoubleRows(const std::vector<uint8_t>& rows, uint32_t rowBytes, uint32_t count) {
  std::vector<uint8_t> out(size_t(rowBytes) * count * 2);
  for (uint32_t r = 0; r < count; ++r) {
    const uint8_t* a = &rows[size_t(r) * rowBytes];
    const uint8_t* b = r + 1 < count ? a + rowBytes : a;
    std::memcpy(&out[size_t(2 * r) * rowBytes], a, rowBytes);
    for (uint32_t i = 0; i < rowBytes; ++i) out[size_t(2 * r + 1) * rowBytes + i] = uint8_t((a[i] + b[i]) >> 1);
  }
  return out;
}

}  // namespace

Container ContainerOf(const std::string& p) {
  if (p.rfind("vorn/", 0) == 0) return Container::kVorn;
  if (p.rfind("jtif/", 0) == 0) return Container::kJtif;
  return Container::kJfif;
}

StatusCode DecodePicture(const std::string& path, Container kind, Picture& out, DecodeOptions* options) {
  DecodeOptions defaults;
  DecodeOptions& o = options ? *options : defaults;
  auto st = std::make_unique<jpeg::DecoderState>();
  FileStream stream;
  stream.capacity = o.inputCapacity;
  stream.calls = o.calls;
  if (!stream.Open(path)) return STATUS_DECODER_CANNOT_OPEN;

  jpeg::DecoderParams params = jpeg::kDecoderParamsTemplate;
  params.streamReadProc = stream.Proc();
  params.memoryBudget = o.budget;
  params.bandWidth = o.bandWidth;
  params.bandHeight = o.bandHeight;
  params.regionLeft = o.regionLeft, params.regionTop = o.regionTop;
  params.regionRight = o.regionRight, params.regionBottom = o.regionBottom;
  switch (o.bytesPerPixel) {
    case 1:
      params.outputSpace = 1;
      params.channelBits[1] = params.channelBits[2] = 0;
      break;
    case 2:
      params.channelBits[0] = params.channelBits[1] = params.channelBits[2] = 5;
      params.channelPad[2] = 1;
      break;
    case 4: params.channelPad[2] = 8; break;
    default: break;
  }
  jpeg::VornQuantTables vornQuant;
  jpeg::VornDecodeFlags vornFlags;
  uint8_t topDown = 0;
  if (kind == Container::kVorn) {
    uint8_t magic[4];
    platform::FileRead(stream.file, magic, 4);
    jpeg::VornHeader header;
    jpeg::ReadVornHeader(stream.file, header);
    StatusCode rc = jpeg::TakeVornHeader(header, *st, params, vornQuant, vornFlags);
    if (rc) return rc;
    stream.vorn = true;
  } else if (kind == Container::kJtif) {
    params.streamKind = jpeg::STREAM_JTIF;
  } else {
    uint8_t head[1000] = {};
    uint32_t n = platform::FileRead(stream.file, head, sizeof head);
    bool vornMagic = n >= 28 && std::memcmp(head + 24, "VORN", 4) == 0;
    topDown = (n > 51 && head[51] == '1') || !vornMagic;
    uint32_t i = 0;
    while (i + 2 < n && i < 999 && !(head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF)) ++i;
    if (i + 2 >= n || i >= 999) return STATUS_BAD_FORMAT;
    platform::FileSeek(stream.file, int32_t(i), 0);
    if (i + 19 < n && head[i + 3] == 0xE0 && head[i + 18] && head[i + 19])
      stream.fillLimit = uint16_t(((head[i + 4] << 8) | head[i + 5]) + 4);
    st->streamFile = stream.file;
  }

  StatusCode rc = jpeg::SetUpDecoder(*st, params);
  if (rc) return rc;
  if (kind != Container::kJfif) topDown = st->topDownRows;
  o.bandMode = st->bands.bandMode;
  const uint32_t bpp = st->bytesPerPixel;
  auto finish = [&](StatusCode code) {
    if (st->decoderPhase != jpeg::PHASE_IDLE) jpeg::EndDecoder(*st);
    jpeg::ReleaseDecoderTables(*st);
    return code;
  };
  if (o.screen) {
    o.screen->outputHeight = uint16_t(params.height * (vornFlags.doubleHeight ? 2 : 1));
    o.screen->topDownRows = topDown;
    o.screen->doubleHeight = vornFlags.doubleHeight;
    st->core.directScreen = 1;
    st->core.screen = *o.screen;
    if (o.onBound) o.onBound(st->core.screen);
    for (;;) {
      jpeg::BandRect visible;
      rc = jpeg::DecodeNextBand(*st, nullptr, visible);
      if (rc) return finish(rc);
      if (visible.empty()) break;
      ++o.bands;
    }
    *o.screen = st->core.screen;
    return finish(0);
  }
  if (params.bandWidth != params.width && !o.narrowBands) return finish(STATUS_NO_MEMORY);
  BandRows rows;
  if (!rows.Allocate(params.bandHeight, params.bandWidth * bpp)) return finish(STATUS_NO_MEMORY);

  // The region in decoding order, each band's visible part at its place.
  const uint32_t rowBytes = params.regionRight - params.regionLeft + 1;
  uint32_t lines = params.regionBottom - params.regionTop + 1;
  std::vector<uint8_t> decoded(size_t(rowBytes) * lines * bpp, 0);
  for (;;) {
    jpeg::BandRect visible;
    rc = jpeg::DecodeNextBand(*st, rows.table.data(), visible);
    if (rc) return finish(rc);
    if (visible.empty()) break;
    ++o.bands;
    if (o.calls)
      o.calls->push_back("band " + std::to_string(st->core.bandLeft) + "," + std::to_string(st->core.bandTop) + " " +
                         std::to_string(visible.left) + "," + std::to_string(visible.top) + "-" +
                         std::to_string(visible.right) + "," + std::to_string(visible.bottom));
    for (uint32_t y = visible.top; y <= visible.bottom; ++y) {
      const uint8_t* p = platform::FarPointer(rows.table[y].seg, rows.table[y].off) + visible.left * bpp;
      const uint32_t line = st->core.bandTop + y - params.regionTop;
      const uint32_t column = st->core.bandLeft + visible.left - params.regionLeft;
      std::memcpy(&decoded[(size_t(line) * rowBytes + column) * bpp], p, (visible.right - visible.left + 1) * bpp);
    }
  }
  finish(0);
  if (vornFlags.doubleHeight) {
    decoded = DoubleRows(decoded, rowBytes * bpp, lines);
    lines *= 2;
  }
  out.width = uint16_t(rowBytes);
  out.height = uint16_t(lines);
  out.rgb.assign(size_t(out.width) * out.height * 3, 0);
  for (uint32_t y = 0; y < lines; ++y) {
    const uint32_t shown = topDown ? y : lines - 1 - y;
    for (uint32_t x = 0; x < rowBytes; ++x) {
      const uint8_t* p = &decoded[(size_t(y) * rowBytes + x) * bpp];
      uint8_t* d = &out.rgb[(size_t(shown) * rowBytes + x) * 3];
      if (bpp == 1) {
        d[0] = d[1] = d[2] = p[0];
      } else if (bpp == 2) {
        // Blue in bits 0-4, green 5-9, red 10-14.
        const unsigned w = p[0] | unsigned(p[1]) << 8;
        for (int c = 0; c < 3; ++c) d[c] = uint8_t(((w >> (10 - 5 * c)) & 31) << 3);
      } else {
        d[0] = p[2], d[1] = p[1], d[2] = p[0];
      }
    }
  }
  return 0;
}

bool ReadPng(const std::string& path, Picture& out) {
  ReferencePicture ref;
  if (!ReadReferencePng(path, ref)) return false;
  out.width = uint16_t(ref.width);
  out.height = uint16_t(ref.height);
  out.rgb = std::move(ref.rgb);
  return true;
}

double Psnr(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    double d = double(a.rgb[i]) - double(b.rgb[i]);
    se += d * d;
  }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / double(a.rgb.size())));
}

}  // namespace jpegtest
