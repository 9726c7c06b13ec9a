#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

struct FarAddress {
  uint16_t seg = 0, off = 0;
};

// A far pointer as a host pointer. It stays valid inside its window: all of
// conventional memory, the 64 KiB video window, one EMS page, the board window.
uint8_t* FarPointer(uint16_t seg, uint16_t off);
uint8_t* LinearPointer(uint32_t linear);
// The seg:off of a pointer into conventional memory (a heap block); {0, 0} otherwise.
FarAddress AddressOf(const void* p);

uint8_t PeekByte(uint16_t seg, uint16_t off);
uint16_t PeekWord(uint16_t seg, uint16_t off);
void PokeByte(uint16_t seg, uint16_t off, uint8_t v);
void PokeWord(uint16_t seg, uint16_t off, uint16_t v);

// The program's heap in conventional memory: paragraph-aligned blocks of any
// size (a huge block is contiguous), nullptr when no free block is large enough.
void* FarAlloc(uint32_t bytes);
void FarFree(void* block);           // nullptr is ignored
uint32_t FarCoreLeft();              // the largest block that can be had now
uint32_t FarTotalFree();
size_t FarLiveBlocks();              // blocks allocated and not yet released

}  // namespace platform
