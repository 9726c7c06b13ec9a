#pragma once

namespace machine {
class Machine;
}

namespace platform {

// The machine behind every platform call: set once by main() or a test fixture.
void SetCurrentMachine(machine::Machine* m);
machine::Machine* CurrentMachine();

}  // namespace platform
