#include "fuzz_machine.h"

#include <cstdio>
#include <cstdlib>

#include "platform/current.h"

FuzzMachine& FuzzMachine::Get() {
  static FuzzMachine instance;
  return instance;
}

FuzzMachine::FuzzMachine() {
  machine::MachineConfig config;
  if (const char* s = std::getenv("TORVIS_MACHINE")) {
    std::string error;
    if (!machine::ParseMachineConfig(s, config, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
  }
  machine_ = machine::BuildMachine(config);
  machine_->clock().SetVirtual(1);
  machine_->consoleSink = [](std::string_view) {};
  platform::SetCurrentMachine(machine_.get());
  heapBlocks_ = machine_->heap().LiveBlocks();
}

std::string FuzzMachine::Feed(const uint8_t* data, size_t size) {
  machine_->dos().SetMemoryFile("INPUT.IMG", std::string(reinterpret_cast<const char*>(data), size));
  return "INPUT.IMG";
}

void FuzzMachine::CheckClean() {
  if (machine_->dos().OpenHandleCount() != 0) {
    std::fprintf(stderr, "a file was left open\n");
    std::abort();
  }
  if (machine_->heap().LiveBlocks() != heapBlocks_) {
    std::fprintf(stderr, "heap blocks left behind: %zu, expected %zu\n", machine_->heap().LiveBlocks(), heapBlocks_);
    std::abort();
  }
}
