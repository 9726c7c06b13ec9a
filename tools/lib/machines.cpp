#include "lib/machines.h"

#include "api/session.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tools {

bool MachineMaker::ReadEnvironment(std::string& error) {
  return api::ParseMachineSettings(std::getenv("TORVIS_MACHINE"), config_, error);
}

bool ApplyDecodeThreads(unsigned picturesAtOnce, std::string& error) {
  int threads = 1;
  if (!api::ReadThreadSetting(std::getenv("TORVIS_THREADS"), picturesAtOnce > 1 ? 1 : api::DefaultDecodeThreads(),
                              threads, error))
    return false;
  api::SetDecodeThreads(threads);
  return true;
}

std::unique_ptr<machine::Machine> MachineMaker::Build(const std::string& tmpDir) const {
  auto m = api::BuildMachine(config_);
  api::CopyHostEnvironment(*m);
  if (!tmpDir.empty()) m->environment["TMP"] = tmpDir;
  return m;
}

ScratchDir::ScratchDir() {
  std::error_code ec;
  std::string base;
  if (const char* tmp = std::getenv("TMP"); tmp && *tmp && std::filesystem::is_directory(tmp, ec)) base = tmp;
  else base = std::filesystem::temp_directory_path(ec).string();
  if (base.empty()) base = "/tmp";
  std::string pattern = base + "/torvis-XXXXXX";
  if (char* made = mkdtemp(pattern.data())) path_ = made;
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tools
