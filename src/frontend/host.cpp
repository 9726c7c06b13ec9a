#include "frontend/host.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/current.h"

extern char** environ;

namespace frontend {

std::unique_ptr<machine::Machine> MachineFromEnvironment() {
  machine::MachineConfig config;
  std::string error;
  const char* settings = std::getenv("TORVIS_MACHINE");
  if (settings && !machine::ParseMachineConfig(settings, config, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return nullptr;
  }
  std::unique_ptr<machine::Machine> m;
  try {
    m = machine::BuildMachine(config);
  } catch (const std::runtime_error& e) {  // a part of the machine is missing on the host
    std::fprintf(stderr, "%s\n", e.what());
    return nullptr;
  }
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = entry.substr(0, eq);
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    m->environment[name] = entry.substr(eq + 1);
  }
  platform::SetCurrentMachine(m.get());
  return m;
}

}  // namespace frontend
