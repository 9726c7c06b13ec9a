#include "jpeg/stages/coefficient_store.h"

#include <cstring>

#include "platform/memory.h"

namespace jpeg {
namespace {

constexpr uint32_t kMaxRows = 32767;  // what an ImageBuffer's height holds

bool RowWritten(const CoefficientStore& s, uint32_t row) { return s.written[row >> 3] & (1u << (row & 7)); }

StatusCode WriteBack(CoefficientStore& s, CoefficientStore::Slot& slot) {
  if (!slot.dirty || slot.row < 0) return 0;
  slot.dirty = 0;
  const int32_t n = PutImageRow(s.storage, reinterpret_cast<const uint8_t*>(slot.data), int16_t(slot.row), s.rowBytes);
  if (n != int32_t(s.rowBytes)) return n < 0 ? StatusCode(n) : STATUS_SWAP_WRITE_SHORT;
  s.written[slot.row >> 3] = uint8_t(s.written[slot.row >> 3] | (1u << (slot.row & 7)));
  return 0;
}

StatusCode Load(CoefficientStore& s, CoefficientStore::Slot& slot, uint32_t row) {
  slot.row = int32_t(row);
  slot.dirty = 0;
  if (!RowWritten(s, row)) {
    std::memset(slot.data, 0, s.rowBytes);
    return 0;
  }
  const int32_t n = GetImageRow(s.storage, reinterpret_cast<uint8_t*>(slot.data), int16_t(row), s.rowBytes);
  if (n != int32_t(s.rowBytes)) {
    std::memset(slot.data, 0, s.rowBytes);
    return n < 0 ? StatusCode(n) : STATUS_SHORT_READ;
  }
  return 0;
}

}  // namespace

StatusCode CreateCoefficientStore(CoefficientStore& s, uint16_t components, const uint32_t blocksAcross[],
                                  const uint32_t blocksDown[], uint16_t slots, uint16_t rowShift,
                                  uint16_t blockValues) {
  ReleaseCoefficientStore(s);
  if (components < 1 || components > kStoreComponents || slots < 1 || slots > kStoreSlots ||
      (blockValues != 1 && blockValues != 64) || ((2u * blockValues) << rowShift) > 32768)
    return STATUS_BAD_FORMAT;
  s.components = components;
  s.blockValues = blockValues;
  s.rowShift = rowShift;
  s.rowBytes = (2u * blockValues) << rowShift;
  uint32_t rows = 0;
  for (int c = 0; c < components; ++c) {
    s.blocksAcross[c] = blocksAcross[c];
    s.blocksDown[c] = blocksDown[c];
    s.chunksAcross[c] = (blocksAcross[c] + (1u << rowShift) - 1) >> rowShift;
    s.firstRow[c] = rows;
    const uint64_t more = uint64_t(s.chunksAcross[c]) * blocksDown[c];
    if (rows + more > kMaxRows) return STATUS_NO_MEMORY;  // beyond what the storage kinds can hold
    rows = uint32_t(rows + more);
  }
  if (rows == 0) return STATUS_ZERO_SIZE;
  s.rows = rows;

  // Rows of 16-bit "pixels": the storage never sees them as a picture. A row
  // is read only once written (`written`), so a swap file needs no zero fill.
  InitImageBuffer(s.storage, int16_t(s.rowBytes / 2), int16_t(rows), 16);
  s.storage.purpose = "the progressive picture's coefficients";
  StatusCode rc = AllocImageStorage(s.storage, MEM_NOT_CONVENTIONAL | MEM_UNCLEARED);
  if (rc != STATUS_OK) {
    FreeImageStorage(s.storage);
    return rc < 0 ? rc : STATUS_NO_MEMORY;
  }
  s.written = static_cast<uint8_t*>(platform::FarAlloc((rows + 7) / 8));
  if (!s.written) {
    ReleaseCoefficientStore(s);
    return STATUS_NO_MEMORY;
  }
  std::memset(s.written, 0, (rows + 7) / 8);
  for (uint16_t i = 0; i < slots; ++i) {
    s.slots[i].data = static_cast<int16_t*>(platform::FarAlloc(s.rowBytes));
    if (!s.slots[i].data) {
      ReleaseCoefficientStore(s);
      return STATUS_NO_MEMORY;
    }
    s.slots[i].row = -1;
    s.slotCount = uint16_t(i + 1);
  }
  s.failure = 0;
  return 0;
}

int16_t* CoefficientBlockAt(CoefficientStore& s, int c, uint32_t bx, uint32_t by, bool forWriting) {
  const uint32_t row = s.firstRow[c] + by * s.chunksAcross[c] + (bx >> s.rowShift);
  const uint32_t at = (bx & ((1u << s.rowShift) - 1)) * s.blockValues;
  CoefficientStore::Slot* slot = &s.slots[s.lastSlot];
  if (slot->row != int32_t(row)) {
    // Another working row: the one that holds it, else the least recently used.
    int pick = -1;
    for (int i = 0; i < s.slotCount; ++i)
      if (s.slots[i].row == int32_t(row)) pick = i;
    if (pick < 0) {
      pick = 0;
      for (int i = 1; i < s.slotCount; ++i)
        if (s.slots[i].used < s.slots[pick].used) pick = i;
      StatusCode rc = WriteBack(s, s.slots[pick]);
      if (!rc) rc = Load(s, s.slots[pick], row);
      if (rc && !s.failure) s.failure = rc;
    }
    s.slotBefore = s.lastSlot;
    s.lastSlot = uint16_t(pick);
    slot = &s.slots[pick];
  }
  slot->used = ++s.clock;
  if (forWriting) slot->dirty = 1;
  return slot->data + at;
}

void ReleaseCoefficientStore(CoefficientStore& s) {
  for (auto& slot : s.slots) {
    platform::FarFree(slot.data);
    slot = CoefficientStore::Slot{};
  }
  platform::FarFree(s.written);
  s.written = nullptr;
  if (s.storage.flags & IB_ALLOCATED) FreeImageStorage(s.storage);
  s.storage = ImageBuffer{};
  s.slotCount = 0;
  s.lastSlot = 0;
  s.slotBefore = 0;
  s.clock = 0;
  s.components = 0;
}

}  // namespace jpeg
