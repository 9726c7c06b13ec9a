// The TIFF layouts beside libtiff in the same run: a 300 dpi A4 page (2480 x
// 3508) of text-like marks as CCITT Group 4 and Group 3 (2D) in one strip,
// and an 8.7-megapixel photo-like RGB picture as Deflate with the predictor
// in strips of 16 rows and in 256 x 256 tiles, all written by libtiff. Ours
// is the whole reader (file, decode, rows into XMS storage on the emulated
// PC); libtiff's is its decode of every strip or tile into memory, alone
// (one reused buffer) and building the whole picture as ours does. Each
// benchmark's label holds a hash of the decoded picture, equal for both.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "image/image_buffer.h"
#include "machine/machine.h"
#include "platform/current.h"
#include "readers/frame.h"
#include "readers/image_rgb.h"
#include "readers/tiff_fax.h"

#ifdef TORVIS_HAVE_LIBTIFF
#include <tiffio.h>

namespace {

constexpr uint32_t kPageWidth = 2480, kPageHeight = 3508;

std::filesystem::path BenchDir() {
  auto dir = std::filesystem::temp_directory_path() / "torvis-bench";
  std::filesystem::create_directories(dir);
  return dir;
}

// A page row: lines of "words" (runs of marks) with margins, as a scanned
// letter has.
std::vector<uint8_t> PageRow(uint32_t y) {
  std::vector<uint8_t> row((kPageWidth + 7) / 8, 0);
  const uint32_t line = y / 50, within = y % 50;
  if (y < 200 || y > kPageHeight - 200 || within > 30) return row;
  uint32_t seed = line * 2654435761u + 7;
  for (uint32_t x = 150; x < kPageWidth - 150;) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t word = 20 + (seed >> 16) % 120;
    for (uint32_t i = x; i < x + word && i < kPageWidth - 150; ++i) {
      // Letters: strokes that change with the row.
      const uint32_t s = (i * 7 + within * 3 + line) % 11;
      if (s < 3 || (within % 9 == 0 && s < 8)) row[i / 8] |= uint8_t(0x80 >> (i % 8));
    }
    x += word + 12 + (seed >> 24) % 20;
  }
  return row;
}

std::vector<uint8_t> PhotoRow(uint32_t y) {
  std::vector<uint8_t> row(kPageWidth * 3);
  uint32_t seed = y * 2654435761u;
  for (uint32_t x = 0; x < kPageWidth; ++x) {
    seed = seed * 1103515245u + 12345u;
    const int noise = int((seed >> 16) & 7) - 3;
    row[3 * x] = uint8_t((x * 255 / kPageWidth) + noise);
    row[3 * x + 1] = uint8_t((y * 255 / kPageHeight) + noise);
    row[3 * x + 2] = uint8_t(((x + y) / 23) + noise);
  }
  return row;
}

enum class Kind { G4, G3, DeflateStrips, DeflateTiles };

const char* FileName(Kind k) {
  switch (k) {
    case Kind::G4: return "PAGEG4.TIF";
    case Kind::G3: return "PAGEG3.TIF";
    case Kind::DeflateStrips: return "ZIPSTRIP.TIF";
    default: return "ZIPTILE.TIF";
  }
}

std::string MakeFile(Kind k) {
  const std::string path = (BenchDir() / FileName(k)).string();
  if (std::filesystem::exists(path)) return path;
  TIFF* t = TIFFOpen(path.c_str(), "w");
  const bool page = k == Kind::G4 || k == Kind::G3;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kPageWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kPageHeight);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, page ? 1 : 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, page ? 1 : 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, page ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (k == Kind::G4) TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  if (k == Kind::G3) {
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS);
  }
  if (!page) {
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  }
  if (k == Kind::DeflateTiles) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 256);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 256);
    std::vector<uint8_t> tile(256 * 256 * 3);
    for (uint32_t ty = 0; ty < kPageHeight; ty += 256) {
      std::vector<std::vector<uint8_t>> rows;
      for (uint32_t y = ty; y < ty + 256; ++y) rows.push_back(y < kPageHeight ? PhotoRow(y) : PhotoRow(0));
      for (uint32_t tx = 0; tx < kPageWidth; tx += 256) {
        for (uint32_t y = 0; y < 256; ++y)
          for (uint32_t x = 0; x < 256 * 3; ++x)
            tile[y * 256 * 3 + x] = tx * 3 + x < kPageWidth * 3 ? rows[y][tx * 3 + x] : 0;
        TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
      }
    }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, page ? kPageHeight : 16);
    for (uint32_t y = 0; y < kPageHeight; ++y) {
      std::vector<uint8_t> row = page ? PageRow(y) : PhotoRow(y);
      TIFFWriteScanline(t, row.data(), y, 0);
    }
  }
  TIFFClose(t);
  return path;
}

