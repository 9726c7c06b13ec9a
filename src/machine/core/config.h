#pragma once
#include <cstdint>
#include <string>

namespace machine {

// The hardware of the emulated PC, as a set-up screen would describe it.
struct MachineConfig {
  std::string card = "et4000";  // vga, ega, et3000, ati, ... seq6
  uint32_t vramKb = 1024;       // 256, 512, 1024
  bool hicolor = true;          // a high-colour DAC on the card
  uint32_t emsKb = 4096;        // 0: no EMS driver
  uint16_t emsVersion = 0x40;   // BCD major.minor as the driver reports it
  uint32_t xmsKb = 16384;       // 0: no XMS driver
  uint32_t conventionalKb = 600;
  int targa = 16;               // 0 none, else 8, 16, 24, 32
  uint16_t targaPort = 0x220;
  uint16_t targaSeg = 0xA000;
};

// The card names the `card` key accepts, in the order the detection tests them.
bool IsKnownCard(const std::string& name);

// Parses a comma-separated key=value list over the defaults. On a malformed or
// unknown key returns false with a one-line message naming it in `error`.
bool ParseMachineConfig(const std::string& text, MachineConfig& config, std::string& error);

}  // namespace machine
