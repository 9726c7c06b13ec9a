#include "lib/machines.h"

#include "api/session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
  char path[4096] = {};  // so the table is zeros from the start, not written (and faulted in) at start-up
};
constexpr int kScratchSlots = 512;
ScratchSlot g_scratch[kScratchSlots];

// Scratch folders are named for this tool alone, so that the sweep of
// abandoned ones never meets a folder some other program made.
constexpr char kScratchPrefix[] = "torvis-topng-";

// A swap file's name as the emulated DOS makes it: VX and six digits.
bool SwapFileName(const std::string& name) {
  if (name.size() != 8 || name.compare(0, 2, "VX") != 0) return false;
  for (size_t i = 2; i < 8; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// A folder that holds nothing but swap files (or nothing): what a worker
// leaves. Anything else in it means the folder is not ours to remove.
bool HoldsOnlySwapFiles(const std::filesystem::path& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
    if (ec) return false;
    if (!SwapFileName(it->path().filename().string()) || !it->is_regular_file(ec) || it->is_symlink(ec)) return false;
  }
  return !ec;
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = ScratchBase() + "/" + kScratchPrefix + "XXXXXX";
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
    const size_t prefix = sizeof kScratchPrefix - 1;
    if (name.size() != prefix + 6 || name.compare(0, prefix, kScratchPrefix) != 0) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    std::error_code empty;
    // A new empty one may be a living worker's that has not locked it yet.
    const bool young = ::fstat(fd, &st) == 0 && ::time(nullptr) - st.st_ctime < 5 &&
                       std::filesystem::is_empty(it->path(), empty);
    // Ours: made by mkdtemp (this user's, mode 0700), unlocked (its run is
    // gone), holding nothing but swap files.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 07777) == 0700 &&
        !young && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && HoldsOnlySwapFiles(it->path())) {
      std::error_code gone;
      if (std::filesystem::remove_all(it->path(), gone) > 0) ++removed;
    }
    ::close(fd);
  }
  return removed;
}

namespace {

// Unlinks the swap files in an open scratch folder with system calls alone
// (a signal handler may not allocate): a file a worker had let go of but
// whose unlink was still on its way would otherwise keep the folder.
void UnlinkSwapFilesIn(int dir) {
  struct Entry {
    uint64_t inode;
    int64_t next;
    unsigned short length;
    unsigned char type;
    char name[1];
  };
  alignas(8) char buffer[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (n <= 0) return;
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const Entry*>(buffer + at);
      const char* name = e->name;
      bool swap = name[0] == 'V' && name[1] == 'X';
      for (int i = 2; swap && i < 8; ++i) swap = name[i] >= '0' && name[i] <= '9';
      if (swap && name[8] == '\0') ::unlinkat(dir, name, 0);
      at += e->length;
    }
  }
}

}  // namespace

void ScratchDir::RemoveAllNow() {
  for (ScratchSlot& s : g_scratch) {
    if (s.state.load() != 2) continue;
    const int dir = ::open(s.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir >= 0) {
      UnlinkSwapFilesIn(dir);
      ::close(dir);
    }
    ::rmdir(s.path);
  }
}

}  // namespace tools
