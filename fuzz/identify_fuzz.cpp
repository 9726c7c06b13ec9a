// seeds: *
#include "fuzz_machine.h"
#include "identify/identify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzMachine& fm = FuzzMachine::Get();
  std::string name = fm.Feed(data, size);
  FormatReport report;
  IdentifyState state;
  StatusCode r = IdentifyFile(name, report, state);
  if (r != STATUS_OK && r != STATUS_BAD_FORMAT && r != STATUS_SHORT_READ && r != STATUS_CANNOT_OPEN) __builtin_trap();
  fm.CheckClean();
  return 0;
}
