#include "viewer/program.h"

#include <string>
#include <vector>

#include "platform/console.h"
#include "viewer/loop.h"
#include "viewer/messages.h"
#include "viewer/options.h"

int ViewerMain(Program& program, int argc, char** argv) {
  SaveVideoModeFor(program);
  if (argc < 2) {
    PrintBanner(3);
    PrintVersionLine();
    PrintUsage(false);
    return 0;
  }
  for (int i = 2; i < argc; ++i) {
    char* arg = argv[i];
    UpperCaseArgument(arg);
    if (arg[0] != '/') continue;
    bool exitNow = false;
    int16_t accepted = ParseOption(program, arg + 1, exitNow);
    if (exitNow) return 0;
    if (accepted == STATUS_REJECTED) {
      PrintBanner(4);
      WaitSecondsOrKey(1);
      PrintVersionLine();
      PrintUsage(true);
      platform::ConsolePrintf("BAD COMMAND %s\n", arg);
      return 0;
    }
  }
  return ViewMatchingFiles(program, argv[1]);
}

int ViewerMain(int argc, char** argv) {
  Program program;
  return ViewerMain(program, argc, argv);
}
