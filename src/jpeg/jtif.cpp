#include "jpeg/jtif.h"

#include <cstring>
#include <utility>

#include "jpeg/stream.h"
#include "platform/memory.h"

namespace jpeg {
namespace {

enum TiffType : uint16_t { TIFF_SHORT = 3, TIFF_LONG = 4, TIFF_RATIONAL = 5 };

constexpr uint32_t kCountOne = 1;
constexpr uint32_t kCountAny = 0;             // fixed by the first entry met
constexpr uint32_t kCountSamples = 0xFFFFFFFF;  // SamplesPerPixel

struct TemplateTag {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
};

constexpr int kTemplateTags = 21;
constexpr int kRequiredTags = 20;  // 254 through 521; Orientation may follow
constexpr TemplateTag JtifTagTemplate[kTemplateTags] = {
    {254, TIFF_LONG, kCountOne},     {256, TIFF_LONG, kCountOne},      {257, TIFF_LONG, kCountOne},
    {258, TIFF_SHORT, kCountSamples}, {259, TIFF_LONG, kCountOne},     {262, TIFF_SHORT, kCountOne},
    {277, TIFF_SHORT, kCountOne},    {282, TIFF_RATIONAL, kCountOne},  {283, TIFF_RATIONAL, kCountOne},
    {284, TIFF_SHORT, kCountOne},    {296, TIFF_SHORT, kCountOne},     {322, TIFF_SHORT, kCountOne},
    {323, TIFF_SHORT, kCountOne},    {324, TIFF_LONG, kCountAny},      {325, TIFF_LONG, kCountAny},
    {512, TIFF_SHORT, kCountOne},    {515, TIFF_SHORT, kCountOne},     {519, TIFF_LONG, kCountSamples},
    {520, TIFF_LONG, kCountSamples}, {521, TIFF_LONG, kCountSamples},  {274, TIFF_SHORT, kCountOne},
};

// Kinds of pending items besides the tag numbers whose data lie in a block.
enum ItemKind : uint16_t { ITEM_QUANT_BLOCK = 1, ITEM_DC_BLOCK = 2, ITEM_AC_BLOCK = 3 };

struct PendingItem {
  uint32_t position;
  uint32_t order;   // ties are read in the order the items were added
  uint16_t kind;
  uint16_t component;
  uint32_t count;   // values of a tag 258 block
};

bool Before(const PendingItem& a, const PendingItem& b) {
  return a.position != b.position ? a.position < b.position : a.order < b.order;
}

// The pending items as a min-heap by position in platform heap memory. It
// grows as needed: a directory may name more blocks than the usual 21.
class PendingItems {
 public:
  ~PendingItems() { platform::FarFree(items_); }
  bool empty() const { return size_ == 0; }

  StatusCode Add(uint32_t position, uint16_t kind, uint16_t component, uint32_t count = 0) {
    if (position > 0x7FFFFFFF) return STATUS_BAD_FORMAT;
    if (size_ == capacity_) {
      uint32_t grown = capacity_ ? capacity_ * 2 : 32;
      auto* bigger = static_cast<PendingItem*>(platform::FarAlloc(grown * sizeof(PendingItem)));
      if (!bigger) return STATUS_NO_MEMORY;
      if (size_) std::memcpy(bigger, items_, size_ * sizeof(PendingItem));
      platform::FarFree(items_);
      items_ = bigger;
      capacity_ = grown;
    }
    uint32_t i = size_++;
    items_[i] = PendingItem{position, order_++, kind, component, count};
    while (i > 0 && Before(items_[i], items_[(i - 1) / 2])) {
      std::swap(items_[i], items_[(i - 1) / 2]);
      i = (i - 1) / 2;
    }
    return 0;
  }

  PendingItem Take() {
    PendingItem top = items_[0];
    items_[0] = items_[--size_];
    for (uint32_t i = 0;;) {
      uint32_t l = 2 * i + 1, r = l + 1, m = i;
      if (l < size_ && Before(items_[l], items_[m])) m = l;
      if (r < size_ && Before(items_[r], items_[m])) m = r;
      if (m == i) break;
      std::swap(items_[i], items_[m]);
      i = m;
    }
    return top;
  }

