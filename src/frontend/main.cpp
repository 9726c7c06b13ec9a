#include <cstdio>
#include <cstdlib>

#include "frontend/host.h"
#include "frontend/screens.h"
#include "frontend/targa_check.h"
#include "platform/current.h"
#include "viewer/program.h"

int main(int argc, char** argv) {
  auto m = frontend::MachineFromEnvironment();
  if (!m) return 2;
  frontend::ScreenSettings screens;
  std::string error;
  bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  if (!frontend::ParseScreenSettings(std::getenv("TORVIS_SCREEN"), display, screens, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  std::string targa = frontend::TargaSettingsWarning(m->config(), m->environment, argc, argv);
  if (!targa.empty()) std::fprintf(stderr, "%s\n", targa.c_str());
  auto output = frontend::AttachScreens(*m, screens);
  int status = ViewerMain(argc, argv);
  output.reset();
  platform::SetCurrentMachine(nullptr);
  return status;
}
