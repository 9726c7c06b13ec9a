#include "lib/outputs.h"

#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace tools {
namespace {

fs::path Folder(const InputFile& in, const std::string& outDir) {
  if (outDir.empty()) return fs::path(in.host).parent_path();
  return (fs::path(outDir) / fs::path(in.below)).parent_path();
}

std::string Key(const fs::path& p) { return p.lexically_normal().string(); }

// Names in input order; `inputsTaken` keeps every output off every input.
std::vector<std::string> Plan(const std::vector<InputFile>& inputs, const std::string& outDir, bool inputsTaken) {
  std::set<std::string> taken;
  if (inputsTaken)
    for (const auto& in : inputs) taken.insert(Key(in.host));
  std::vector<std::string> outputs;
  for (const auto& in : inputs) {
    const fs::path folder = Folder(in, outDir);
    const fs::path name = fs::path(in.below).filename();
    fs::path out = folder / fs::path(name).replace_extension(".png");
    if (taken.count(Key(out))) out = folder / (name.string() + ".png");
    for (int n = 2; taken.count(Key(out)); ++n) out = folder / (name.string() + "." + std::to_string(n) + ".png");
    taken.insert(Key(out));
    outputs.push_back(Key(out));
  }
  return outputs;
}

}  // namespace

std::vector<std::string> PlanOutputs(std::vector<InputFile>& inputs, const std::string& givenOutDir) {
  // Inputs are host paths from the root; outputs are compared with them so.
  std::error_code ec;
  const std::string outDir = givenOutDir.empty() ? "" : fs::absolute(givenOutDir, ec).string();
  // Drop found files that another input's PNG would be, until none is left.
  for (bool dropped = true; dropped;) {
    dropped = false;
    const std::vector<std::string> outputs = Plan(inputs, outDir, false);
    std::set<std::string> others;
    for (size_t i = 0; i < inputs.size(); ++i)
      if (outputs[i] != Key(inputs[i].host)) others.insert(outputs[i]);
    std::vector<InputFile> kept;
    for (auto& in : inputs) {
      if (!in.named && others.count(Key(in.host))) {
        dropped = true;
        continue;
      }
      kept.push_back(std::move(in));
    }
    inputs.swap(kept);
  }
  return Plan(inputs, outDir, true);
}

}  // namespace tools