uint64_t Fnv(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// libtiff: every strip or tile decoded into memory. The hash is of the
// picture's rows as stored (bits for the page, RGB for the photo).
void Libtiff(benchmark::State& st, Kind k) {
  const std::string path = MakeFile(k);
  uint64_t hash = 0;
  for (auto _ : st) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (k == Kind::DeflateTiles) {
      std::vector<uint8_t> tile(TIFFTileSize(t));
      const uint32_t n = TIFFNumberOfTiles(t);
      for (uint32_t i = 0; i < n; ++i) benchmark::DoNotOptimize(TIFFReadEncodedTile(t, i, tile.data(), -1));
    } else {
      std::vector<uint8_t> strip(TIFFStripSize(t));
      const uint32_t n = TIFFNumberOfStrips(t);
      for (uint32_t i = 0; i < n; ++i) {
        const tmsize_t got = TIFFReadEncodedStrip(t, i, strip.data(), -1);
        if (hash == 0 && k != Kind::DeflateTiles && got > 0) hash = Fnv(1469598103934665603ull, strip.data(), size_t(got));
      }
    }
    TIFFClose(t);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kPageWidth * kPageHeight);
  if (k == Kind::G4 || k == Kind::G3) st.SetLabel("hash " + std::to_string(hash % 1000000007));
}

// Memory fresh from the host for one picture, in 2 MB pages where it allows,
// as a new XMS block is for ours (the C library's heap would hand back the
// last picture's pages, already touched).
struct FreshPicture {
  size_t bytes;
  uint8_t* p;
  explicit FreshPicture(size_t n) : bytes(n) {
    void* m = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    p = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
    if (p) madvise(p, n, MADV_HUGEPAGE);
  }
  ~FreshPicture() {
    if (p) munmap(p, bytes);
  }
  uint8_t* get() const { return p; }
};

// libtiff building the whole picture as ours does: strips decoded straight
// into their rows, tiles decoded and their rows copied into place, in memory
// fresh for each picture.
void LibtiffIntoPicture(benchmark::State& st, Kind k) {
  const std::string path = MakeFile(k);
  const size_t rowBytes = size_t(kPageWidth) * 3;
  for (auto _ : st) {
    FreshPicture picture(rowBytes * kPageHeight);
    if (!picture.get()) st.SkipWithError("no memory");
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (k == Kind::DeflateTiles) {
      std::vector<uint8_t> tile(TIFFTileSize(t));
      for (uint32_t ty = 0; ty < kPageHeight; ty += 256)
        for (uint32_t tx = 0; tx < kPageWidth; tx += 256) {
          TIFFReadEncodedTile(t, TIFFComputeTile(t, tx, ty, 0, 0), tile.data(), -1);
          const size_t bytes = size_t(std::min<uint32_t>(256, kPageWidth - tx)) * 3;
          for (uint32_t y = ty; y < ty + 256 && y < kPageHeight; ++y)
            std::memcpy(picture.get() + y * rowBytes + tx * 3, tile.data() + (y - ty) * 256 * 3, bytes);
        }
    } else {
      const uint32_t n = TIFFNumberOfStrips(t);
      for (uint32_t i = 0; i < n; ++i) TIFFReadEncodedStrip(t, i, picture.get() + size_t(i) * 16 * rowBytes, -1);
    }
    benchmark::DoNotOptimize(picture.get());
    TIFFClose(t);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kPageWidth * kPageHeight);
}
void BM_LibtiffDeflateStripsIntoPicture(benchmark::State& st) { LibtiffIntoPicture(st, Kind::DeflateStrips); }
void BM_LibtiffDeflateTilesIntoPicture(benchmark::State& st) { LibtiffIntoPicture(st, Kind::DeflateTiles); }
BENCHMARK(BM_LibtiffDeflateStripsIntoPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffDeflateTilesIntoPicture)->Unit(benchmark::kMillisecond);

