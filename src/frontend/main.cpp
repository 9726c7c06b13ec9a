#include "frontend/host.h"
#include "platform/current.h"
#include "viewer/program.h"

int main(int argc, char** argv) {
  auto m = frontend::MachineFromEnvironment();
  if (!m) return 2;
  int status = ViewerMain(argc, argv);
  platform::SetCurrentMachine(nullptr);
  return status;
}
