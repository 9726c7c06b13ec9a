#include "display/targa/targa_output.h"
#include "display/vga/video_modes.h"
#include "identify/identify.h"
#include "jpeg/tiff_jpeg.h"
#include "viewer/view_compressed.h"
#include "viewer/view_compressed_targa.h"
#include "platform/regs.h"
#include "viewer/program.h"
#include "viewer/view_raster.h"
#include "viewer/view_raster_targa.h"

void SaveVideoModeFor(Program& program) { SaveVideoMode(program.savedVideoMode, program.savedVideoPage); }

void RestoreVideoModeFor(Program& program) {
  RestoreVideoMode(program.display, program.savedVideoMode, program.savedVideoPage);
}

void SelectVideoModeFor(Program& program, int16_t videoMode) { SelectVideoMode(program.display, videoMode); }

StatusCode InitTargaBoardFor(Program& program) { return InitTargaBoard(program.targa) == 1 ? STATUS_OK : STATUS_FAILED; }

StatusCode IdentifyFor(Program& program, const std::string& path, uint8_t& format) {
  FormatReport report;
  StatusCode r = IdentifyFile(path, report, program.identify);
  format = report.format;
  return r;
}

namespace {

using RasterView = StatusCode (*)(ViewContext&, const std::string&, int16_t, int16_t, int16_t, int16_t);

struct RasterViews {
  uint8_t format;
  RasterView screen, targa;
};

const RasterViews kRasterViews[] = {
    {FORMAT_TGA, ViewTgaScreen, ViewTgaTarga},           {FORMAT_TIFF, ViewTiffScreen, ViewTiffTarga},
    {FORMAT_BMP, ViewBmpScreen, ViewBmpTarga},           {FORMAT_BMP_ALTERNATE, ViewBmpScreen, ViewBmpTarga},
    {FORMAT_PCX, ViewPcxScreen, ViewPcxTarga},           {FORMAT_GIF, ViewGifScreen, ViewGifTarga},
};

}  // namespace

StatusCode ViewFor(Program& program, uint8_t format, const std::string& path) {
  const ViewerSettings& s = program.settings;
  bool targa = s.outputDevice == OUTPUT_TARGA;
  if (format == FORMAT_VORN || format == FORMAT_JFIF || format == FORMAT_JTIF) {
    // /X and /Y never give 0: on the board, 0 leaves the place to the file.
    auto given = [](int16_t p) { return p ? p : viewer::kPositionNotGiven; };
    if (targa)
      return viewer::ViewCompressedTarga(program.targa, program.compressed, path, given(s.positionX), given(s.positionY));
    return viewer::ViewCompressedScreen(program.display, program.compressed, path, s.positionX, s.positionY);
  }
  for (const RasterViews& v : kRasterViews) {
    if (v.format != format) continue;
    ViewContext context{program.display, program.readers, &program.targa, TargaRowOutput};
    context.tiffJpeg = jpeg::DecodeTiffJpegUnit;
    context.tiffJpegState = &program.compressed;
    return (targa ? v.targa : v.screen)(context, path, s.displayWidth, s.displayHeight, s.positionX, s.positionY);
  }
  return STATUS_BAD_FORMAT;
}
