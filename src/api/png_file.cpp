#include "api/png_file.h"

#include <zlib.h>
#if TORVIS_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace api {
namespace {

// A piece is cut after this many filtered bytes: small enough that a
// 12-megapixel picture gives every core work, large enough that starting a
// fresh deflate state costs well under one per cent of the size.
constexpr size_t kPieceBytes = size_t(1) << 20;
constexpr unsigned kMostPngThreads = 16;
constexpr char kNoMemory[] = "not enough memory to encode the PNG";

inline uint32_t Cost(const uint8_t* row, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const int v = int8_t(row[i]);
    sum += uint32_t(v < 0 ? -v : v);
  }
  return sum;
}

// Filters one row of `n` bytes into out[0] (the filter type) and out[1..n].
// `prior` is the row above, or zeros for the first. Each filter has its own
// loop over the whole row, so the compiler can vectorise them.
template <size_t bpp>
void FilterRow(const uint8_t* row, const uint8_t* prior, size_t n, uint8_t* scratch, uint8_t* out) {
  uint8_t* sub = scratch;
  uint8_t* up = scratch + n;
  uint8_t* avg = scratch + 2 * n;
  uint8_t* paeth = scratch + 3 * n;
  const size_t lead = n < bpp ? n : bpp;
  for (size_t i = 0; i < lead; ++i) {
    sub[i] = row[i];
    avg[i] = uint8_t(row[i] - (prior[i] >> 1));
    paeth[i] = uint8_t(row[i] - prior[i]);
  }
  for (size_t i = 0; i < n; ++i) up[i] = uint8_t(row[i] - prior[i]);
  for (size_t i = bpp; i < n; ++i) sub[i] = uint8_t(row[i] - row[i - bpp]);
  for (size_t i = bpp; i < n; ++i) avg[i] = uint8_t(row[i] - ((row[i - bpp] + prior[i]) >> 1));
  for (size_t i = bpp; i < n; ++i) {
    const int16_t a = row[i - bpp], b = prior[i], c = prior[i - bpp];
    const int16_t pa0 = b - c, pb0 = a - c;
    const int16_t pa = pa0 < 0 ? -pa0 : pa0, pb = pb0 < 0 ? -pb0 : pb0;
    const int16_t pc = pa0 + pb0 < 0 ? -(pa0 + pb0) : pa0 + pb0;
    const int16_t predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    paeth[i] = uint8_t(row[i] - predicted);
  }
  const uint8_t* candidates[5] = {row, sub, up, avg, paeth};
  int best = 0;
  uint32_t bestCost = Cost(row, n);
  for (int f = 1; f < 5; ++f) {
    const uint32_t c = Cost(candidates[f], n);
    if (c < bestCost) bestCost = c, best = f;
  }
  out[0] = uint8_t(best);
  std::memcpy(out + 1, candidates[best], n);
}

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// Deflates `in` as one stretch of a longer raw deflate stream: the stretch
// ends on a byte boundary after an empty stored block, or, when `last`, with
// the final block. Appends to `out`; false when memory ran out.
bool DeflatePiece(const uint8_t* in, size_t size, bool last, std::vector<uint8_t>& out) {
  out.resize(size + size / 8 + 1024);
#if TORVIS_HAVE_ISAL
  // ISA-L's level 2 deflates filtered photographs about five times as fast
  // as zlib's fastest level, at about zlib's size for level 2.
  thread_local std::vector<uint8_t> levelBuffer(ISAL_DEF_LVL2_DEFAULT);
  // Cleared for every piece, so that nothing a thread compressed before can
  // reach this piece's bytes: the file must not depend on which thread took it.
  std::memset(levelBuffer.data(), 0, levelBuffer.size());
  // The stream's own history buffer too: hashing the last bytes of a piece
  // may look a few bytes past them, and what lay there must not choose a match.
  thread_local isal_zstream z;
  std::memset(&z, 0, sizeof z);
  isal_deflate_init(&z);
  z.level = 2;
  z.level_buf = levelBuffer.data();
  z.level_buf_size = uint32_t(levelBuffer.size());
  z.next_in = const_cast<uint8_t*>(in);
  z.avail_in = uint32_t(size);
  z.end_of_stream = last ? 1 : 0;
  z.flush = last ? NO_FLUSH : SYNC_FLUSH;
  size_t produced = 0;
  for (;;) {
    z.next_out = out.data() + produced;
    z.avail_out = uint32_t(out.size() - produced);
    if (isal_deflate(&z) != COMP_OK) return false;
    produced = out.size() - z.avail_out;
    // Done once all input is in and the flush fit in the room left.
    if (last ? z.internal_state.state == ZSTATE_END : z.avail_in == 0 && z.avail_out != 0) break;
    if (z.avail_out == 0) out.resize(out.size() * 2);
  }
  out.resize(produced);
  return true;
#else
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  z.next_in = const_cast<uint8_t*>(in);
  z.avail_in = uInt(size);
  size_t produced = 0;
  bool ok = false;
  for (;;) {
    z.next_out = out.data() + produced;
    z.avail_out = uInt(out.size() - produced);
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    produced = out.size() - z.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
    if (last ? rc == Z_STREAM_END : z.avail_in == 0 && z.avail_out != 0) {
      ok = true;
      break;
    }
    if (z.avail_out == 0) out.resize(out.size() * 2);
  }
  deflateEnd(&z);
  out.resize(produced);
  return ok;
#endif
}

uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t size) {
#if TORVIS_HAVE_ISAL
  return isal_adler32(adler, data, size);
#else
  while (size) {
    const uInt n = uInt(std::min<size_t>(size, 1u << 30));
    adler = uint32_t(adler32(adler, data, n));
    data += n, size -= n;
  }
  return adler;
#endif
}

}  // namespace

unsigned DefaultPngThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : std::min(n, kMostPngThreads);
}

// One stretch of rows: its raw rows (after the row above it), then, once
// done, its deflated bytes and the Adler-32 of its filtered bytes.
struct Piece {
  std::vector<uint8_t> raw;  // (rows + 1) rows of rowBytes: the row above, then the piece's
  uint32_t rows = 0;
  bool first = false, last = false;
  std::vector<uint8_t> packed;
  uint32_t adler = 1;
  size_t filteredBytes = 0;
  bool done = false, failed = false;
};

struct PngWriter::Impl {
  PngLayout layout;
  uint8_t palette[256 * 3] = {};
  PngSink sink;
  unsigned threads = 1;
  size_t rowBytes = 0;       // packed bytes of one row
  size_t filterStep = 1;     // bytes per complete pixel, at least 1
  bool adaptive = true;      // filters chosen per row; otherwise none
  uint32_t rowsPerPiece = 1;
  uint32_t rowsTaken = 0;
  bool headerWritten = false, finished = false;
  std::string text;          // tEXt chunks, ready to write
  std::string error;
  uint32_t adler = 1;
  std::vector<uint8_t> lastRow;  // the row above the next piece
  std::unique_ptr<Piece> filling;
  std::vector<std::unique_ptr<Piece>> spare;  // written pieces, their buffers kept for the next

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::unique_ptr<Piece>> inFlight;  // in file order
  std::deque<Piece*> waiting;                   // not yet taken by a thread
  std::vector<std::thread> crew;
  bool stopping = false;

