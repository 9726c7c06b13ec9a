#pragma once
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace frontend {

// The machine TORVIS_MACHINE describes, with the host's environment as the
// program's, made current for the platform layer. On a malformed setting it
// prints one line to standard error and returns nullptr (exit status 2); so
// it does when a part the machine needs is missing on the host (its font).
std::unique_ptr<machine::Machine> MachineFromEnvironment();

// The host's own conventions, answered before the DOS program sees the
// command line: --help / -h and --version.
enum class HostRequest { kRun, kHelp, kVersion };
HostRequest HostRequestOf(const std::vector<std::string>& args);

// A shell that expanded a pattern hands over several existing files before
// the first option, where the DOS command line takes one pattern. This gives
// the pattern to pass instead and the names (relative to its directory) a
// search for it yields, in the shell's order; false when the line stays as
// it is (one name, a DOS pattern, or a name that is not an existing file).
struct ExpandedPattern {
  std::string pattern;
  std::vector<std::string> names;
  size_t sources = 0;  // how many arguments (after the program's name) it replaces
};
bool ExpandedPatternOf(const std::vector<std::string>& args, ExpandedPattern& out);

// What the DOS program passes over without a word, one line each for
// standard error. Before the run: the arguments after the pattern that are
// neither options nor viewed. After it: a pattern that names a directory or
// another file that is not a regular one (DOS finds ordinary files only).
std::vector<std::string> IgnoredArgumentNotes(const std::vector<std::string>& args);
std::string PatternNote(const std::string& pattern);

}  // namespace frontend
