#pragma once
#include <string>
#include <vector>

#include "lib/inputs.h"

namespace tools {

// Where each input's PNG goes: with `outDir`, outDir/<below, extension
// replaced by .png>; without, beside the input. When two inputs would give
// the same name, or a name would be the input itself, the later one keeps its
// whole name with ".png" added (and a number before it if that is taken too).
// Inputs found by a walk that are themselves the PNG of another input (an
// earlier run's output beside its picture) are dropped from `inputs` first.
std::vector<std::string> PlanOutputs(std::vector<InputFile>& inputs, const std::string& outDir);

}  // namespace tools
