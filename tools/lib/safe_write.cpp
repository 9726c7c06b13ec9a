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

std::string TempNameBeside(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  static std::atomic<unsigned> serial{0};
  return (target.parent_path() /
          ("." + target.filename().string() + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(serial++)))
      .string();
}

// Puts the written temporary file at `path`: renamed over it with `replace`,
// else linked, so a name that exists is never touched.
WriteResult CommitTemp(const std::string& temp, const std::string& path, bool replace, std::string& error) {
  WriteResult result = WriteResult::Written;
  if (replace) {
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
  return result;
}

}  // namespace

WriteResult WriteWhole(const std::string& path, const std::string& bytes, bool replace, std::string& error) {
  if (!replace && ::access(path.c_str(), F_OK) == 0) return WriteResult::Kept;
  WholeFile file;
  if (!file.Open(path, error)) return WriteResult::Failed;
  if (!file.Write(bytes.data(), bytes.size())) {
    error = file.error();
    return WriteResult::Failed;
  }
  return file.Commit(replace, error);
}

WholeFile::~WholeFile() { Discard(); }

bool WholeFile::Open(const std::string& path, std::string& error) {
  Discard();
  path_ = path;
  open_ = true;
  return true;
}

bool WholeFile::Create() {
  temp_ = TempNameBeside(path_);
  slot_ = Claim(temp_);
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd_ >= 0) return true;
  error_ = std::string("cannot write ") + path_ + ": " + std::strerror(errno);
  Release(slot_);
  slot_ = -1;
  temp_.clear();
  return false;
}

bool WholeFile::Flush() {
  if (fd_ < 0 && !Create()) return false;
  size_t at = 0;
  while (at < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + at, buffer_.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = std::string("cannot write ") + path_ + ": " + std::strerror(n < 0 ? errno : ENOSPC);
      return false;
    }
    at += size_t(n);
  }
  buffer_.clear();
  return true;
}

bool WholeFile::Write(const void* data, size_t size) {
  if (!open_ || !error_.empty()) return false;
  const char* p = static_cast<const char*>(data);
  if (buffer_.size() + size > kHoldBytes && !Flush()) return false;
  buffer_.append(p, size);
  return buffer_.size() < kHoldBytes || Flush();
}

WriteResult WholeFile::Commit(bool replace, std::string& error) {
  if (!open_) {
    error = "cannot write " + path_;
    return WriteResult::Failed;
  }
  bool ok = error_.empty() && Flush();
  if (!ok) {
    error = error_;
    Discard();
    return WriteResult::Failed;
  }
  if (::close(fd_) != 0 && ok) {
    ok = false;
    error_ = std::string("cannot write ") + path_ + ": " + std::strerror(errno);
  }
  fd_ = -1;
  WriteResult result = ok ? CommitTemp(temp_, path_, replace, error) : WriteResult::Failed;
  if (!ok) error = error_;
  Discard();
  return result;
}

void WholeFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  Release(slot_);
  slot_ = -1;
  buffer_.clear();
  open_ = false;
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
