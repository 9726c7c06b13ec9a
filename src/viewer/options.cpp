#include "viewer/options.h"

#include <cstring>

#include "platform/console.h"
#include "platform/status.h"
#include "viewer/program.h"

int16_t ReadOptionNumber(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  uint16_t value = 0;  // 16-bit accumulation keeps the low 16 bits
  for (; *p >= '0' && *p <= '9'; ++p) value = uint16_t(value * 10 + uint16_t(*p - '0'));
  if (negative) value = uint16_t(0u - value);
  return int16_t(value);
}

void UpperCaseArgument(char* text) {
  for (char* p = text; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
}

int16_t ParseOption(Program& program, const char* text, bool& exitNow) {
  ViewerSettings& s = program.settings;
  switch (text[0]) {
    case 'X': {
      int16_t n = ReadOptionNumber(text + 1);
      s.positionX = n;
      return n >= 1 && n <= 1024 ? STATUS_OK : STATUS_REJECTED;
    }
    case 'Y': {
      int16_t n = ReadOptionNumber(text + 1);
      s.positionY = n;
      return n >= 1 && n <= 1024 ? STATUS_OK : STATUS_REJECTED;
    }
    case 'T': {
      if (text[1] != 'A') {
        int16_t n = ReadOptionNumber(text + 1);
        s.displaySeconds = n;
        return n >= 0 ? STATUS_OK : STATUS_REJECTED;
      }
      s.outputDevice = OUTPUT_TARGA;
      if (InitTargaBoardFor(program) != STATUS_OK) {
        platform::ConsoleWrite("TARGA Initialization error\n\n");
        exitNow = true;
      }
      return STATUS_OK;
    }
    case 'V': {
      s.outputDevice = OUTPUT_SCREEN;
      static const struct {
        const char* text;
        int16_t mode;
      } kModes[] = {{"V320", 0}, {"V640", 2}, {"V800", 3}, {"V1024", 4}};
      for (const auto& m : kModes) {
        if (std::strstr(text, m.text)) {
          SelectVideoModeFor(program, m.mode);
          break;
        }
      }
      return STATUS_OK;
    }
    default:
      return STATUS_OK;
  }
}
