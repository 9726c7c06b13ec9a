// torvis-topng IN OUT.png: reads an image file as the viewer's readers load it
// (before any colour reduction) and writes it as an RGB PNG.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frontend/host.h"
#include "frontend/screens.h"
#include "identify/identify.h"
#include "image/image_buffer.h"
#include "jpeg/view_screen.h"
#include "readers/frame.h"
#include "readers/image_rgb.h"

namespace {

using RasterReader = StatusCode (*)(ReaderContext&, ReaderVariant, const char*, ImageBuffer&, uint16_t, uint16_t,
                                    int16_t, int16_t);

RasterReader ReaderFor(uint16_t format) {
  switch (format) {
    case 1: return ReadPcx;
    case 2: return ReadGif;
    case 3: return ReadTiff;
    case 4: return ReadTga;
    case 6:
    case 14: return ReadBmp;
    default: return nullptr;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: torvis-topng IN OUT.png\n");
    return 2;
  }
  auto machine = frontend::MachineFromEnvironment();
  if (!machine) return 2;
  const std::string in = argv[1], out = argv[2];

  FormatReport report{};
  StatusCode s = IdentifyFile(in, report);
  const bool compressed = s == STATUS_OK && (report.format == FORMAT_VORN || report.format == FORMAT_JFIF ||
                                             report.format == FORMAT_JTIF);
  RasterReader read = s == STATUS_OK ? ReaderFor(report.format) : nullptr;
  if (!read && !compressed) {
    std::fprintf(stderr, "%s: not a raster image file this tool reads (%d)\n", in.c_str(), s == STATUS_OK ? -9 : s);
    return 1;
  }
  ReaderState state;
  ReaderContext context{state};
  ImageBuffer image{};
  if (compressed) {
    // The 24-bit decode, before any colour reduction.
    auto decoder = std::make_unique<jpeg::CompressedState>();
    s = jpeg::DecodeCompressedToImage(*decoder, in, image);
  } else {
    s = read(context, ReaderVariant::Buffer, in.c_str(), image, TARGET_BUFFER, MEM_ANY, 0, 0);
  }
  if (s != STATUS_OK) {
    FreeImageStorage(image);
    std::fprintf(stderr, "%s: read failed (%d)\n", in.c_str(), s);
    return 1;
  }
  machine::Picture picture;
  picture.width = image.width;
  picture.height = image.height;
  bool converted = ImageToRgb(image, picture.rgb);
  FreeImageStorage(image);
  if (!converted) {
    std::fprintf(stderr, "%s: the image's rows could not be converted\n", in.c_str());
    return 1;
  }
  if (!frontend::WritePng(out, picture)) {
    std::fprintf(stderr, "%s: cannot write\n", out.c_str());
    return 1;
  }
  return 0;
}