struct BenchMachine {
  std::unique_ptr<machine::Machine> m;
  explicit BenchMachine(const std::string& settings) {
    machine::MachineConfig config;
    std::string error;
    machine::ParseMachineConfig(settings, config, error);
    m = machine::BuildMachine(config);
    m->dos().MapDrive(0, BenchDir());
    platform::SetCurrentMachine(m.get());
  }
  ~BenchMachine() { platform::SetCurrentMachine(nullptr); }
};

// Ours: ReadTiff into XMS storage. The page's hash is of its stored rows,
// which must equal libtiff's strip.
void Torvis(benchmark::State& st, Kind k) {
  MakeFile(k);
  BenchMachine bm("xms=65535");
  ReaderState state;
  ReaderContext context{state};
  uint64_t hash = 0;
  for (auto _ : st) {
    ImageBuffer image{};
    StatusCode s = ReadTiff(context, ReaderVariant::Buffer, FileName(k), image, TARGET_BUFFER, MEM_ANY, 0, 0);
    if (s != STATUS_OK) st.SkipWithError("ReadTiff failed");
    if (hash == 0 && s == STATUS_OK && (k == Kind::G4 || k == Kind::G3)) {
      std::vector<uint8_t> row(image.bytesPerRow);
      hash = 1469598103934665603ull;
      for (int16_t y = 0; y < image.height; ++y) {
        GetImageRow(image, row.data(), y, image.bytesPerRow);
        hash = Fnv(hash, row.data(), (kPageWidth + 7) / 8);
      }
    }
    FreeImageStorage(image);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kPageWidth * kPageHeight);
  if (k == Kind::G4 || k == Kind::G3) st.SetLabel("hash " + std::to_string(hash % 1000000007));
}

// Our CCITT decoder alone, from the strip in memory into one row buffer, as
// libtiff's decode above: the stage without the reader's file and storage.
void FaxDecoder(benchmark::State& st, Kind k) {
  const std::string path = MakeFile(k);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  std::vector<uint8_t> raw(TIFFRawStripSize(t, 0));
  TIFFReadRawStrip(t, 0, raw.data(), tmsize_t(raw.size()));
  TIFFClose(t);
  BenchMachine bm("");
  TiffFaxRows fax;
  OpenTiffFaxRows(fax, k == Kind::G4 ? FaxMode::T6 : FaxMode::T4, kPageWidth, k == Kind::G4 ? 0 : 5);
  std::vector<uint8_t> page(size_t(kPageHeight) * ((kPageWidth + 7) / 8));
  uint64_t hash = 0;
  for (auto _ : st) {
    TiffByteInput input;
    MemoryTiffByteInput(input, raw.data(), uint32_t(raw.size()));
    StartTiffFaxUnit(fax, input, uint32_t(raw.size()));
    const uint32_t rowBytes = (kPageWidth + 7) / 8;
    for (uint32_t y = 0; y < kPageHeight; ++y)
      if (ReadTiffFaxRow(fax, page.data() + size_t(y) * rowBytes, rowBytes) != STATUS_OK) st.SkipWithError("damaged");
    if (hash == 0) hash = Fnv(1469598103934665603ull, page.data(), page.size());
  }
  CloseTiffFaxRows(fax);
  st.SetItemsProcessed(int64_t(st.iterations()) * kPageWidth * kPageHeight);
  st.SetLabel("hash " + std::to_string(hash % 1000000007));
}

void BM_TorvisG4PageDecoder(benchmark::State& st) { FaxDecoder(st, Kind::G4); }
void BM_TorvisG3Page2DDecoder(benchmark::State& st) { FaxDecoder(st, Kind::G3); }
BENCHMARK(BM_TorvisG4PageDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TorvisG3Page2DDecoder)->Unit(benchmark::kMillisecond);

