// torvis-info FILE...: what identification makes of each file, one line each:
// path, result, format, width, height, bits per pixel, file size (tab-separated).
#include <cstdio>

#include "frontend/host.h"
#include "identify/identify.h"
#include "platform/current.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: torvis-info FILE...\n");
    return 2;
  }
  auto m = frontend::MachineFromEnvironment();
  if (!m) return 2;
  for (int i = 1; i < argc; ++i) {
    FormatReport report;
    const StatusCode result = IdentifyFile(argv[i], report);
    std::printf("%s\t%d\t%u\t%d\t%d\t%d\t%lu\n", argv[i], int(result), unsigned(report.format), int(report.width),
                int(report.height), int(report.bitsPerPixel), static_cast<unsigned long>(report.fileSize));
  }
  std::fflush(stdout);
  platform::SetCurrentMachine(nullptr);
  return 0;
}
