/*
 * Writes a file under a hidden temporary name in the target's directory and gives it the final
 * name only once every byte is written. Each writer records its temporary in a shared slot table,
 * which a signal handler walks to unlink what is unfinished, and locks the open file, which tells
 * a later cleanup that its writer still lives. The slot covers a process that ends through its
 * handler; the lock covers one killed outright.
 */
#include "api/whole_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace api {
namespace {

namespace fs = std::filesystem;

// Temporaries being written, for a signal handler to remove.
struct Pending {
  // The path may be read only in state 2; in state 1 its bytes are still being copied.
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a path
  char path[4096];
};
constexpr int kPendingSlots = 512;
Pending g_pending[kPendingSlots];

int Claim(const std::string& path) {
  // The terminator needs a byte too, so 4095 characters is the longest path that fits. A result of
  // -1 does not stop the write; the signal handler just will not know of that temporary.
  if (path.size() >= sizeof g_pending[0].path) return -1;
  for (int i = 0; i < kPendingSlots; ++i) {
    int expected = 0;
    if (g_pending[i].state.compare_exchange_strong(expected, 1)) {
      std::memcpy(g_pending[i].path, path.c_str(), path.size() + 1);
      // Set only after the copy, so a handler that interrupts it never unlinks a half-written
      // path.
      g_pending[i].state.store(2);
      return i;
    }
  }
  return -1;
}

void Release(int slot) {
  if (slot >= 0) g_pending[slot].state.store(0);
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      // A write of zero bytes sets no errno, and the caller builds its message from errno.
      errno = ENOSPC;
      return false;
    }
    at += size_t(n);
  }
  return true;
}

size_t NameLimit(const fs::path& dir) {
  const long limit = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 on failure, which lands on the NAME_MAX fallback like any tiny limit.
  return limit > 16 ? size_t(limit) : size_t(NAME_MAX);
}

constexpr char kPart[] = ".part-";

}  // namespace

std::string TemporaryNameBeside(const std::string& path) {
  static std::atomic<unsigned> serial{0};
  const fs::path target(path);
  // The process id keeps processes apart, the serial keeps threads and successive writes of one
  // process apart.
  const std::string suffix = kPart + std::to_string(::getpid()) + "-" + std::to_string(serial++);
  std::string name = target.filename().string();
  const size_t limit = NameLimit(target.parent_path());
  // The extra 1 is the leading dot. With a limit of 255 and a 12-character suffix, a 250-character
  // name is cut to 242, and 1 + 242 + 12 is exactly 255.
  if (1 + name.size() + suffix.size() > limit) name.resize(limit > suffix.size() + 1 ? limit - suffix.size() - 1 : 0);
  return (target.parent_path() / ("." + name + suffix)).string();
}

bool IsTemporaryName(const std::string& name) {
  // Searched from the end, because the target's own name may contain the marker.
  const size_t part = name.rfind(kPart);
  if (name.empty() || name[0] != '.' || part == std::string::npos) return false;
  const std::string tail = name.substr(part + sizeof kPart - 1);
  const size_t dash = tail.find('-');
  // The tail must be digits, one dash, digits: "12-3" passes, while "12-", "-3" and "1-2-3" do
  // not.
  return dash != std::string::npos && dash > 0 && dash + 1 < tail.size() &&
         tail.find_first_not_of("0123456789-") == std::string::npos && tail.find('-', dash + 1) == std::string::npos;
}

WholeWrite WriteFileWhole(const std::string& path, const std::string& bytes, bool replace, std::string& error) {
  if (!replace && ::access(path.c_str(), F_OK) == 0) return WholeWrite::Kept;
  const std::string temp = TemporaryNameBeside(path);
  // Claimed before the file exists, so there is no moment when a signal could leave it behind
  // unrecorded.
  const int slot = Claim(temp);
  auto failed = [&](int cause) {
    error = "cannot write " + path + ": " + std::strerror(cause);
    ::unlink(temp.c_str());
    Release(slot);
    return WholeWrite::Failed;
  };
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Nothing is unlinked here: with O_EXCL a file already at that name was not created by this
    // call.
    error = "cannot write " + path + ": " + std::strerror(errno);
    Release(slot);
    return WholeWrite::Failed;
  }
  // Held until the file has its name: a later run leaves a living writer's
  // temporary alone and removes a dead one's.
  ::flock(fd, LOCK_EX | LOCK_NB);
  if (!WriteAll(fd, bytes)) {
    // Saved first, since close may overwrite errno.
    const int cause = errno;
    ::close(fd);
    return failed(cause);
  }
  WholeWrite result = WholeWrite::Written;
  if (replace) {
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      const int cause = errno;
      ::close(fd);
      return failed(cause);
    }
  } else if (::link(temp.c_str(), path.c_str()) != 0) {
    // A hard link fails when the name exists: nothing is replaced.
    if (errno == EEXIST) {
      result = WholeWrite::Kept;
    } else if (::access(path.c_str(), F_OK) != 0 && ::rename(temp.c_str(), path.c_str()) == 0) {
      result = WholeWrite::Written;  // a file system without hard links
    } else {
      const int cause = errno;
      ::close(fd);
      return failed(cause);
    }
  }
  ::unlink(temp.c_str());
  // Freed only after the unlink, so the handler knows the path until the temporary is gone. After
  // a rename that unlink simply finds nothing.
  Release(slot);
  ::close(fd);
  return result;
}

size_t RemoveAbandonedTemporaries(const std::string& dir) {
  size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!IsTemporaryName(it->path().filename().string())) continue;
    // O_NONBLOCK keeps a FIFO with a matching name from stalling the scan, and O_NOFOLLOW refuses
    // symbolic links.
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // An empty new one may be a writer's that has not locked it yet.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
        !(st.st_size == 0 && ::time(nullptr) - st.st_ctime < 5) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::unlink(it->path().c_str()) == 0)
      ++removed;
    ::close(fd);
  }
  return removed;
}

void RemoveTemporariesNow() {
  for (Pending& p : g_pending)
    if (p.state.load() == 2) ::unlink(p.path);
}

}  // namespace api
