#pragma once
#include <cstddef>

#include "machine/machine.h"

// The viewer's TARGA and TARGASET settings that runs on the default machine
// (a 16-bit board at port 220h, segment A000h) are tried with: the board's own
// place and depth, every segment the switches can name (conventional memory,
// the text buffers, the video ROM, the EMS frame, nothing), other depths,
// the set-up's letters at their limits, and a port where no board answers.
struct TargaSettings {
  const char* targa;     // nullptr: not set (the board is searched for)
  const char* targaset;  // nullptr: not set
};

inline constexpr TargaSettings kTargaSettings[] = {
    {nullptr, nullptr},
    {"37", "T16"},
    {"7", nullptr},       // 9000h
    {"347", "T24"},       // B000h
    {"27", "T32"},        // C000h
    {"247", "T8"},        // D000h
    {"237", nullptr},     // E000h
    {"2347", "T32"},      // F000h
    {"3", nullptr},       // port 200h: no board answers
    {nullptr, "T32X10Y-40P241I3"},
    {nullptr, "EX-10Y300P1N"},
    {"37", "T8C100H100S100O255A255L3GRV"},
    {"37", "T24EB"},
};
inline constexpr size_t kTargaSettingsCount = sizeof kTargaSettings / sizeof kTargaSettings[0];

// Sets (or clears) both variables in the machine's environment.
inline void UseTargaSettings(machine::Machine& m, const TargaSettings& s) {
  if (s.targa) m.environment["TARGA"] = s.targa;
  else m.environment.erase("TARGA");
  if (s.targaset) m.environment["TARGASET"] = s.targaset;
  else m.environment.erase("TARGASET");
}

// What the viewer prints, and nothing else, when no board answers at the port.
inline constexpr char kTargaInitialisationError[] = "TARGA Initialization error\n\n";
