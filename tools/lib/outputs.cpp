#include "lib/outputs.h"

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace tools {
namespace {

fs::path Folder(const InputFile& in, const std::string& outDir) {
  if (outDir.empty()) return fs::path(in.host).parent_path();
  return (fs::path(outDir) / fs::path(in.below)).parent_path();
}

std::string Key(const fs::path& p) { return p.lexically_normal().string(); }

}  // namespace

std::vector<std::string> PlanOutputs(std::vector<InputFile>& inputs, const std::string& outDir) {
  if (outDir.empty()) {
    std::set<std::string> natural;
    for (const auto& in : inputs)
      natural.insert(Key(Folder(in, outDir) / fs::path(in.host).filename().replace_extension(".png")));
    std::vector<InputFile> kept;
    for (auto& in : inputs) {
      const std::string self = Key(in.host);
      const std::string own = Key(Folder(in, outDir) / fs::path(in.host).filename().replace_extension(".png"));
      if (!in.named && self != own && natural.count(self)) continue;
      kept.push_back(std::move(in));
    }
    inputs.swap(kept);
  }
  std::set<std::string> taken;
  for (const auto& in : inputs) taken.insert(Key(in.host));  // no output replaces an input
  std::vector<std::string> outputs;
  for (const auto& in : inputs) {
    const fs::path folder = Folder(in, outDir);
    const fs::path name = fs::path(in.below).filename();
    fs::path out = folder / fs::path(name).replace_extension(".png");
    if (taken.count(Key(out))) out = folder / (name.string() + ".png");
    for (int n = 2; taken.count(Key(out)); ++n) out = folder / (name.string() + "." + std::to_string(n) + ".png");
    taken.insert(Key(out));
    outputs.push_back(out.string());
  }
  return outputs;
}

}  // namespace tools