// libtiff's whole picture as a program that shows it reads it: every strip or
// tile decoded and placed in one RGBA raster.
void LibtiffPicture(benchmark::State& st, Kind k) {
  const std::string path = MakeFile(k);
  std::vector<uint32_t> raster(size_t(kPageWidth) * kPageHeight);
  for (auto _ : st) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!TIFFReadRGBAImageOriented(t, kPageWidth, kPageHeight, raster.data(), ORIENTATION_TOPLEFT, 0))
      st.SkipWithError("libtiff refused");
    TIFFClose(t);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kPageWidth * kPageHeight);
}
void BM_LibtiffPictureDeflateStrips(benchmark::State& st) { LibtiffPicture(st, Kind::DeflateStrips); }
void BM_LibtiffPictureDeflateTiles(benchmark::State& st) { LibtiffPicture(st, Kind::DeflateTiles); }
void BM_LibtiffPictureG4Page(benchmark::State& st) { LibtiffPicture(st, Kind::G4); }
BENCHMARK(BM_LibtiffPictureDeflateStrips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffPictureDeflateTiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffPictureG4Page)->Unit(benchmark::kMillisecond);

void BM_LibtiffG4Page(benchmark::State& st) { Libtiff(st, Kind::G4); }
void BM_TorvisG4Page(benchmark::State& st) { Torvis(st, Kind::G4); }
void BM_LibtiffG3Page2D(benchmark::State& st) { Libtiff(st, Kind::G3); }
void BM_TorvisG3Page2D(benchmark::State& st) { Torvis(st, Kind::G3); }
void BM_LibtiffDeflateStrips(benchmark::State& st) { Libtiff(st, Kind::DeflateStrips); }
void BM_TorvisDeflateStrips(benchmark::State& st) { Torvis(st, Kind::DeflateStrips); }
void BM_LibtiffDeflateTiles(benchmark::State& st) { Libtiff(st, Kind::DeflateTiles); }
void BM_TorvisDeflateTiles(benchmark::State& st) { Torvis(st, Kind::DeflateTiles); }
BENCHMARK(BM_LibtiffG4Page)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TorvisG4Page)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffG3Page2D)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TorvisG3Page2D)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffDeflateStrips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TorvisDeflateStrips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffDeflateTiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TorvisDeflateTiles)->Unit(benchmark::kMillisecond);

}  // namespace
#endif

// JPEG (7) in 256 x 256 tiles and in strips of 16 rows against our JFIF
// decode of the same 12-megapixel photo at the same quality and sampling
// (2 x 2): the price of a decoder set up per unit and of placing units.
#if defined(TORVIS_HAVE_LIBTIFF)
#include "photo.h"
#include "jpeg/driver.h"
#include "jpeg/tiff_jpeg.h"