 private:
  PendingItem* items_ = nullptr;
  uint32_t size_ = 0, capacity_ = 0, order_ = 0;
};

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

uint16_t HuffmanLength(const uint8_t* table) {
  uint16_t n = 16;
  for (int i = 0; i < 16; ++i) n = uint16_t(n + table[i]);
  return n;
}

// The parse's own storage for the DC and AC blocks of components 2 and 3,
// until the merge decides where they go.
struct SpareTables {
  uint8_t dc[2][kDcTableBytes] = {};
  uint8_t ac[2][kAcTableBytes] = {};
};

struct DirectoryParse {
  explicit DirectoryParse(DecoderState& state) : st(state) {}
  DecoderState& st;
  PendingItems items;
  SpareTables spare;
  uint32_t samplesCount = kCountAny;  // the count SamplesPerPixel fixes
  uint32_t anyCount = kCountAny;      // the count of the tile lists
  bool anyFixed = false, samplesFixed = false;
  uint32_t tileEntries = 0;
};

StatusCode ApplyTemplateRule(DirectoryParse& d, uint16_t tag, uint32_t count, uint32_t value) {
  DecoderState& st = d.st;
  DecoderParams& p = st.work;
  uint16_t shortValue = uint16_t(value & 0xFFFF);
  switch (tag) {
    case 254: return value == 0 ? 0 : STATUS_BAD_FORMAT;
    case 256:
    case 257:
      if (value > 0xFFFF) return STATUS_BAD_FORMAT;  // beyond a 16-bit size
      (tag == 256 ? p.width : p.height) = shortValue;
      return 0;
    case 258:
      if (count > 4) return STATUS_BAD_FORMAT;
      return d.items.Add(value, 258, 0, count);
    case 259: return value == 6 ? 0 : STATUS_BAD_FORMAT;
    case 262:
      switch (shortValue) {
        case 0: case 1: p.colourMode = 1; return 0;
        case 2: p.colourMode = 2; return 0;
        case 5: p.colourMode = 3; return 0;
        case 6: p.colourMode = 0; return 0;
        default: return STATUS_BAD_FORMAT;
      }
    case 277:
      switch (shortValue) {
        case 1: p.outputSpace = 1; break;
        case 3: p.outputSpace = 0; break;
        case 4: p.outputSpace = 2; break;
        default: return STATUS_BAD_FORMAT;
      }
      st.componentCount = shortValue;
      d.samplesCount = shortValue;
      d.samplesFixed = true;
      return 0;
    case 282:
    case 283:
    case 324:
    case 325: return d.items.Add(value, tag, 0);
    case 284: return shortValue == 1 ? 0 : STATUS_BAD_FORMAT;
    case 296:
      p.densityUnits = shortValue >= 1 && shortValue <= 3 ? uint16_t(shortValue - 1) : 0xFFFF;
      return 0;
    case 322: p.tileWidth = shortValue; return 0;
    case 323: p.tileHeight = shortValue; return 0;
    case 512: return shortValue == 0 ? 0 : STATUS_BAD_FORMAT;
    case 515: p.restartInterval = shortValue; return 0;
    case 519:
    case 520:
    case 521: return d.items.Add(value, tag, 0);
    case 274:
      st.topDownRows = shortValue == 1 || shortValue == 2 || shortValue == 5 || shortValue == 6 ? 0 : 1;
      return 0;
  }
  return 0;
}

StatusCode ApplyOptionalTag(DirectoryParse& d, uint16_t tag, uint16_t type, uint32_t count, uint32_t value,
                            bool& known) {
  known = true;
  DecoderParams& p = d.st.work;
  switch (tag) {
    case 528:
      if (type != TIFF_SHORT || count != 1) return STATUS_BAD_FORMAT;
      return (value & 0xFFFF) == 2 ? 0 : STATUS_BAD_FORMAT;
    case 529: return STATUS_BAD_FORMAT;
    case 530: {
      if (type != TIFF_SHORT || count != 2) return STATUS_BAD_FORMAT;
      uint16_t h = uint16_t(value & 0xFFFF), v = uint16_t(value >> 16);
      auto ok = [](uint16_t f) { return f == 1 || f == 2 || f == 4; };
      if (!ok(h) || !ok(v)) return STATUS_BAD_FORMAT;
      p.hSampling[0] = h, p.hSampling[1] = 1, p.hSampling[2] = 1;
      p.vSampling[0] = v, p.vSampling[1] = 1, p.vSampling[2] = 1;
      return 0;
    }
    case 532:
      if (type != TIFF_LONG || count != 6) return STATUS_BAD_FORMAT;
      return d.items.Add(value, 532, 0);
  }
  known = false;
  return 0;
}

StatusCode ReadDirectory(DirectoryParse& d, int& matched) {
  DecoderState& st = d.st;
  uint8_t* s = st.segmentScratch;
  StatusCode rc = CopyBytes(st, s, -1, 10);
  if (rc != 0) return rc;
  static const uint8_t kHeader[8] = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00};
  if (std::memcmp(s, kHeader, 8) != 0) return STATUS_BAD_FORMAT;
  uint16_t entries = Le16(s + 8);
  if (entries < kRequiredTags) return STATUS_BAD_FORMAT;
  matched = 0;
  for (uint16_t i = 0; i < entries; ++i) {
    if ((rc = CopyBytes(st, s, -1, 12)) != 0) return rc;
    uint16_t tag = Le16(s), type = Le16(s + 2);
    uint32_t count = Le32(s + 4), value = Le32(s + 8);
    if (matched < kTemplateTags && tag == JtifTagTemplate[matched].tag) {
      const TemplateTag& t = JtifTagTemplate[matched];
      if (type != t.type) return STATUS_BAD_FORMAT;
      bool& fixed = t.count == kCountAny ? d.anyFixed : d.samplesFixed;
      uint32_t& shared = t.count == kCountAny ? d.anyCount : d.samplesCount;
      if (t.count == kCountOne) {
        if (count != 1) return STATUS_BAD_FORMAT;
      } else if (fixed) {
        if (count != shared) return STATUS_BAD_FORMAT;
      } else {
        shared = count;
        fixed = true;
      }
      if (tag == 325) d.tileEntries = count;
      if ((rc = ApplyTemplateRule(d, tag, count, value)) != 0) return rc;
      ++matched;
      continue;
    }
    bool known = false;
    if ((rc = ApplyOptionalTag(d, tag, type, count, value, known)) != 0) return rc;
    // Any other tag, and a template tag out of turn, is passed over.
  }
  return 0;
}

StatusCode ReadHuffmanBlock(DecoderState& st, uint8_t* table, uint16_t capacity) {
  uint8_t* s = st.segmentScratch;
  StatusCode rc = CopyBytes(st, s, -1, 16);
  if (rc != 0) return rc;
  uint16_t values = uint16_t(HuffmanLength(s) - 16);
  if (values > capacity) return STATUS_BAD_FORMAT;  // refused before anything is stored
  std::memcpy(table, s, 16);
  return CopyBytes(st, table + 16, -1, values);
}

StatusCode ReadTileList(DecoderState& st, uint32_t* list, uint16_t count) {
  auto* bytes = reinterpret_cast<uint8_t*>(list);
  uint32_t left = uint32_t(count) * 4;
  while (left > 0) {
    uint16_t n = left > 0xFFFC ? 0xFFFC : uint16_t(left);
    StatusCode rc = CopyBytes(st, bytes, -1, n);
    if (rc != 0) return rc;
    bytes += n;
    left -= n;
  }
  for (uint16_t i = 0; i < count; ++i) list[i] = Le32(reinterpret_cast<const uint8_t*>(&list[i]));
  return 0;
}

StatusCode ReadItem(DirectoryParse& d, const PendingItem& item) {
  DecoderState& st = d.st;
  DecoderParams& p = st.work;
  uint8_t* s = st.segmentScratch;
  int32_t at = int32_t(item.position);
  StatusCode rc = 0;
  switch (item.kind) {
    case 519:
    case 520:
    case 521: {
      uint16_t n = st.componentCount;
      if ((rc = CopyBytes(st, s, at, uint16_t(4 * n))) != 0) return rc;
      uint32_t positions[4];
      for (uint16_t c = 0; c < n; ++c) positions[c] = Le32(s + 4 * c);
      uint16_t kind = item.kind == 519 ? ITEM_QUANT_BLOCK : item.kind == 520 ? ITEM_DC_BLOCK : ITEM_AC_BLOCK;
      for (uint16_t c = 0; c < n; ++c)
        if ((rc = d.items.Add(positions[c], kind, c)) != 0) return rc;
      return 0;
    }
    case ITEM_QUANT_BLOCK:
      return CopyBytes(st, st.quantStore[item.component], at, 64);
    case ITEM_DC_BLOCK:
    case ITEM_AC_BLOCK: {
      bool dc = item.kind == ITEM_DC_BLOCK;
      uint16_t c = item.component;
      uint8_t* table = dc ? (c < 2 ? st.dcStore[c] : d.spare.dc[c - 2]) : (c < 2 ? st.acStore[c] : d.spare.ac[c - 2]);
      if ((rc = CopyBytes(st, nullptr, at, 0)) != 0) return rc;
      if ((rc = ReadHuffmanBlock(st, table, dc ? kDcTableValues : kAcTableValues)) != 0) return rc;
      (dc ? p.dcTables : p.acTables)[c] = table;
      return 0;
    }
    case 324:
    case 325:
      if ((rc = CopyBytes(st, nullptr, at, 0)) != 0) return rc;
      return ReadTileList(st, item.kind == 324 ? st.tiles.offsets : st.tiles.byteCounts, st.tiles.count);
    case 282:
    case 283:
      if ((rc = CopyBytes(st, s, at, 8)) != 0) return rc;
      std::memcpy(item.kind == 282 ? &p.xDensity : &p.yDensity, s, 8);  // the rational as stored
      return 0;
    case 258:
      return CopyBytes(st, s, at, uint16_t(2 * item.count));  // read, not validated
    case 532: {
      static const uint32_t kReference[6] = {0, 255, 128, 255, 128, 255};
      if ((rc = CopyBytes(st, s, at, 24)) != 0) return rc;
      for (int i = 0; i < 6; ++i)
        if (Le32(s + 4 * i) != kReference[i]) return STATUS_BAD_FORMAT;
      return 0;
    }
  }
  return 0;
}

// At most two distinct tables of a kind: the second distinct one goes to slot
// 1 when it belongs to a later component, and equal tables share a pointer.
StatusCode MergeTables(const uint8_t** tables, uint16_t components, uint8_t* slot1, uint16_t most) {
  int distinct = 0;
  for (uint16_t c = 0; c < components; ++c) {
    uint16_t length = HuffmanLength(tables[c]);
    if (length < 17 || length > most) return STATUS_BAD_FORMAT;
    int equal = -1;
    for (uint16_t e = 0; e < c && equal < 0; ++e)
      if (tables[e] == tables[c] || (HuffmanLength(tables[e]) == length && std::memcmp(tables[e], tables[c], length) == 0))
        equal = e;
    if (equal >= 0) {
      tables[c] = tables[equal];
      continue;
    }
    if (++distinct > 2) return STATUS_BAD_FORMAT;
    if (c >= 2) {
      std::memcpy(slot1, tables[c], length);
      tables[c] = slot1;
    }
  }
  return 0;
}

}  // namespace

