#pragma once
#include <memory>

#include "machine/machine.h"

namespace frontend {

// The machine TORVIS_MACHINE describes, with the host's environment as the
// program's, made current for the platform layer. On a malformed setting it
// prints one line to standard error and returns nullptr (exit status 2); so
// it does when a part the machine needs is missing on the host (its font).
std::unique_ptr<machine::Machine> MachineFromEnvironment();

}  // namespace frontend
