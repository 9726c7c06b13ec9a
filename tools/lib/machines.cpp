#include "lib/machines.h"

#include "api/session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

namespace {

std::string ScratchBase() {
  std::error_code ec;
  std::string base;
  if (const char* tmp = std::getenv("TMP"); tmp && *tmp && std::filesystem::is_directory(tmp, ec)) base = tmp;
  else base = std::filesystem::temp_directory_path(ec).string();
  return base.empty() ? "/tmp" : base;
}

// Paths of this process's scratch directories, for a signal handler.
struct ScratchSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a path
  char path[4096];
};
constexpr int kScratchSlots = 512;
ScratchSlot g_scratch[kScratchSlots];

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = ScratchBase() + "/torvis-XXXXXX";
  char* made = mkdtemp(pattern.data());
  if (!made) return;
  path_ = made;
  lock_ = ::open(made, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock_ >= 0) ::flock(lock_, LOCK_EX | LOCK_NB);
  if (path_.size() < sizeof g_scratch[0].path)
    for (int i = 0; i < kScratchSlots; ++i) {
      int expected = 0;
      if (g_scratch[i].state.compare_exchange_strong(expected, 1)) {
        std::memcpy(g_scratch[i].path, path_.c_str(), path_.size() + 1);
        g_scratch[i].state.store(2);
        slot_ = i;
        break;
      }
    }
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  // Emptied by the swap files' release as a rule: rmdir needs no descriptor,
  // where a walk would fail with every one in use.
  std::error_code ec;
  if (::rmdir(path_.c_str()) != 0) std::filesystem::remove_all(path_, ec);
  if (slot_ >= 0) g_scratch[slot_].state.store(0);
  if (lock_ >= 0) ::close(lock_);
}

size_t ScratchDir::RemoveAbandoned() {
  size_t removed = 0;
  std::error_code ec;
  const std::string base = ScratchBase();
  for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != 13 || name.compare(0, 7, "torvis-") != 0) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    std::error_code empty;
    // A new empty one may be a living worker's that has not locked it yet.
    const bool young = ::fstat(fd, &st) == 0 && ::time(nullptr) - st.st_ctime < 5 &&
                       std::filesystem::is_empty(it->path(), empty);
    if (::fstat(fd, &st) == 0 && st.st_uid == ::getuid() && !young && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code gone;
      if (std::filesystem::remove_all(it->path(), gone) > 0) ++removed;
    }
    ::close(fd);
  }
  return removed;
}

void ScratchDir::RemoveAllNow() {
  for (ScratchSlot& s : g_scratch)
    if (s.state.load() == 2) ::rmdir(s.path);
}

}  // namespace tools
