#include "lib/safe_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace tools {
namespace {

// Temporary files being written, for the signal handler to remove.
struct Pending {
  std::atomic<int> state{0};  // 0 free, 1 claimed, 2 path set
  char path[4096];
};
constexpr int kPendingSlots = 512;
Pending g_pending[kPendingSlots];
volatile std::sig_atomic_t g_signal = 0;

int Claim(const std::string& path) {
  if (path.size() >= sizeof g_pending[0].path) return -1;
  for (int i = 0; i < kPendingSlots; ++i) {
    int expected = 0;
    if (g_pending[i].state.compare_exchange_strong(expected, 1)) {
      std::memcpy(g_pending[i].path, path.c_str(), path.size() + 1);
      g_pending[i].state.store(2);
      return i;
    }
  }
  return -1;
}

void Release(int slot) {
  if (slot >= 0) g_pending[slot].state.store(0);
}

extern "C" void OnSignal(int sig) {
  if (g_signal == 0) {
    g_signal = sig;
    return;
  }
  for (auto& p : g_pending)
    if (p.state.load() == 2) ::unlink(p.path);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

}  // namespace

WriteResult WriteWhole(const std::string& path, const std::string& bytes, bool replace, std::string& error) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  static std::atomic<unsigned> serial{0};
  const std::string temp = (target.parent_path() / ("." + target.filename().string() + ".part-" +
                                                   std::to_string(::getpid()) + "-" + std::to_string(serial++)))
                               .string();
  if (!replace && ::access(path.c_str(), F_OK) == 0) return WriteResult::Kept;
  const int slot = Claim(temp);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = std::string("cannot write ") + path + ": " + std::strerror(errno);
    Release(slot);
    return WriteResult::Failed;
  }
  bool ok = WriteAll(fd, bytes);
  int savedErrno = errno;
  if (::close(fd) != 0 && ok) ok = false, savedErrno = errno;
  WriteResult result = WriteResult::Written;
  if (!ok) {
    error = std::string("cannot write ") + path + ": " + std::strerror(savedErrno);
    result = WriteResult::Failed;
  } else if (replace) {
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      error = std::string("cannot write ") + path + ": " + std::strerror(errno);
      result = WriteResult::Failed;
    }
  } else {
    // A hard link fails when the name exists: nothing is replaced.
    if (::link(temp.c_str(), path.c_str()) != 0) {
      if (errno == EEXIST) {
        result = WriteResult::Kept;
      } else if (::access(path.c_str(), F_OK) != 0 && ::rename(temp.c_str(), path.c_str()) == 0) {
        result = WriteResult::Written;  // a file system without hard links
      } else {
        error = std::string("cannot write ") + path + ": " + std::strerror(errno);
        result = WriteResult::Failed;
      }
    }
  }
  ::unlink(temp.c_str());
  Release(slot);
  return result;
}

void CatchInterrupts() {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
}

int Interrupted() { return g_signal; }

void EndByInterrupt() {
  const int sig = g_signal ? int(g_signal) : SIGINT;
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  std::_Exit(128 + sig);
}

}  // namespace tools