StatusCode ParseJtifDirectory(DecoderState& st) {
  DirectoryParse d(st);
  int matched = 0;
  StatusCode rc = ReadDirectory(d, matched);
  if (rc != 0) return rc;
  if (matched < kRequiredTags) return STATUS_BAD_FORMAT;
  if (d.tileEntries == 0 || d.tileEntries > 0xFFFF) return STATUS_BAD_FORMAT;

  TileCursors& t = st.tiles;
  t.count = uint16_t(d.tileEntries);
  t.byteCounts = static_cast<uint32_t*>(platform::FarAlloc(uint32_t(t.count) * 4));
  t.offsets = static_cast<uint32_t*>(platform::FarAlloc(uint32_t(t.count) * 4));
  if (!t.byteCounts || !t.offsets) return STATUS_NO_MEMORY;  // the set-up releases them
  std::memset(t.byteCounts, 0, uint32_t(t.count) * 4);
  std::memset(t.offsets, 0, uint32_t(t.count) * 4);
  st.work.tileCount = t.count;
  st.work.tileByteCounts = t.byteCounts;
  st.work.tileOffsets = t.offsets;

  while (!d.items.empty()) {
    PendingItem item = d.items.Take();
    if ((rc = ReadItem(d, item)) != 0) return rc;
  }

  if (st.componentCount > 2) {
    rc = MergeTables(st.work.dcTables, st.componentCount, st.dcStore[1], kDcTableBytes);
    if (rc == 0) rc = MergeTables(st.work.acTables, st.componentCount, st.acStore[1], kAcTableBytes);
  }
  // No pointer may outlive the parse's own buffers.
  for (int c = 0; c < 4; ++c) {
    for (const uint8_t** t : {&st.work.dcTables[c], &st.work.acTables[c]}) {
      auto at = reinterpret_cast<uintptr_t>(*t), b = reinterpret_cast<uintptr_t>(&d.spare);
      if (at >= b && at < b + sizeof d.spare) *t = nullptr;
    }
  }
  return rc;
}