  bool Fail(const std::string& why) {
    if (error.empty()) error = why;
    return false;
  }
  bool Emit(const void* data, size_t size) {
    if (!error.empty()) return false;
    if (size && !sink(static_cast<const uint8_t*>(data), size)) return Fail("the PNG could not be written");
    return true;
  }
  bool EmitChunk(const char type[4], const uint8_t* data, size_t size, const uint8_t* tail = nullptr,
                 size_t tailSize = 0) {
    uint8_t head[8];
    PutBe32(head, uint32_t(size + tailSize));
    std::memcpy(head + 4, type, 4);
    uint32_t crc = uint32_t(crc32(0, head + 4, 4));
    if (size) crc = uint32_t(crc32_z(crc, data, size));
    if (tailSize) crc = uint32_t(crc32_z(crc, tail, tailSize));
    uint8_t end[4];
    PutBe32(end, crc);
    return Emit(head, 8) && Emit(data, size) && Emit(tail, tailSize) && Emit(end, 4);
  }
  bool EmitHeader() {
    headerWritten = true;
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    uint8_t ihdr[13];
    PutBe32(ihdr, layout.width);
    PutBe32(ihdr + 4, layout.height);
    ihdr[8] = layout.bitDepth;
    ihdr[9] = layout.kind == PngKind::Rgb ? 2 : layout.kind == PngKind::Grey ? 0 : 3;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filters, not interlaced
    if (!Emit(kSignature, 8) || !EmitChunk("IHDR", ihdr, sizeof ihdr)) return false;
    if (layout.kind == PngKind::Palette && !EmitChunk("PLTE", palette, size_t(3) << layout.bitDepth)) return false;
    if (!text.empty() && !Emit(text.data(), text.size())) return false;
    return true;
  }

  void Process(Piece& p) {
    try {
      // Each thread keeps its working rows from piece to piece: fresh
      // megabytes for every piece cost more in page faults than the filters.
      thread_local std::vector<uint8_t> filtered, scratch, zeros;
      const size_t filteredBytes = p.rows * (rowBytes + 1);
      // Zeros past the piece's end: the compressor may read a little beyond
      // its input, and what an earlier piece left there must not matter.
      constexpr size_t kTail = 64;
      if (filtered.size() < filteredBytes + kTail) filtered.resize(filteredBytes + kTail);
      std::memset(filtered.data() + filteredBytes, 0, kTail);
      if (adaptive && scratch.size() < rowBytes * 4) scratch.resize(rowBytes * 4);
      const uint8_t* prior = p.raw.data();
      if (p.first) {
        if (zeros.size() < rowBytes) zeros.resize(rowBytes);
        prior = zeros.data();
      }
      for (uint32_t r = 0; r < p.rows; ++r) {
        const uint8_t* row = p.raw.data() + (r + 1) * rowBytes;
        uint8_t* out = filtered.data() + r * (rowBytes + 1);
        if (!adaptive) {
          out[0] = 0;
          std::memcpy(out + 1, row, rowBytes);
        } else if (filterStep == 3) {
          FilterRow<3>(row, prior, rowBytes, scratch.data(), out);
        } else {
          FilterRow<1>(row, prior, rowBytes, scratch.data(), out);
        }
        prior = row;
      }
      p.filteredBytes = filteredBytes;
      p.adler = Adler32(1, filtered.data(), filteredBytes);
      p.failed = !DeflatePiece(filtered.data(), filteredBytes, p.last, p.packed);
    } catch (const std::bad_alloc&) {
      p.failed = true;
    }
  }

