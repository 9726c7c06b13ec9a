#pragma once
#include <cstdint>

#include "display/vga/display_state.h"
#include "platform/status.h"

// One chipset's set-up: the mode's size out, video segment and bank size set,
// extended registers enabled, bank routine installed. -13 when it refuses the
// mode (nothing changed then), else a non-negative value.
using ChipsetSetupRoutine = StatusCode (*)(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height);

struct ChipsetEntry {
  ChipsetSetupRoutine setup;  // nullptr: the chipset has no modes of its own
  BankRoutine bank;
};

// Indexed by ChipsetId (0 to 17).
const ChipsetEntry& ChipsetTable(uint16_t chipsetId);
// Runs the set-up of a chipset; -13 for one without modes of its own.
StatusCode ChipsetSetup(DisplayState& state, uint16_t chipsetId, uint16_t mode, int16_t& width, int16_t& height);

StatusCode ChipsetSetupTseng(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height);
StatusCode ChipsetSetupAti(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height);
StatusCode ChipsetSetupParadise(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height);
StatusCode ChipsetSetupVideo7(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height);
StatusCode ChipsetSetupTrident(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height);
StatusCode ChipsetSetupAheadA(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height);
StatusCode ChipsetSetupAheadB(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height);
StatusCode ChipsetSetupCt(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height);
StatusCode ChipsetSetupCompaq(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height);
StatusCode ChipsetSetupEverex(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height);
StatusCode ChipsetSetupGenoa(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height);
StatusCode ChipsetSetupNcr(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height);
StatusCode ChipsetSetupOak(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height);
StatusCode ChipsetSetupXga(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height);
StatusCode ChipsetSetupVesa(DisplayState& state, uint16_t mode, int16_t& width, int16_t& height);

// The XGA's display modes have no BIOS numbers: the viewer names them.
constexpr uint16_t XGA_MODE_640x480 = 0x01;
constexpr uint16_t XGA_MODE_1024x768 = 0x02;

// The bank routines.
void BankTrident(DisplayState& state, uint16_t bank);
void BankAti(DisplayState& state, uint16_t bank);
void BankVideo7(DisplayState& state, uint16_t bank);
void BankParadise(DisplayState& state, uint16_t bank);
void BankEt3000(DisplayState& state, uint16_t bank);
void BankEt4000(DisplayState& state, uint16_t bank);
void BankAheadA(DisplayState& state, uint16_t bank);
void BankAheadB(DisplayState& state, uint16_t bank);
void BankCt(DisplayState& state, uint16_t bank);
void BankCompaq(DisplayState& state, uint16_t bank);
void BankEverex(DisplayState& state, uint16_t bank);
void BankGenoa(DisplayState& state, uint16_t bank);
void BankNcr(DisplayState& state, uint16_t bank);
void BankOak(DisplayState& state, uint16_t bank);
void BankXga(DisplayState& state, uint16_t bank);   // the aperture index register
void BankVesa(DisplayState& state, uint16_t bank);  // 4F05h, window A

// Copies `count` bytes to screen row y from byte x on, through the banks; the
// row is cut at the right edge, rows outside 0..lines-1 are dropped. Returns 0.
StatusCode WriteBankedRow(DisplayState& state, const uint8_t* source, int32_t y, int32_t x, int32_t count,
                          int32_t lineBytes, int32_t lines);
// The same for mode 13h (320 x 200, no banks).
StatusCode WriteLinearRow(DisplayState& state, const uint8_t* source, int32_t y, int32_t x, int32_t count,
                          int32_t lineBytes, int32_t lines);

// 24- or 32-bit pixels to 15-bit screen words (blue in bits 0-4).
void PackRgb15(uint16_t* destination, const uint8_t* source, int32_t count, int16_t bytesPerPixel, bool blueFirst);
// Copies one 1- or 4-bit pixel between packed rows (bit offsets, MSB first).
void CopyPackedPixel(uint8_t* destination, uint32_t destinationBit, const uint8_t* source, uint32_t sourceBit,
                     int16_t bitsPerPixel);
