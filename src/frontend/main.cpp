#include <cstdio>
#include <cstdlib>
#include <string>

#include "machine/machine.h"
#include "platform/current.h"
#include "viewer/program.h"

int main(int argc, char** argv) {
  machine::MachineConfig config;
  std::string error;
  const char* settings = std::getenv("TORVIS_MACHINE");
  if (settings && !machine::ParseMachineConfig(settings, config, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  auto m = machine::BuildMachine(config);
  platform::SetCurrentMachine(m.get());
  int status = ViewerMain(argc, argv);
  platform::SetCurrentMachine(nullptr);
  return status;
}