  void CrewLoop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || !waiting.empty(); });
      if (waiting.empty()) return;
      Piece* p = waiting.front();
      waiting.pop_front();
      lock.unlock();
      Process(*p);
      lock.lock();
      p->done = true;
      changed.notify_all();
    }
  }

  // Writes the oldest piece once it is done.
  bool EmitOldest() {
    std::unique_ptr<Piece> p;
    {
      std::unique_lock<std::mutex> lock(mutex);
      Piece* front = inFlight.front().get();
      if (!front->done) {
        // Work on a waiting piece rather than idle; the oldest first.
        auto at = std::find(waiting.begin(), waiting.end(), front);
        if (at != waiting.end()) {
          waiting.erase(at);
          lock.unlock();
          Process(*front);
          lock.lock();
          front->done = true;
        } else {
          changed.wait(lock, [&] { return front->done; });
        }
      }
      p = std::move(inFlight.front());
      inFlight.pop_front();
    }
    const bool written = Write(*p);
    spare.push_back(std::move(p));
    return written;
  }

  bool Write(Piece& p) {
    if (p.failed) return Fail(kNoMemory);
    if (!headerWritten && !EmitHeader()) return false;
    adler = p.first ? p.adler : uint32_t(adler32_combine(adler, p.adler, z_off_t(p.filteredBytes)));
    static const uint8_t kZlibHeader[2] = {0x78, 0x01};
    uint8_t trailer[4];
    PutBe32(trailer, adler);
    if (p.first) {
      // The zlib header opens the first IDAT: a chunk's CRC covers its parts in order.
      std::vector<uint8_t> lead(kZlibHeader, kZlibHeader + 2);
      lead.insert(lead.end(), p.packed.begin(), p.packed.end());
      p.packed.swap(lead);
    }
    return EmitChunk("IDAT", p.packed.data(), p.packed.size(), p.last ? trailer : nullptr, p.last ? 4 : 0);
  }

  bool Submit(std::unique_ptr<Piece> p) {
    if (threads <= 1) {
      Process(*p);
      const bool written = Write(*p);
      spare.push_back(std::move(p));
      return written;
    }
    if (crew.empty()) {
      try {
        for (unsigned i = 1; i < threads; ++i) crew.emplace_back([this] { CrewLoop(); });
      } catch (const std::system_error&) {
        if (crew.empty()) {
          threads = 1;
          return Submit(std::move(p));
        }
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      waiting.push_back(p.get());
      inFlight.push_back(std::move(p));
    }
    changed.notify_one();
    // Pieces held at once: enough to keep every thread busy while the oldest
    // is written, and no more, so memory stays bounded.
    while (inFlight.size() > size_t(threads) + 1)
      if (!EmitOldest()) return false;
    return true;
  }

  void StartPiece() {
    if (spare.empty()) {
      filling = std::make_unique<Piece>();
    } else {
      filling = std::move(spare.back());
      spare.pop_back();
      filling->packed.clear();
      filling->adler = 1;
      filling->filteredBytes = 0;
      filling->done = filling->failed = false;
    }
    const uint32_t left = layout.height - rowsTaken;
    filling->rows = std::min(rowsPerPiece, left);
    filling->first = rowsTaken == 0;
    filling->last = filling->rows == left;
    filling->raw.resize(size_t(filling->rows + 1) * rowBytes);
    if (!filling->first) std::memcpy(filling->raw.data(), lastRow.data(), rowBytes);
  }

  void PackRow(const uint8_t* in, uint8_t* out) const {
    const unsigned depth = layout.bitDepth;
    if (layout.kind == PngKind::Rgb || depth == 8) {
      std::memcpy(out, in, rowBytes);
      return;
    }
    std::memset(out, 0, rowBytes);
    const unsigned perByte = 8 / depth, mask = (1u << depth) - 1;
    for (uint32_t x = 0; x < layout.width; ++x)
      out[x / perByte] |= uint8_t((in[x] & mask) << (8 - depth * (x % perByte + 1)));
  }

  void StopCrew() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
      waiting.clear();
    }
    changed.notify_all();
    for (std::thread& t : crew) t.join();
    crew.clear();
  }
};

PngWriter::PngWriter(const PngLayout& layout, PngSink sink, unsigned threads) : impl_(std::make_unique<Impl>()) {
  Impl& w = *impl_;
  w.layout = layout;
  w.sink = std::move(sink);
  w.threads = std::max(1u, std::min(threads, kMostPngThreads));
  const unsigned d = layout.bitDepth;
  const bool depthOk = layout.kind == PngKind::Rgb ? d == 8 : (d == 1 || d == 2 || d == 4 || d == 8);
  if (layout.width == 0 || layout.height == 0) {
    w.Fail("the picture is empty");
  } else if (layout.width > 0x7FFFFFFFu || layout.height > 0x7FFFFFFFu || !depthOk ||
             (layout.kind == PngKind::Palette && !layout.palette)) {
    w.Fail("the picture cannot be stored as a PNG");
  } else {
    w.rowBytes = layout.kind == PngKind::Rgb ? size_t(layout.width) * 3 : (size_t(layout.width) * d + 7) / 8;
    w.filterStep = layout.kind == PngKind::Rgb ? 3 : 1;
    w.adaptive = layout.kind == PngKind::Rgb || (layout.kind == PngKind::Grey && d == 8);
    w.rowsPerPiece = uint32_t(std::max<size_t>(1, kPieceBytes / (w.rowBytes + 1)));
    if (layout.kind == PngKind::Palette) std::memcpy(w.palette, layout.palette, size_t(3) << d);
  }
}

