/*
 * Decodes CCITT-coded bilevel rows, one per call, into packed bytes. OpenTiffFaxRows builds the
 * run tables and two change lists, StartTiffFaxUnit points the record at a strip or tile, and
 * ReadTiffFaxRow then delivers its rows from top to bottom. Bits pass from the TiffByteInput
 * through TakeMore and Fill into a 64-bit accumulator, where the decoders peek at and consume
 * them. A decoded row leaves its colour changes in a list that becomes the reference for the row
 * below.
 */
#include "readers/tiff_fax.h"

#include <algorithm>
#include <cstring>

#include "platform/memory.h"

namespace {

// A run-length lookup entry: run (12 bits, 64 or more for make-up codes) and
// code length (top 4 bits); 0 for no code.
constexpr unsigned kRunBits = 13;
constexpr uint32_t kRunEntries = 1u << kRunBits;

// The two-dimensional modes by their code (7 bits at most).
enum Mode : uint8_t { kInvalid, kPass, kHorizontal, kV0, kVR1, kVR2, kVR3, kVL1, kVL2, kVL3 };
struct ModeCode {
  uint8_t mode, length;
};
// Tests the shortest codes first, whatever bits follow them: 0110101 gives kVR1 with length 3, and
// the last four bits stay for the next code.
constexpr ModeCode DecodeMode(unsigned seven) {
  if (seven & 0x40) return {kV0, 1};
  if ((seven >> 4) == 3) return {kVR1, 3};
  if ((seven >> 4) == 2) return {kVL1, 3};
  if ((seven >> 4) == 1) return {kHorizontal, 3};
  if ((seven >> 3) == 1) return {kPass, 4};
  if ((seven >> 1) == 3) return {kVR2, 6};
  if ((seven >> 1) == 2) return {kVL2, 6};
  if (seven == 3) return {kVR3, 7};
  if (seven == 2) return {kVL3, 7};
  return {kInvalid, 0};
}

struct ModeTable {
  ModeCode entries[128];
  constexpr ModeTable() : entries() {
    for (unsigned i = 0; i < 128; ++i) entries[i] = DecodeMode(i);
  }
};
constexpr ModeTable kModes;
inline ModeCode ModeOf(unsigned seven) { return kModes.entries[seven]; }

// The byte pointers of TiffFaxState hold 16-bit entries here, not the code indexes
// DecodeModifiedHuffmanRows looks up, so the two kinds of table can't stand in for each other.
uint16_t* RunTable(TiffFaxRows& f, int colour) {
  return reinterpret_cast<uint16_t*>(colour ? f.tables.black : f.tables.white);
}

void FillRunTable(uint16_t* table, int colour) {
  std::memset(table, 0, kRunEntries * 2);
  for (uint8_t i = 0; i < kFaxCodeCount; ++i) {
    const unsigned length = FaxCodeLength(colour, i), spare = kRunBits - length;
    const uint32_t run = i < 64 ? i : uint32_t(i - 63) * 64;
    // The longest run, index 103, is 40 x 64 = 2560 and fits the low 12 bits; the length is never
    // 0, so a filled entry can't be mistaken for the empty 0.
    const uint16_t entry = uint16_t(run | length << 12);
    const uint32_t start = uint32_t(FaxCodeBits(colour, i)) << spare;
    // A code shorter than 13 bits owns each entry that begins with it: one of 4 bits leaves 9
    // spare and fills 512.
    for (uint32_t j = 0; j < (1u << spare); ++j) table[start + j] = entry;
  }
}

// The next bytes of the unit from the input; false when none are left.
bool TakeMore(TiffFaxRows& f) {
  const uint8_t* data = nullptr;
  uint32_t n = f.bytesLeft ? PeekTiffBytes(*f.input, &data) : 0;
  n = std::min(n, f.bytesLeft);
  if (n == 0) {
    f.bytesLeft = 0;
    return false;
  }
  TakeTiffBytes(*f.input, n);
  f.bytesLeft -= n;
  // Points into the input's own buffer, so nothing else may read from that input while these bytes
  // are in use.
  f.next = data;
  f.end = data + n;
  return true;
}

// Keeps at least 32 bits in the accumulator; past the data's end, zero bits.
inline void Fill(TiffFaxRows& f) {
  if (f.bits > 32) return;
  while (f.bits <= 56) {
    if (f.next == f.end && !TakeMore(f)) {
      f.acc <<= 8;
      f.bits += 8;
      f.padBits += 8;
      continue;
    }
    f.acc = (f.acc << 8) | *f.next++;
    f.bits += 8;
  }
}

inline uint32_t Peek(const TiffFaxRows& f, unsigned n) { return uint32_t(f.acc >> (f.bits - n)) & ((1u << n) - 1); }
inline void Consume(TiffFaxRows& f, unsigned n) { f.bits -= n; }
// Padding lies below the real bits, so some has been consumed once fewer bits remain than were
// padded: with 8 real and 56 padded bits, the ninth bit consumed makes this true.
inline bool InPadding(const TiffFaxRows& f) { return f.bits < f.padBits; }

// One run of `colour` (make-up codes and their terminating code): the run,
// or -1 for no code.
inline int32_t ReadRun(TiffFaxRows& f, int colour) {
  const uint16_t* table = RunTable(f, colour);
  uint32_t run = 0;
  for (;;) {
    Fill(f);
    const uint16_t e = table[Peek(f, kRunBits)];
    if (e == 0 || InPadding(f)) return -1;
    Consume(f, e >> 12);
    const uint32_t r = e & 0x0FFF;
    run += r;
    // A make-up code only adds to the sum: 128 followed by a terminating 5 returns 133. The cap
    // keeps the result from turning negative.
    if (r < 64) return int32_t(std::min<uint32_t>(run, 1u << 30));
  }
}

// Sets pixels [from, to) of the row black.
inline void Black(uint8_t* row, uint32_t from, uint32_t to) {
  // Bits are only ever set, so the row must start out zeroed; it must also be long enough for the
  // width, as its length is not known here.
  if (from >= to) return;
  uint32_t a = from >> 3, b = (to - 1) >> 3;
  const uint8_t first = uint8_t(0xFF >> (from & 7)), last = uint8_t(0xFF << (7 - ((to - 1) & 7)));
  if (a == b) {
    row[a] |= first & last;
    return;
  }
  row[a] |= first;
  if (b > a + 1) std::memset(row + a + 1, 0xFF, b - a - 1);
  row[b] |= last;
}

// Three sentinels, because the two-dimensional decoder can stop at the first, step one on for the
// colour, and read one more for b2.
inline void Close(uint32_t* changes, uint32_t n, uint32_t width) {
  changes[n] = changes[n + 1] = changes[n + 2] = width;
}

StatusCode DecodeOneDimensional(TiffFaxRows& f, uint8_t* row) {
  const uint32_t w = f.width;
  uint32_t* cur = f.current;
  uint32_t x = 0, n = 0;
  int colour = 0;
  while (x < w) {
    const int32_t run = ReadRun(f, colour);
    if (run < 0) return InPadding(f) ? STATUS_SHORT_READ : STATUS_BAD_FORMAT;
    const uint32_t end = std::min<uint32_t>(x + uint32_t(run), w);
    if (colour) Black(row, x, end);
    x = end;
    // Even places hold changes to black, odd ones changes to white; an empty run is listed too, to
    // keep that order. The bound stops empty runs from overfilling the list.
    if (n < w + 2) cur[n++] = x;
    colour ^= 1;
  }
  Close(cur, n, w);
  return STATUS_OK;
}

StatusCode DecodeTwoDimensional(TiffFaxRows& f, uint8_t* row) {
  const int32_t w = int32_t(f.width);
  const uint32_t* ref = f.reference;
  uint32_t* cur = f.current;
  uint32_t* const curEnd = f.current + f.width + 2;
  uint32_t* out = cur;
  // a0 starts before the row (-1); positions are compared as signed.
  int32_t a0 = -1;
  uint32_t bi = 0;
  int colour = 0;
  while (a0 < w) {
    Fill(f);
    const ModeCode m = ModeOf(Peek(f, 7));
    if (m.mode == kInvalid || InPadding(f)) return InPadding(f) ? STATUS_SHORT_READ : STATUS_BAD_FORMAT;
    Consume(f, m.length);
    // b1: the first change of the row above right of a0 to the other colour.
    while (bi > 0 && int32_t(ref[bi - 1]) > a0) --bi;
    while (int32_t(ref[bi]) <= a0) ++bi;
    // Even entries are changes to black, so colour 0 needs an even index and colour 1 an odd one:
    // index 3 with colour 0 becomes 4.
    bi += (bi & 1) ^ unsigned(colour);
    const int32_t b1 = int32_t(ref[bi]);
    const int32_t start = a0 < 0 ? 0 : a0;
    if (m.mode == kV0) {
      if (colour) Black(row, uint32_t(start), uint32_t(b1));
      if (out < curEnd) *out++ = uint32_t(b1);
      a0 = b1;
      colour ^= 1;
    } else if (m.mode == kPass) {
      const int32_t b2 = int32_t(ref[bi + 1]);
      if (colour) Black(row, uint32_t(start), uint32_t(b2));
      a0 = b2;
    } else if (m.mode == kHorizontal) {
      const int32_t r1 = ReadRun(f, colour);
      const int32_t r2 = r1 < 0 ? -1 : ReadRun(f, colour ^ 1);
      if (r2 < 0) return InPadding(f) ? STATUS_SHORT_READ : STATUS_BAD_FORMAT;
      const int32_t a1 = std::min(start + r1, w), a2 = std::min(a1 + r2, w);
      if (colour) Black(row, uint32_t(start), uint32_t(a1));
      else Black(row, uint32_t(a1), uint32_t(a2));
      if (out + 1 < curEnd) *out++ = uint32_t(a1), *out++ = uint32_t(a2);
      a0 = a2;
    } else {
      static constexpr int8_t kShift[] = {0, 0, 0, 0, 1, 2, 3, -1, -2, -3};
      // kShift is indexed by the Mode value: b1 at 10 with kVL2 puts a1 at 8. The clamps keep a1
      // from falling behind a0 or passing the row's end.
      int32_t a1 = b1 + kShift[m.mode];
      if (a1 < start) a1 = start;
      if (a1 > w) a1 = w;
      if (colour) Black(row, uint32_t(start), uint32_t(a1));
      if (out < curEnd) *out++ = uint32_t(a1);
      a0 = a1;
      colour ^= 1;
    }
  }
  Close(cur, uint32_t(out - cur), uint32_t(w));
  return STATUS_OK;
}

}  // namespace

