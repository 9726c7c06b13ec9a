#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "machine/machine.h"

// One emulated PC for a fuzz target's whole run. Each input becomes a file
// held in memory (INPUT.IMG in the current directory); after the target ran,
// every file must be closed and the heap back where it was, or the run aborts.
class FuzzMachine {
 public:
  static FuzzMachine& Get();
  machine::Machine& m() { return *machine_; }
  // Makes `data` the file INPUT.IMG and returns its DOS name.
  std::string Feed(const uint8_t* data, size_t size);
  // Aborts when the last input left a file open or a heap block behind.
  void CheckClean();

 private:
  FuzzMachine();
  std::unique_ptr<machine::Machine> machine_;
  size_t heapBlocks_ = 0;
};