namespace {

void MakeJpegFiles() {
  const auto dir = BenchDir();
  if (std::filesystem::exists(dir / "PHOTO7.TIF") && std::filesystem::exists(dir / "PHOTO7S.TIF") &&
      std::filesystem::exists(dir / "PHOTO.JPG"))
    return;
  const std::vector<uint8_t>& rgb = benchphoto::MirroredPhotoRgb();
  const std::vector<uint8_t> jfif = benchphoto::EncodePhoto(2, 2, false, 85);
  FILE* f = std::fopen((dir / "PHOTO.JPG").c_str(), "wb");
  std::fwrite(jfif.data(), 1, jfif.size(), f);
  std::fclose(f);
  const uint32_t w = benchphoto::kWidth, h = benchphoto::kHeight;
  TIFF* t = TIFFOpen((dir / "PHOTO7.TIF").c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  TIFFSetField(t, TIFFTAG_JPEGQUALITY, 85);
  TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  TIFFSetField(t, TIFFTAG_TILEWIDTH, 256);
  TIFFSetField(t, TIFFTAG_TILELENGTH, 256);
  std::vector<uint8_t> tile(256 * 256 * 3);
  for (uint32_t ty = 0; ty < h; ty += 256)
    for (uint32_t tx = 0; tx < w; tx += 256) {
      for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x)
          for (uint32_t c = 0; c < 3; ++c)
            tile[(y * 256 + x) * 3 + c] = rgb[(size_t(std::min(ty + y, h - 1)) * w + std::min(tx + x, w - 1)) * 3 + c];
      TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
    }
  TIFFClose(t);
  // The same in strips of 16 rows, as scanners write them.
  t = TIFFOpen((dir / "PHOTO7S.TIF").c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  TIFFSetField(t, TIFFTAG_JPEGQUALITY, 85);
  TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
  for (uint32_t y = 0; y < h; ++y) TIFFWriteScanline(t, const_cast<uint8_t*>(&rgb[size_t(y) * w * 3]), y, 0);
  TIFFClose(t);
}

void TorvisJpegTiff(benchmark::State& st, const char* name) {
  if (benchphoto::MirroredPhotoRgb().empty()) return st.SkipWithError("no corpus photo");
  MakeJpegFiles();
  BenchMachine bm("xms=65535");
  ReaderState state;
  ReaderContext context{state};
  auto compressed = std::make_unique<jpeg::CompressedState>();
  context.tiffJpeg = jpeg::DecodeTiffJpegUnit;
  context.tiffJpegState = compressed.get();
  for (auto _ : st) {
    ImageBuffer image{};
    if (ReadTiff(context, ReaderVariant::Buffer, name, image, TARGET_BUFFER, MEM_ANY, 0, 0) != STATUS_OK)
      st.SkipWithError("ReadTiff failed");
    FreeImageStorage(image);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * benchphoto::kWidth * benchphoto::kHeight);
}
void BM_TorvisJpegTiles12MP(benchmark::State& st) { TorvisJpegTiff(st, "PHOTO7.TIF"); }
void BM_TorvisJpegStrips12MP(benchmark::State& st) { TorvisJpegTiff(st, "PHOTO7S.TIF"); }
BENCHMARK(BM_TorvisJpegTiles12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TorvisJpegStrips12MP)->Unit(benchmark::kMillisecond);

void BM_TorvisJfifSamePhoto12MP(benchmark::State& st) {
  if (benchphoto::MirroredPhotoRgb().empty()) return st.SkipWithError("no corpus photo");
  MakeJpegFiles();
  BenchMachine bm("xms=65535");
  auto compressed = std::make_unique<jpeg::CompressedState>();
  for (auto _ : st) {
    ImageBuffer image{};
    if (jpeg::DecodeCompressedToImage(*compressed, "PHOTO.JPG", image) != STATUS_OK) st.SkipWithError("decode failed");
    FreeImageStorage(image);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * benchphoto::kWidth * benchphoto::kHeight);
}
BENCHMARK(BM_TorvisJfifSamePhoto12MP)->Unit(benchmark::kMillisecond);

// The same photo with its units coded as they are stored, as ImageMagick
// writes JPEG TIFFs: RGB (three full-size components) and CMYK (four inks,
// 0 no ink), in strips of 16 rows and in 256 x 256 tiles, written by libtiff
// at the same quality. These go through the plane decoder unit by unit.
std::vector<uint8_t> PhotoSamples(bool cmyk) {
  const std::vector<uint8_t>& rgb = benchphoto::MirroredPhotoRgb();
  if (!cmyk) return rgb;
  const size_t n = size_t(benchphoto::kWidth) * benchphoto::kHeight;
  std::vector<uint8_t> inks(n * 4);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    const uint8_t k = std::max({r, g, b});
    inks[4 * i] = uint8_t(255 - (k ? r * 255 / k : 255));
    inks[4 * i + 1] = uint8_t(255 - (k ? g * 255 / k : 255));
    inks[4 * i + 2] = uint8_t(255 - (k ? b * 255 / k : 255));
    inks[4 * i + 3] = uint8_t(255 - k);
  }
  return inks;
}

const char* CodedName(bool cmyk, bool tiled) {
  return cmyk ? (tiled ? "PHOTO7CT.TIF" : "PHOTO7C.TIF") : (tiled ? "PHOTO7RT.TIF" : "PHOTO7R.TIF");
}

void MakeCodedFile(bool cmyk, bool tiled) {
  const auto path = BenchDir() / CodedName(cmyk, tiled);
  if (std::filesystem::exists(path)) return;
  const std::vector<uint8_t> px = PhotoSamples(cmyk);
  const uint32_t w = benchphoto::kWidth, h = benchphoto::kHeight, spp = cmyk ? 4 : 3;
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
  if (cmyk) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
  TIFFSetField(t, TIFFTAG_JPEGQUALITY, 85);
  if (tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 256);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 256);
    std::vector<uint8_t> tile(256 * 256 * spp);
    for (uint32_t ty = 0; ty < h; ty += 256)
      for (uint32_t tx = 0; tx < w; tx += 256) {
        for (uint32_t y = 0; y < 256; ++y)
          for (uint32_t x = 0; x < 256; ++x)
            for (uint32_t c = 0; c < spp; ++c)
              tile[(y * 256 + x) * spp + c] =
                  px[(size_t(std::min(ty + y, h - 1)) * w + std::min(tx + x, w - 1)) * spp + c];
        TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
      }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    for (uint32_t y = 0; y < h; ++y) TIFFWriteScanline(t, const_cast<uint8_t*>(&px[size_t(y) * w * spp]), y, 0);
  }
  TIFFClose(t);
}