StatusCode OpenTiffFaxRows(TiffFaxRows& f, FaxMode mode, uint32_t width, uint32_t t4Options) {
  CloseTiffFaxRows(f);
  f.mode = mode;
  f.width = width;
  f.twoDimensional = mode == FaxMode::T4 && (t4Options & 1);
  f.tables.white = static_cast<uint8_t*>(platform::FarAlloc(kRunEntries * 2));
  f.tables.black = static_cast<uint8_t*>(platform::FarAlloc(kRunEntries * 2));
  f.reference = static_cast<uint32_t*>(platform::FarAlloc((width + 8) * 4));
  f.current = static_cast<uint32_t*>(platform::FarAlloc((width + 8) * 4));
  if (!f.tables.white || !f.tables.black || !f.reference || !f.current) {
    CloseTiffFaxRows(f);
    return STATUS_NO_MEMORY;
  }
  FillRunTable(RunTable(f, 0), 0);
  FillRunTable(RunTable(f, 1), 1);
  return STATUS_OK;
}

void CloseTiffFaxRows(TiffFaxRows& f) {
  platform::FarFree(f.tables.white);
  platform::FarFree(f.tables.black);
  platform::FarFree(f.reference);
  platform::FarFree(f.current);
  f = TiffFaxRows{};
}

