#pragma once
// The quantised coefficients of a whole picture, kept in the machine's
// storage kinds (EMS, XMS or a swap file, as an image buffer's rows are) for
// decoders that visit every block more than once. Blocks are 64 signed
// 16-bit values in natural order (or one, for a store of DC values alone);
// rows of the storage hold runs of blocks of one block row of one component. A few rows at a time are worked on in
// conventional memory and written back when another row needs their place.
#include <cstdint>

#include "image/image_buffer.h"
#include "platform/status.h"

namespace jpeg {

constexpr int kStoreComponents = 3;
constexpr int kStoreSlots = 6;

struct CoefficientStore {
  ImageBuffer storage{};
  uint16_t components = 0;
  uint16_t blockValues = 64;  // values a block holds: 64, or 1
  uint32_t blocksAcross[kStoreComponents] = {};
  uint32_t blocksDown[kStoreComponents] = {};
  uint32_t chunksAcross[kStoreComponents] = {};  // storage rows per block row
  uint32_t firstRow[kStoreComponents] = {};
  uint16_t rowShift = 0;     // 2^rowShift blocks per storage row
  uint32_t rowBytes = 0;
  uint32_t rows = 0;
  uint8_t* written = nullptr;  // one bit per row: holds data (else it reads as zeros)

  struct Slot {
    int16_t* data = nullptr;
    int32_t row = -1;
    uint8_t dirty = 0;
    uint32_t used = 0;
  };
  Slot slots[kStoreSlots];
  uint16_t slotCount = 0;
  uint16_t lastSlot = 0;
  uint16_t slotBefore = 0;  // the one used last before it
  uint32_t clock = 0;
  StatusCode failure = 0;  // the first storage error met; blocks then read as zeros
};

// Sizes the store for `components` components of blocksAcross[c] x
// blocksDown[c] blocks and obtains its storage (any kind but conventional)
// and `slots` working rows. Returns 0 or a status code; on failure nothing
// stays allocated.
StatusCode CreateCoefficientStore(CoefficientStore& store, uint16_t components, const uint32_t blocksAcross[],
                                  const uint32_t blocksDown[], uint16_t slots, uint16_t rowShift,
                                  uint16_t blockValues = 64);

// The block of component c at block column bx, block row by, in a working
// row; valid until the next call. `forWriting` marks the row to be written
// back. Returns nullptr only when storage failed (see `failure`).
int16_t* CoefficientBlockAt(CoefficientStore& store, int c, uint32_t bx, uint32_t by, bool forWriting);

// The same, for the common case of the working row used last.
inline int16_t* CoefficientBlockIn(CoefficientStore& s, int c, uint32_t bx, uint32_t by, bool forWriting) {
  const uint32_t row = s.firstRow[c] + by * s.chunksAcross[c] + (bx >> s.rowShift);
  if (s.slots[s.lastSlot].row != int32_t(row)) {
    // Two rows taken in turn (two components' blocks of an MCU) swap places.
    if (s.slots[s.slotBefore].row != int32_t(row)) return CoefficientBlockAt(s, c, bx, by, forWriting);
    const uint16_t last = s.lastSlot;
    s.lastSlot = s.slotBefore;
    s.slotBefore = last;
  }
  CoefficientStore::Slot& slot = s.slots[s.lastSlot];
  slot.used = ++s.clock;
  slot.dirty = uint8_t(slot.dirty | (forWriting ? 1 : 0));
  return slot.data + (bx & ((1u << s.rowShift) - 1)) * s.blockValues;
}

// Releases the storage (a swap file is deleted) and the working rows.
void ReleaseCoefficientStore(CoefficientStore& store);

}  // namespace jpeg