void TorvisCodedTiff(benchmark::State& st, bool cmyk, bool tiled) {
  if (benchphoto::MirroredPhotoRgb().empty()) return st.SkipWithError("no corpus photo");
  MakeCodedFile(cmyk, tiled);
  TorvisJpegTiff(st, CodedName(cmyk, tiled));
}
void BM_TorvisJpegRgbStrips12MP(benchmark::State& st) { TorvisCodedTiff(st, false, false); }
void BM_TorvisJpegRgbTiles12MP(benchmark::State& st) { TorvisCodedTiff(st, false, true); }
void BM_TorvisJpegCmykStrips12MP(benchmark::State& st) { TorvisCodedTiff(st, true, false); }
void BM_TorvisJpegCmykTiles12MP(benchmark::State& st) { TorvisCodedTiff(st, true, true); }
BENCHMARK(BM_TorvisJpegRgbStrips12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TorvisJpegRgbTiles12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TorvisJpegCmykStrips12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TorvisJpegCmykTiles12MP)->Unit(benchmark::kMillisecond);

// libtiff's decode of the same units (libjpeg-turbo inside) into one reused
// buffer: the samples as stored, CMYK left as inks.
void LibtiffCoded(benchmark::State& st, bool cmyk, bool tiled) {
  if (benchphoto::MirroredPhotoRgb().empty()) return st.SkipWithError("no corpus photo");
  MakeCodedFile(cmyk, tiled);
  const std::string path = (BenchDir() / CodedName(cmyk, tiled)).string();
  for (auto _ : st) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    std::vector<uint8_t> unit(tiled ? TIFFTileSize(t) : TIFFStripSize(t));
    const uint32_t n = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    for (uint32_t i = 0; i < n; ++i)
      benchmark::DoNotOptimize(tiled ? TIFFReadEncodedTile(t, i, unit.data(), -1)
                                     : TIFFReadEncodedStrip(t, i, unit.data(), -1));
    TIFFClose(t);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * benchphoto::kWidth * benchphoto::kHeight);
}
void BM_LibtiffJpegRgbStrips12MP(benchmark::State& st) { LibtiffCoded(st, false, false); }
void BM_LibtiffJpegRgbTiles12MP(benchmark::State& st) { LibtiffCoded(st, false, true); }
void BM_LibtiffJpegCmykStrips12MP(benchmark::State& st) { LibtiffCoded(st, true, false); }
void BM_LibtiffJpegCmykTiles12MP(benchmark::State& st) { LibtiffCoded(st, true, true); }
BENCHMARK(BM_LibtiffJpegRgbStrips12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffJpegRgbTiles12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffJpegCmykStrips12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffJpegCmykTiles12MP)->Unit(benchmark::kMillisecond);

// The peer of as many blocks: our JFIF decode of the photo at 1 x 1 (three
// full-size components, as the RGB-coded units have).
void BM_TorvisJfif444SamePhoto12MP(benchmark::State& st) {
  if (benchphoto::MirroredPhotoRgb().empty()) return st.SkipWithError("no corpus photo");
  const auto path = BenchDir() / "PHOTO444.JPG";
  if (!std::filesystem::exists(path)) {
    const std::vector<uint8_t> jfif = benchphoto::EncodePhoto(1, 1, false, 85);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(jfif.data(), 1, jfif.size(), f);
    std::fclose(f);
  }
  BenchMachine bm("xms=65535");
  auto compressed = std::make_unique<jpeg::CompressedState>();
  for (auto _ : st) {
    ImageBuffer image{};
    if (jpeg::DecodeCompressedToImage(*compressed, "PHOTO444.JPG", image) != STATUS_OK)
      st.SkipWithError("decode failed");
    FreeImageStorage(image);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * benchphoto::kWidth * benchphoto::kHeight);
}
BENCHMARK(BM_TorvisJfif444SamePhoto12MP)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
