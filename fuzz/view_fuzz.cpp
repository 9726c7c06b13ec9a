// seeds: *
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../tests/support/targa_settings.h"
#include "fuzz_machine.h"
#include "identify/identify.h"
#include "viewer/program.h"

namespace {

// A header may promise hundreds of millions of pixels that the decoders then
// produce from nothing, correctly but for many seconds under the
// instrumentation; such inputs are passed over (the readers' targets take
// them, where a full disk stops them early).
constexpr int64_t kMostPixels = 32 << 20;

// The viewer's whole run on one file, as a user would start it.
void View(FuzzMachine& fm, std::string& transcript, std::initializer_list<const char*> args) {
  char storage[4][16];
  char* argv[5];
  int argc = 0;
  for (const char* a : args) {
    std::snprintf(storage[argc], sizeof storage[argc], "%s", a);
    argv[argc] = storage[argc];
    ++argc;
  }
  argv[argc] = nullptr;
  transcript.clear();
  Program program;
  int exitStatus = ViewerMain(program, argc, argv);
  // No board at the port the TARGA settings name: nothing is viewed.
  if (exitStatus == 0 && transcript == kTargaInitialisationError) {
    fm.CheckClean();
    return;
  }
  // The search ends after the one file, whatever became of it.
  if (exitStatus != 18) {
    std::fprintf(stderr, "exit status %d\n%s\n", exitStatus, transcript.c_str());
    std::abort();
  }
  // A failure is reported with its code, which must be one of the table's.
  for (size_t at = transcript.find("ERROR "); at != std::string::npos; at = transcript.find("ERROR ", at + 1))
    FuzzMachine::CheckStatus(std::atoi(transcript.c_str() + at + 6));
  fm.CheckClean();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzMachine& fm = FuzzMachine::Get();
  static std::string transcript;
  static bool hooked = false;
  if (!hooked) {
    fm.m().consoleSink = [](std::string_view s) { transcript.append(s); };
    hooked = true;
  }
  std::string name = fm.Feed(data, size);
  FormatReport report;
  if (IdentifyFile(name, report) == STATUS_OK && int64_t(report.width) * report.height > kMostPixels) return 0;
  View(fm, transcript, {"TORVIS", "INPUT.IMG", "/T0"});
  // The board's settings follow the input's length, so the fuzzer reaches
  // every one of them from every seed.
  UseTargaSettings(fm.m(), kTargaSettings[size % kTargaSettingsCount]);
  View(fm, transcript, {"TORVIS", "INPUT.IMG", "/T0", "/TA"});
  return 0;
}