namespace {

// Bytes of the tiles stored back to back after tile k.
uint32_t RunAfter(const TileCursors& t, uint16_t k) {
  uint64_t run = 0;
  for (uint32_t j = k; j + 1 < t.count && t.offsets[j + 1] == uint64_t(t.offsets[j]) + t.byteCounts[j]; ++j)
    run += t.byteCounts[j + 1];
  return run > 0xFFFFFFFF ? 0xFFFFFFFF : uint32_t(run);
}

StatusCode PositionAt(DecoderState& st, uint32_t offset) {
  if (offset > 0x7FFFFFFF) return STATUS_BAD_FORMAT;
  return CopyBytes(st, nullptr, int32_t(offset), 0);
}

}  // namespace

StatusCode PrimeTiles(DecoderState& st) {
  TileCursors& t = st.tiles;
  const DecoderParams& p = st.work;
  if (p.width == 0 || p.height == 0) return STATUS_ZERO_SIZE;
  if (p.tileWidth == 0 || p.tileHeight == 0) return STATUS_BAD_TILE_SIZE;
  uint32_t across = (uint32_t(p.width) + p.tileWidth - 1) / p.tileWidth;
  uint32_t down = (uint32_t(p.height) + p.tileHeight - 1) / p.tileHeight;
  // The walk must never run past the recorded tiles.
  if (t.count == 0 || uint64_t(across) * down > t.count) return STATUS_BAD_FORMAT;
  t.tilesLeft = uint16_t(across * down);
  st.source.readAhead = RunAfter(t, 0);
  StatusCode rc = PositionAt(st, t.offsets[0]);
  if (rc != 0) return rc;
  st.source.unitLimit = t.byteCounts[0];
  t.next = 1;
  --t.tilesLeft;
  return 0;
}

StatusCode NextTile(DecoderState& st) {
  TileCursors& t = st.tiles;
  StreamSource& s = st.source;
  if (t.tilesLeft == 0 || t.next >= t.count) return STATUS_BAD_FORMAT;
  uint16_t k = t.next;
  StatusCode rc = 0;
  if (s.readAhead != 0) {
    // The tile follows the one just decoded; bytes of that one left unread are passed over.
    if (s.unitLimit != 0 && (rc = PositionAt(st, t.offsets[k])) != 0) return rc;
    s.readAhead = s.readAhead > t.byteCounts[k] ? s.readAhead - t.byteCounts[k] : 0;
  } else {
    uint32_t run = RunAfter(t, k);
    s.requestHint = run;
    if ((rc = PositionAt(st, t.offsets[k])) != 0) return rc;
    s.readAhead = run;
  }
  s.unitLimit = t.byteCounts[k];
  ++t.next;
  --t.tilesLeft;
  return 0;
}

}  // namespace jpeg
