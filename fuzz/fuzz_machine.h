#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "machine/machine.h"

// One emulated PC for a fuzz target's whole run. Each input becomes a file
// held in memory (INPUT.IMG in the current directory); after the target ran,
// every file must be closed, the heap back where it was and the machine's
// disk (a scratch directory of the run's own) empty, or the run aborts.
//
// The disk is small: files cannot grow past kDiskBytes, so a header asking
// for gigabytes of swap file meets a full disk instead of filling the host's.
class FuzzMachine {
 public:
  static constexpr uint64_t kDiskBytes = 4u << 20;

  static FuzzMachine& Get();
  machine::Machine& m() { return *machine_; }
  // Makes `data` the file INPUT.IMG and returns its DOS name.
  std::string Feed(const uint8_t* data, size_t size);
  // Aborts when the last input left a file open, a heap block or a file on
  // the disk behind.
  void CheckClean();
  // Aborts unless `code` is 1, 0 or one of the listed failure codes.
  static void CheckStatus(int code);

 private:
  FuzzMachine();
  std::unique_ptr<machine::Machine> machine_;
  std::filesystem::path disk_;
  size_t heapBlocks_ = 0;
  size_t extendedHandles_ = 0;  // EMS and XMS handles
};
