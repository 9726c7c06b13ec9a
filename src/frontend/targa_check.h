#pragma once
#include <map>
#include <string>

#include "machine/core/config.h"

namespace frontend {

// When a run shows pictures on the TARGA board (a /TA option among the
// arguments) and the viewer's TARGA and TARGASET settings would address the
// machine's board at another port or segment, or at another depth, one line
// saying which settings would match it; empty when they agree, when the
// machine has no board, or when the board is not used. The DOS program's
// own messages are left as they are: this line is the host's.
std::string TargaSettingsWarning(const machine::MachineConfig& config,
                                 const std::map<std::string, std::string>& environment, int argc,
                                 const char* const* argv);

}  // namespace frontend
