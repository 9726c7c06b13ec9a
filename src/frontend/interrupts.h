#pragma once

namespace machine {
class Machine;
}

namespace frontend {

// Ctrl+C (SIGINT) and SIGTERM while the viewer runs: the first sets the
// machine's break flag, so the run winds down through its release paths; a
// second of either puts the terminal back and ends the process at once. One
// at a time per process (a signal handler has nowhere else to look).
class InterruptHandlers {
 public:
  explicit InterruptHandlers(machine::Machine& m);
  ~InterruptHandlers();
  InterruptHandlers(const InterruptHandlers&) = delete;
  InterruptHandlers& operator=(const InterruptHandlers&) = delete;

  // The signal that came (SIGINT or SIGTERM), 0 while none did.
  static int Caught();
  // Readable once a signal came: for a host wait that polls descriptors.
  static int WakeDescriptor();
  // The terminal settings to put back if a second signal ends the process
  // (nullptr: none). The pointee must outlive the handlers.
  static void SetTerminalToRestore(const void* savedTermios);
};

// The exit status of a run that was abandoned: 128 + the signal (130 for
// Ctrl+C and a closed window, 143 for SIGTERM).
int InterruptedExitStatus(int signal);

}  // namespace frontend
