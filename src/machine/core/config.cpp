#include "machine/core/config.h"

#include <cstdlib>
#include <vector>

namespace machine {
namespace {

const char* const kCards[] = {"vga",  "ega",     "et3000", "ati",     "paradise", "video7", "trident",
                              "et4000", "ahead-a", "ahead-b", "ct",    "compaq",   "everex", "genoa",
                              "ncr",  "oak",     "xga",    "vesa",    "seq6"};

bool ParseUnsigned(const std::string& s, int base, uint32_t max, uint32_t& out) {
  if (s.empty() || s.size() > 10) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, base);
  if (*end != '\0' || v > max) return false;
  for (char c : s)
    if (c == '-' || c == '+' || c == ' ') return false;
  out = uint32_t(v);
  return true;
}

}  // namespace

bool IsKnownCard(const std::string& name) {
  for (const char* c : kCards)
    if (name == c) return true;
  return false;
}

bool ParseMachineConfig(const std::string& text, MachineConfig& config, std::string& error) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(pos, comma - pos);
    pos = comma + 1;
    if (item.empty()) {
      if (comma == text.size()) break;
      continue;
    }
    size_t eq = item.find('=');
    if (eq == std::string::npos) {
      error = "TORVIS_MACHINE: setting '" + item + "' is not key=value";
      return false;
    }
    std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    auto bad = [&] {
      error = "TORVIS_MACHINE: bad value '" + value + "' for " + key;
      return false;
    };
    uint32_t n = 0;
    if (key == "card") {
      if (!IsKnownCard(value)) return bad();
      config.card = value;
    } else if (key == "vram") {
      if (!ParseUnsigned(value, 10, 1024, n) || (n != 256 && n != 512 && n != 1024)) return bad();
      config.vramKb = n;
    } else if (key == "hicolor") {
      if (value == "yes") config.hicolor = true;
      else if (value == "no") config.hicolor = false;
      else return bad();
    } else if (key == "ems") {
      if (!ParseUnsigned(value, 10, 32768, n) || n % 16 != 0) return bad();
      config.emsKb = n;
    } else if (key == "emsver") {
      size_t dot = value.find('.');
      uint32_t major = 0, minor = 0;
      if (dot == std::string::npos || !ParseUnsigned(value.substr(0, dot), 10, 9, major) ||
          !ParseUnsigned(value.substr(dot + 1), 10, 9, minor))
        return bad();
      config.emsVersion = uint16_t(major << 4 | minor);
    } else if (key == "xms") {
      if (!ParseUnsigned(value, 10, 65535, n)) return bad();
      config.xmsKb = n;
    } else if (key == "conventional") {
      if (!ParseUnsigned(value, 10, 640, n) || n < 16) return bad();
      config.conventionalKb = n;
    } else if (key == "targa") {
      if (value == "none") config.targa = 0;
      else if (value == "8" || value == "16" || value == "24" || value == "32") config.targa = std::atoi(value.c_str());
      else return bad();
    } else if (key == "targaport") {
      if (!ParseUnsigned(value, 16, 0xFFF0, n)) return bad();
      config.targaPort = uint16_t(n);
    } else if (key == "targaseg") {
      if (!ParseUnsigned(value, 16, 0xF000, n) || (n & 0x3FF) != 0 || n < 0xA000) return bad();
      config.targaSeg = uint16_t(n);
    } else {
      error = "TORVIS_MACHINE: unknown setting '" + key + "'";
      return false;
    }
  }
  return true;
}

}  // namespace machine