void StartTiffFaxUnit(TiffFaxRows& f, TiffByteInput& input, uint32_t bytes) {
  f.input = &input;
  f.bytesLeft = bytes;
  f.next = f.end = nullptr;
  f.acc = 0;
  f.bits = f.padBits = 0;
  // Every strip starts below an all-white row.
  Close(f.reference, 0, f.width);
}

StatusCode ReadTiffFaxRow(TiffFaxRows& f, uint8_t* row, uint32_t rowLength) {
  std::memset(row, 0, rowLength);
  bool twoD = f.mode == FaxMode::T6;
  if (f.mode == FaxMode::ModifiedHuffman) {
    // The accumulator is filled by whole bytes, so bits % 8 is what remains of the current one:
    // with 61 bits left, 5 are dropped.
    Consume(f, f.bits % 8);  // rows start on a byte
  } else if (f.mode == FaxMode::T4) {
    // An EOL (eleven or more zeros and a one, the zeros possibly fill) starts
    // the row; a row without one is taken as it stands.
    Fill(f);
    const uint32_t twelve = Peek(f, 12);
    if (twelve <= 1) {
      while (!InPadding(f)) {
        Fill(f);
        if (Peek(f, 1)) break;
        Consume(f, 1);
      }
      if (InPadding(f)) return STATUS_SHORT_READ;
      Consume(f, 1);
    }
    if (f.twoDimensional) {
      Fill(f);
      twoD = Peek(f, 1) == 0;
      Consume(f, 1);
    }
  }
  const StatusCode s = twoD ? DecodeTwoDimensional(f, row) : DecodeOneDimensional(f, row);
  if (s != STATUS_OK) return s;
  // Catches a row whose last code reached into the padding, since the decoders test for that only
  // before they consume a code. The swap waits for this, so a failed row never becomes the
  // reference.
  if (InPadding(f)) return STATUS_SHORT_READ;
  std::swap(f.reference, f.current);
  return STATUS_OK;
}
