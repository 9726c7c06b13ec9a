#include "frontend/targa_check.h"

#include <cctype>
#include <cstdio>

#include "display/targa/targa_setup.h"

namespace frontend {
namespace {

bool UsesBoard(int argc, const char* const* argv) {
  for (int i = 2; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] == '/' && std::toupper(static_cast<unsigned char>(a[1])) == 'T' &&
        std::toupper(static_cast<unsigned char>(a[2])) == 'A')
      return true;
  }
  return false;
}

const char* Find(const std::map<std::string, std::string>& env, const char* name) {
  auto it = env.find(name);
  return it == env.end() ? nullptr : it->second.c_str();
}

// The switches that put the board at `port` and `segment`; empty when no
// switch setting reaches them.
std::string SwitchesFor(uint16_t port, uint16_t segment) {
  if (port < 0x200 || port > 0x2F0 || port % 0x10 || segment < 0x8000 || segment % 0x1000) return {};
  std::string s;
  const unsigned seg = segment - 0x8000u, p = port - 0x200u;
  if (seg & 0x4000) s += '2';
  if (seg & 0x2000) s += '3';
  if (seg & 0x1000) s += '4';
  if (p & 0x80) s += '5';
  if (p & 0x40) s += '6';
  if (p & 0x20) s += '7';
  if (p & 0x10) s += '8';
  return s;  // the machine's segments start at A000h, so some switch is on
}

// TARGASET with its depth letter made `depth`; the other letters stay.
std::string SettingsWithDepth(const char* current, int depth) {
  std::string out = "T" + std::to_string(depth);
  for (const char* p = current ? current : ""; *p;) {
    if (std::toupper(static_cast<unsigned char>(*p)) == 'T') {
      ++p;
      while (*p == ' ' || *p == '\t') ++p;
      if (*p == '-') ++p;
      while (*p >= '0' && *p <= '9') ++p;
      continue;
    }
    out += *p++;
  }
  return out;
}

std::string Describe(int depth, uint16_t port, uint16_t segment) {
  char b[80];
  std::snprintf(b, sizeof b, "%d-bit at port %Xh, segment %04Xh", depth, unsigned(port), unsigned(segment));
  return b;
}

}  // namespace

std::string TargaSettingsWarning(const machine::MachineConfig& config,
                                 const std::map<std::string, std::string>& environment, int argc,
                                 const char* const* argv) {
  if (config.targa == 0 || !UsesBoard(argc, argv)) return {};
  // What the viewer's set-up makes of its settings: a board it does not find
  // by searching stays at 220h and A000h, and a depth not set is 16 bits.
  TargaConfig viewer;
  const char* targaset = Find(environment, "TARGASET");
  if (targaset) ApplyTargaSettings(viewer, targaset);
  const int depth = viewer.depth == 8 || viewer.depth == 16 || viewer.depth == 24 || viewer.depth == 32 ? viewer.depth
                                                                                                          : 16;
  viewer.portBase = 0x220;
  viewer.memorySegment = 0xA000;
  if (const char* targa = Find(environment, "TARGA")) ApplyTargaSwitches(viewer, targa);

  const bool placeDiffers = viewer.portBase != config.targaPort || viewer.memorySegment != config.targaSeg;
  const bool depthDiffers = depth != config.targa;
  if (!placeDiffers && !depthDiffers) return {};
  std::string fix;
  if (placeDiffers) {
    std::string switches = SwitchesFor(config.targaPort, config.targaSeg);
    char b[96];
    if (switches.empty())
      std::snprintf(b, sizeof b, "no TARGA setting reaches port %Xh, segment %04Xh", unsigned(config.targaPort),
                    unsigned(config.targaSeg));
    else
      std::snprintf(b, sizeof b, "TARGA=%s", switches.c_str());
    fix = b;
  }
  if (depthDiffers) {
    if (!fix.empty()) fix += ' ';
    fix += "TARGASET=" + SettingsWithDepth(targaset, config.targa);
  }
  return "torvis: warning: the TARGA board is " + Describe(config.targa, config.targaPort, config.targaSeg) +
         ", but TARGA and TARGASET address " + Describe(depth, viewer.portBase, viewer.memorySegment) + ": " + fix +
         (fix.rfind("no ", 0) == 0 ? "" : " would match");
}

}  // namespace frontend
