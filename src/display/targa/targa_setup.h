#pragma once
#include <cstdint>

// The TARGA board's configuration: where it is, how it is set up, and the
// shadows of what was last written to it. One board, for the whole run.
struct TargaConfig {
  uint16_t memorySegment = 0xA000;
  uint16_t portBase = 0x220;
  uint16_t bytesPerPixel = 2;        // row format the board takes: 1, 2, 3 or 4
  uint16_t memoryBitsPerPixel = 16;  // 8, 16 or 32 in board memory
  uint16_t addressShift = 1;         // a pixel's byte address is its index << this
  uint16_t controlWord = 0;
  int16_t page = -1;                 // page register shadow; -1 = not written yet
  uint8_t modeByte = 0;
  uint8_t colourByte = 0;
  uint32_t windowWord = 0;
  int16_t depth = -1;                // 8, 16, 24, 32, or -8 for the 8-bit variant
  int16_t xOffset = 0;
  int16_t yOffset = 0;
  int16_t pictureLines = 200;
  uint16_t scanMode = 0;
  uint16_t gFlag = 0;
  uint16_t cLevel = 16;
  uint16_t hLevel = 16;
  uint16_t sLevel = 4;
  uint16_t rFlag = 0;
  uint16_t vFlag = 0;
  uint16_t eFlag = 0;
  uint16_t videoRegisters[21] = {};
  // The 8-bit variant's own settings.
  uint16_t eightBit = 0;
  uint16_t oLevel = 50;
  uint16_t aLevel = 50;
  uint16_t furtherLevels[3] = {0, 0, 0};
  uint8_t auxByte = 2;
  uint16_t lFlag = 0;
  uint16_t lLevel = 3;
  // Frame geometry for the compressed-image output, set by InitTargaBoard.
  int16_t frameWidth = 0;
  int16_t frameHeight = 0;
  int16_t frameExtra1 = 0;
  int16_t frameExtra2 = 0;
};

// 1 when the board is set up and running, 0 when it does not answer.
int16_t InitTargaBoard(TargaConfig& config);
// depth: 8, 16, 24, 32, -8, or -1 to take it from TARGASET. 0, or -1 when the
// board's line counter does not run.
int16_t SetUpTargaBoard(TargaConfig& config, int16_t depth);
void SetTargaControl(TargaConfig& config, uint16_t word);
void SetTargaPage(TargaConfig& config, int16_t page);
void WriteTargaRegister(TargaConfig& config, int index, uint16_t value);
void WriteTargaAuxRegister(TargaConfig& config, int index, uint8_t value);
int16_t WaitTargaFrame(const TargaConfig& config);

// The settings letters of TARGASET, and the switches of TARGA, applied to `config`.
void ApplyTargaSettings(TargaConfig& config, const char* text);
void ApplyTargaSwitches(TargaConfig& config, const char* text);
