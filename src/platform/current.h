#pragma once

namespace machine {
class Machine;
}

namespace platform {

// The machine behind every platform call on this thread: set by main(), a
// tool's worker or a test fixture.
void SetCurrentMachine(machine::Machine* m);
machine::Machine* CurrentMachine();

}  // namespace platform
