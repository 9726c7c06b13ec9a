/*
 * Sets up an emulated machine for the calling thread and passes small requests on to the
 * identifier, the JPEG decoder and the DOS path rules. A caller parses a setting into a config,
 * builds a machine from it, may fill its environment, and then holds a MachineScope while it
 * works. Most functions only forward; the environment copy and the thread setting do their own
 * parsing.
 */
#include "api/session.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "jpeg/stages/transform_workers.h"
#include "machine/dos/dos.h"
#include "platform/current.h"

extern char** environ;

namespace api {

bool ParseMachineSettings(const char* text, machine::MachineConfig& config, std::string& error) {
  // Reset first, so a null text succeeds with the defaults and nothing from an earlier parse stays
  // in the config.
  config = machine::MachineConfig{};
  return !text || machine::ParseMachineConfig(text, config, error);
}

std::unique_ptr<machine::Machine> BuildMachine(const machine::MachineConfig& config) {
  return machine::BuildMachine(config);
}

void CopyHostEnvironment(machine::Machine& m) {
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    // An entry with no name before its equals sign is left out.
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = entry.substr(0, eq);
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    m.environment[name] = entry.substr(eq + 1);
  }
}

// Scopes restore what they found, so nested ones must end in reverse order.
MachineScope::MachineScope(machine::Machine& m) : previous_(platform::CurrentMachine()) { platform::SetCurrentMachine(&m); }
MachineScope::~MachineScope() { platform::SetCurrentMachine(previous_); }

StatusCode IdentifyPicture(const std::string& path, FormatReport& report) { return IdentifyFile(path, report); }

StatusCode IdentifyPicture(const std::string& path, FormatReport& report, PictureSize& size) {
  IdentifyState state;
  const StatusCode code = IdentifyFile(path, report, state, true);
  size = PictureSize{state.width, state.height};
  return code;
}

int DefaultDecodeThreads() { return jpeg::DefaultDecodeThreads(); }
void SetDecodeThreads(int threads) { jpeg::SetDecodeThreads(threads); }

bool ReadThreadSetting(const char* value, int fallback, int& threads, std::string& error) {
  threads = fallback;
  if (!value || !*value) return true;
  char* end = nullptr;
  // strtol reports overflow only through errno, so an old value must not linger. The end pointer
  // catches trailing text: "8x" stops at the x and is refused.
  errno = 0;
  const long n = std::strtol(value, &end, 10);
  if (errno || *end || end == value || n < 1 || n > jpeg::kMostDecodeThreads) {
    error = "TORVIS_THREADS: '" + std::string(value) + "' is not a number from 1 to " +
            std::to_string(jpeg::kMostDecodeThreads);
    return false;
  }
  threads = int(n);
  return true;
}

std::string DosHostPath(const std::string& dosPath) {
  machine::Dos dos;
  return dos.HostPath(dosPath).string();
}

bool DosWildMatch(const std::string& pattern, const std::string& name) { return machine::Dos::WildMatch(pattern, name); }

void RemoveSwapFilesNow() { machine::Dos::RemoveAllTempFilesNow(); }

}  // namespace api