PngWriter::~PngWriter() { impl_->StopCrew(); }

const std::string& PngWriter::error() const { return impl_->error; }

bool PngWriter::outOfMemory() const { return impl_->error == kNoMemory; }

bool PngWriter::AddText(const std::string& keyword, const std::string& text) {
  Impl& w = *impl_;
  if (w.rowsTaken || w.headerWritten || keyword.empty() || keyword.size() > 79) return false;
  if (keyword.front() == ' ' || keyword.back() == ' ' || keyword.find("  ") != std::string::npos) return false;
  for (unsigned char c : keyword)
    if (!((c >= 32 && c <= 126) || c >= 161)) return false;
  if (text.find('\0') != std::string::npos) return false;
  std::string body = keyword;
  body.push_back('\0');
  body += text;
  uint8_t head[8];
  PutBe32(head, uint32_t(body.size()));
  std::memcpy(head + 4, "tEXt", 4);
  uint32_t crc = uint32_t(crc32(0, head + 4, 4));
  crc = uint32_t(crc32_z(crc, reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  uint8_t end[4];
  PutBe32(end, crc);
  w.text.append(reinterpret_cast<const char*>(head), 8).append(body).append(reinterpret_cast<const char*>(end), 4);
  return true;
}

bool PngWriter::WriteRows(const uint8_t* rows, uint32_t count, size_t stride) {
  Impl& w = *impl_;
  if (!w.error.empty()) return false;
  if (w.finished || count > w.layout.height - w.rowsTaken) return w.Fail("more rows than the picture has");
  try {
    for (uint32_t i = 0; i < count; ++i) {
      if (!w.filling) w.StartPiece();
      Piece& p = *w.filling;
      const uint32_t at = w.rowsTaken - (w.rowsTaken / w.rowsPerPiece) * w.rowsPerPiece;
      uint8_t* row = p.raw.data() + size_t(at + 1) * w.rowBytes;
      w.PackRow(rows + stride * i, row);
      ++w.rowsTaken;
      if (at + 1 == p.rows) {
        w.lastRow.assign(row, row + w.rowBytes);
        if (!w.Submit(std::move(w.filling))) return false;
      }
    }
  } catch (const std::bad_alloc&) {
    return w.Fail(kNoMemory);
  }
  return true;
}

bool PngWriter::Finish() {
  Impl& w = *impl_;
  if (!w.error.empty()) return false;
  if (w.finished) return true;
  if (w.rowsTaken != w.layout.height) return w.Fail("the picture's rows are missing");
  while (!w.inFlight.empty())
    if (!w.EmitOldest()) return false;
  if (!w.EmitChunk("IEND", nullptr, 0)) return false;
  w.finished = true;
  return true;
}

std::string EncodeRgbPng(uint32_t width, uint32_t height, const uint8_t* rgb) {
  if (!rgb) return {};
  std::string png;
  try {
    PngWriter writer({width, height, PngKind::Rgb, 8, nullptr},
                     [&](const uint8_t* data, size_t size) {
                       png.append(reinterpret_cast<const char*>(data), size);
                       return true;
                     });
    if (!writer.WriteRows(rgb, height, size_t(width) * 3) || !writer.Finish()) return {};
  } catch (const std::bad_alloc&) {
    return {};
  }
  return png;
}

bool WriteRgbPng(const std::string& path, uint32_t width, uint32_t height, const uint8_t* rgb, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (width == 0 || height == 0 || !rgb) return fail("the picture is empty");
  const std::string png = EncodeRgbPng(width, height, rgb);
  if (png.empty()) return fail("not enough memory to encode the PNG");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return fail(std::strerror(errno));
  const bool written = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  const int writeErrno = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    std::remove(path.c_str());
    return fail(std::strerror(written ? errno : writeErrno));
  }
  return true;
}

}  // namespace api
