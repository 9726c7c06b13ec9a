#pragma once
// One emulated PC for the calling thread, as every face of the library uses
// it: built from a machine setting, given an environment, made current on
// this thread for as long as the scope lives. Also the host-side settings
// that shape a decode (the decoder's host threads) and the DOS path rules the
// tools apply to their own arguments.
#include <memory>
#include <string>

#include "identify/identify.h"
#include "machine/machine.h"

namespace api {

// The machine a setting in TORVIS_MACHINE's form describes (nullptr or empty:
// the default machine). False with a one-line message when it is malformed.
bool ParseMachineSettings(const char* text, machine::MachineConfig& config, std::string& error);

// A machine built from `config`, not yet current anywhere.
std::unique_ptr<machine::Machine> BuildMachine(const machine::MachineConfig& config);

// Gives the program the host's environment, names in upper case as DOS
// keeps them.
void CopyHostEnvironment(machine::Machine& m);

// Makes `m` the calling thread's current machine until the scope ends; the
// machine current before (a library caller's own) is current again after.
class MachineScope {
 public:
  explicit MachineScope(machine::Machine& m);
  ~MachineScope();
  MachineScope(const MachineScope&) = delete;
  MachineScope& operator=(const MachineScope&) = delete;

 private:
  machine::Machine* previous_;
};

// What a file is, on the current machine (IdentifyFile's status and report).
StatusCode IdentifyPicture(const std::string& path, FormatReport& report);
// The same, with the size as the file's header states it: the report's
// fields are 16-bit, and a tool's picture may be taller than they hold.
struct PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
StatusCode IdentifyPicture(const std::string& path, FormatReport& report, PictureSize& size);

// The decoder's host threads: the default for a viewer, the most allowed,
// and the setting every later decode in the process uses.
int DefaultDecodeThreads();
void SetDecodeThreads(int threads);

// TORVIS_THREADS, the host threads each picture's decoding may use (1 to the
// most allowed): `fallback` when unset or empty. False with a one-line
// message when it is anything else.
bool ReadThreadSetting(const char* value, int fallback, int& threads, std::string& error);

// The viewer's path rules for a name given on a command line (either slash,
// drive letters, names in any case): the host path it means, or empty.
std::string DosHostPath(const std::string& dosPath);
// DOS wild-card matching of a host name against a pattern, as find first/next does.
bool DosWildMatch(const std::string& pattern, const std::string& name);

// For a signal handler ending the process: unlinks every swap file the
// emulated DOS of this process holds, with async-signal-safe calls only.
void RemoveSwapFilesNow();

}  // namespace api
