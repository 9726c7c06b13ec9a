#include "machine/dos/dos.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace machine {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Dot files stand for hidden files: a wild card passes them over, but a name
// given in full finds them.
bool IsRegularFound(const fs::directory_entry& e, bool wild) {
  std::error_code ec;
  if (!e.is_regular_file(ec)) return false;
  std::string name = e.path().filename().string();
  return !name.empty() && (!wild || name[0] != '.');
}

// One part (base or extension) of a DOS wild-card match: '?' matches one
// character or the end, '*' matches the rest, and what follows '*' is ignored.
bool MatchPart(const std::string& pat, const std::string& name) {
  size_t i = 0;
  for (; i < pat.size(); ++i) {
    char p = pat[i];
    if (p == '*') return true;
    if (p == '?') continue;
    if (i >= name.size() || p != name[i]) return false;
  }
  return i >= name.size();
}

void SplitName(const std::string& s, std::string& base, std::string& ext) {
  size_t dot = s.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    base = s;
    ext.clear();
  } else {
    base = s.substr(0, dot);
    ext = s.substr(dot + 1);
  }
}

// Leading zero bytes of a block, a word at a time.
size_t ZeroPrefix(const uint8_t* p, size_t n) {
  // A zero fill is scanned whole, 256 bytes a step in 16-byte lanes.
  typedef uint64_t Lanes __attribute__((vector_size(16)));
  size_t i = 0;
  for (; i + 256 <= n; i += 256) {
    Lanes any[4] = {};
    for (int k = 0; k < 16; k += 4)
      for (int j = 0; j < 4; ++j) {
        Lanes v;
        std::memcpy(&v, p + i + 16 * (k + j), 16);
        any[j] |= v;
      }
    const Lanes all = any[0] | any[1] | any[2] | any[3];
    if (all[0] | all[1]) break;
  }
  for (; i + 32 <= n; i += 32) {
    uint64_t w[4];
    std::memcpy(w, p + i, 32);
    if (w[0] | w[1] | w[2] | w[3]) break;
  }
  while (i < n && p[i] == 0) ++i;
  return i;
}

size_t ZeroSuffix(const uint8_t* p, size_t n) {
  size_t i = n;
  for (; i >= 32; i -= 32) {
    uint64_t w[4];
    std::memcpy(w, p + i - 32, 32);
    if (w[0] | w[1] | w[2] | w[3]) break;
  }
  while (i > 0 && p[i - 1] == 0) --i;
  return n - i;
}

using ZeroRanges = std::map<uint64_t, uint64_t>;

// The end of the zero range holding `at`, or `at` when none does.
uint64_t ZeroEndAt(const ZeroRanges& z, uint64_t at) {
  auto it = z.upper_bound(at);
  if (it == z.begin()) return at;
  --it;
  return it->second > at ? it->second : at;
}

// Where the next zero range after `at` begins (none: ~0).
uint64_t NextZeroStart(const ZeroRanges& z, uint64_t at) {
  auto it = z.upper_bound(at);
  return it == z.end() ? ~uint64_t(0) : it->first;
}

// The start of the zero range that holds the byte before `end` and reaches
// it, or `end` when none does.
uint64_t ZeroStartBefore(const ZeroRanges& z, uint64_t end) {
  if (end == 0) return end;
  auto it = z.upper_bound(end - 1);
  if (it == z.begin()) return end;
  --it;
  return it->second >= end ? it->first : end;
}

void RemoveZeros(ZeroRanges& z, uint64_t a, uint64_t b) {
  if (a >= b) return;
  auto it = z.upper_bound(a);
  if (it != z.begin()) {
    auto prev = std::prev(it);
    if (prev->second > a) {
      const uint64_t end = prev->second;
      prev->second = a;
      if (end > b) z.emplace(b, end);
      if (prev->first == prev->second) z.erase(prev);
    }
  }
  it = z.lower_bound(a);
  while (it != z.end() && it->first < b) {
    const uint64_t end = it->second;
    it = z.erase(it);
    if (end > b) {
      z.emplace(b, end);
      break;
    }
  }
}

void AddZeros(ZeroRanges& z, uint64_t a, uint64_t b) {
  if (a >= b) return;
  RemoveZeros(z, a, b);
  auto next = z.find(b);
  if (next != z.end()) {
    b = next->second;
    z.erase(next);
  }
  auto it = z.lower_bound(a);
  if (it != z.begin()) {
    auto prev = std::prev(it);
    if (prev->second == a) {
      prev->second = b;
      return;
    }
  }
  z.emplace(a, b);
}

// pwrite until all is stored or the file system refuses: the bytes stored.
uint64_t WriteAll(int fd, const uint8_t* p, uint64_t n, uint64_t at) {
  uint64_t done = 0;
  while (done < n) {
    ssize_t w = ::pwrite(fd, p + done, size_t(n - done), off_t(at + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += uint64_t(w);
  }
  return done;
}

int64_t HostSize(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

// The names of every temporary file this process holds, for a signal
// handler: a slot is claimed, filled, then published.
struct TempSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a path
  char path[4096] = {};  // so the table is zeros from the start, not written (and faulted in) at start-up
};
constexpr int kTempSlots = 256;
TempSlot g_tempSlots[kTempSlots];

int PublishTemp(const fs::path& host) {
  const std::string& p = host.native();
  if (p.size() >= sizeof g_tempSlots[0].path) return -1;
  for (int i = 0; i < kTempSlots; ++i) {
    int expected = 0;
    if (g_tempSlots[i].state.compare_exchange_strong(expected, 1)) {
      std::memcpy(g_tempSlots[i].path, p.c_str(), p.size() + 1);
      g_tempSlots[i].state.store(2);
      return i;
    }
  }
  return -1;
}

void WithdrawTemp(int slot) {
  if (slot >= 0) g_tempSlots[slot].state.store(0);
}

// A file just made and not yet locked by its maker is empty and new; one
// a dead owner left is older or holds data.
bool BeingBorn(const struct stat& st) {
  return st.st_size == 0 && ::time(nullptr) - st.st_ctime < 5;  // the moments between its making and its lock
}

}  // namespace

void Dos::RemoveAllTempFilesNow() {
  for (TempSlot& t : g_tempSlots)
    if (t.state.load() == 2) ::unlink(t.path);
}

size_t Dos::RemoveAbandonedTempFiles(const fs::path& dir, const std::string& prefix) {
  size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Exactly the names TempName makes: the prefix and digits to 8 characters.
    if (prefix.size() >= 8 || name.size() != 8 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
      continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // The lock is free only when no process holds the file open with it.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0600 && st.st_uid == ::getuid() &&
        !BeingBorn(st) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat now;
      if (::lstat(it->path().c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev &&
          ::unlink(it->path().c_str()) == 0)
        ++removed;
    }
    ::close(fd);
  }
  return removed;
}

Dos::Dos() {
  std::error_code ec;
  defaultDrive_.root = fs::path("/");
  defaultDrive_.current = fs::current_path(ec);
  if (ec) defaultDrive_.current = "/";
  tempCounter_ = uint32_t(getpid());
}

Dos::~Dos() {
  for (auto& [h, f] : files_) {
    if (f.temp && f.writable) FlushGathered(f);
    SettleHostSize(f);
    if (f.fd >= 0) ::close(f.fd);
  }
  // A run that ends without releasing its swap files leaves none behind.
  RemoveTempFiles();
  if (closer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(closeMutex_);
      closerStops_ = true;
    }
    closeWake_.notify_one();
    closer_.join();
  }
}

void Dos::StartCloser() {
#if !defined(__EMSCRIPTEN__) || defined(__EMSCRIPTEN_PTHREADS__)
  if (closer_.joinable()) return;
  try {
    closer_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(closeMutex_);
      for (;;) {
        closeWake_.wait(lock, [this] { return closerStops_ || !toClose_.empty(); });
        while (!toClose_.empty()) {
          const int fd = toClose_.front();
          toClose_.erase(toClose_.begin());
          lock.unlock();
          ::close(fd);
          lock.lock();
        }
        if (closerStops_) return;
      }
    });
  } catch (const std::system_error&) {
  }
#endif
}

void Dos::CloseLater(int fd) {
  if (fd < 0) return;
  // Without the thread (none to be had, or no host threads at all, where the
  // files are in memory anyway) the close happens in place.
  if (!closer_.joinable()) {
    ::close(fd);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(closeMutex_);
    toClose_.push_back(fd);
  }
  closeWake_.notify_one();
}

int Dos::Failed(HostCall call, const fs::path& host, int hostError) {
  lastFailure_ = HostFailure{hostError, call, host};
  return hostError;
}

int Dos::Injected(HostCall call, const fs::path& host, uint32_t& count) {
  if (!faultHook) return 0;
  const int e = faultHook(call, host, count);
  if (e) Failed(call, host, e);
  return e;
}

// The DOS error for a host's refusal to open.
static uint16_t DosErrorOf(int hostError) {
  switch (hostError) {
    case ENOENT: return DOS_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return DOS_TOO_MANY_OPEN;
    default: return DOS_ACCESS_DENIED;
  }
}

uint16_t Dos::AddHandle(OpenFile f) {
  uint16_t handle = 5;
  while (files_.count(handle)) ++handle;
  files_[handle] = std::move(f);
  return handle;
}

bool Dos::StillTemp(const fs::path& host, const TempFile& t) const {
  struct stat st;
  return ::lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_dev) == t.device &&
         uint64_t(st.st_ino) == t.inode;
}

// Opens a temporary file for writing, emptied: the descriptor held since its
// creation, or the name again, never through a link and only while it is the
// same file.
int Dos::OpenTemp(const fs::path& host, TempFile& t, uint16_t& error) {
  int fd = t.fd;
  t.fd = -1;
  if (fd < 0) fd = ::open(host.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  // An empty file is left alone: on ext4 a truncation arms a flush of the
  // whole file at its close, which then makes the delete wait for it.
  if (fd < 0 || ::fstat(fd, &st) != 0 || uint64_t(st.st_dev) != t.device || uint64_t(st.st_ino) != t.inode ||
      (st.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
    if (fd >= 0) ::close(fd);
    error = DOS_ACCESS_DENIED;
    return -1;
  }
  *t.facts = TempFacts{};
  if (t.keep < 0) t.keep = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return fd;
}

void Dos::MapDrive(char letter, const fs::path& dir) {
  Drive d{dir, dir};
  if (letter == 0) {
    drives_.clear();
    defaultDrive_ = d;
  } else {
    drives_[char(std::toupper(static_cast<unsigned char>(letter)))] = d;
  }
}

bool Dos::WildMatch(const std::string& pattern, const std::string& name) {
  std::string pb, pe, nb, ne;
  SplitName(Upper(pattern), pb, pe);
  SplitName(Upper(name), nb, ne);
  return MatchPart(pb, nb) && MatchPart(pe, ne);
}

fs::path Dos::HostPath(const std::string& dosPath, uint16_t* error) const {
  // A host file named exactly is that file, also when its name holds a
  // backslash (which DOS would read as a separator).
  if (dosPath.find('\\') != std::string::npos && !(dosPath.size() >= 2 && dosPath[1] == ':')) {
    const fs::path exact =
        dosPath[0] == '/' ? defaultDrive_.root / dosPath.substr(1) : defaultDrive_.current / dosPath;
    struct stat st;
    if (::lstat(exact.c_str(), &st) == 0) return exact;
  }
  std::string p = dosPath;
  std::replace(p.begin(), p.end(), '\\', '/');
  const Drive* drive = &defaultDrive_;
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
    auto it = drives_.find(char(std::toupper(static_cast<unsigned char>(p[0]))));
    if (it != drives_.end()) drive = &it->second;
    p = p.substr(2);
  }
  fs::path at = (!p.empty() && p[0] == '/') ? drive->root : drive->current;
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= p.size()) {
    size_t slash = p.find('/', pos);
    if (slash == std::string::npos) slash = p.size();
    if (slash > pos) parts.push_back(p.substr(pos, slash - pos));
    pos = slash + 1;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    bool last = i + 1 == parts.size();
    if (part == ".") continue;
    if (part == "..") {
      at = at.parent_path();
      continue;
    }
    fs::path exact = at / part;
    std::error_code ec;
    if (fs::exists(exact, ec)) {
      at = exact;
      continue;
    }
    // Case-insensitive look-up of the component.
    fs::path found;
    std::string want = Upper(part);
    for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
      if (Upper(it->path().filename().string()) == want) {
        found = it->path();
        break;
      }
    }
    if (!found.empty()) {
      at = found;
    } else if (last) {
      at = exact;  // a file still to be created, or one that is missing
    } else {
      if (error) *error = DOS_PATH_NOT_FOUND;
      return {};
    }
  }
  return at;
}

void Dos::SetMemoryFile(const std::string& name, std::string bytes) {
  auto owned = std::make_shared<const std::string>(std::move(bytes));
  memoryFiles_[Upper(name)] = {name, std::make_shared<const MemoryBytes>(MemoryBytes{owned->data(), owned->size(), owned})};
}

void Dos::LendMemoryFile(const std::string& name, const void* data, size_t size) {
  memoryFiles_[Upper(name)] = {name, std::make_shared<const MemoryBytes>(MemoryBytes{static_cast<const char*>(data), size, {}})};
}

uint16_t Dos::Open(const std::string& path, OpenMode mode, uint16_t& error) {
  if (Broken()) {
    error = DOS_ACCESS_DENIED;
    return 0;
  }
  auto mem = memoryFiles_.find(Upper(path));
  if (mem != memoryFiles_.end() && mode == OpenMode::Read && files_.size() < 60) {
    OpenFile f;
    f.bytes = mem->second.second;
    return AddHandle(std::move(f));
  }
  uint16_t e = DOS_OK;
  fs::path host = HostPath(path, &e);
  if (host.empty()) {
    error = e ? e : uint16_t(DOS_FILE_NOT_FOUND);
    return 0;
  }
  std::error_code ec;
  if (fs::is_directory(host, ec)) {
    error = DOS_ACCESS_DENIED;
    return 0;
  }
  if (files_.size() >= 60) {
    error = DOS_TOO_MANY_OPEN;
    return 0;
  }
  uint32_t none = 0;
  if (int e = Injected(HostCall::Open, host, none)) {
    error = DosErrorOf(e);
    return 0;
  }
  auto temp = temps_.find(host);
  if (temp != temps_.end() && mode == OpenMode::CreateWrite) {
    OpenFile f;
    f.fd = OpenTemp(host, temp->second, error);
    if (f.fd < 0) return 0;
    f.host = host;
    f.writable = true;
    f.temp = temp->second.facts;
    return AddHandle(std::move(f));
  }
  if (mode != OpenMode::CreateWrite && !fs::exists(host, ec)) {
    error = DOS_FILE_NOT_FOUND;
    return 0;
  }
  const int how = mode == OpenMode::Read ? O_RDONLY : mode == OpenMode::CreateWrite ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR;
  OpenFile f;
  f.fd = ::open(host.c_str(), how | O_CLOEXEC, 0666);
  f.host = host;
  f.writable = mode != OpenMode::Read;
  if (f.fd < 0) {
    error = DosErrorOf(Failed(HostCall::Open, host, errno));
    return 0;
  }
  // A temporary file opened by name in another mode shares what is known of it.
  struct stat st;
  if (temp != temps_.end() && ::fstat(f.fd, &st) == 0 && uint64_t(st.st_dev) == temp->second.device &&
      uint64_t(st.st_ino) == temp->second.inode)
    f.temp = temp->second.facts;
  return AddHandle(std::move(f));
}

int32_t Dos::Read(uint16_t handle, void* buffer, uint32_t count, uint16_t& error) {
  auto it = files_.find(handle);
  if (it == files_.end()) {
    error = DOS_INVALID_HANDLE;
    return -1;
  }
  if (Broken()) {
    error = DOS_ACCESS_DENIED;
    return -1;
  }
  ++reads_;
  OpenFile& f = it->second;
  auto* out = static_cast<uint8_t*>(buffer);
  if (Injected(HostCall::Read, f.host, count)) {
    error = DOS_ACCESS_DENIED;
    return -1;
  }
  if (f.bytes) {
    const uint64_t size = f.bytes->size;
    const uint64_t n = f.position >= size ? 0 : std::min<uint64_t>(count, size - f.position);
    if (n) std::memcpy(out, f.bytes->data + f.position, size_t(n));
    f.position += n;
    return int32_t(n);
  }
  uint32_t done = 0;
  while (done < count) {
    const uint64_t at = f.position + done;
    const uint64_t zeroEnd = f.temp ? ZeroEndAt(f.temp->zeros, at) : at;
    if (zeroEnd > at) {
      const uint32_t k = uint32_t(std::min<uint64_t>(count - done, zeroEnd - at));
      std::memset(out + done, 0, k);
      done += k;
      continue;
    }
    uint64_t limit = f.temp ? NextZeroStart(f.temp->zeros, at) : ~uint64_t(0);
    if (f.temp && f.temp->gatherLo < f.temp->gatherHi) {
      const TempFacts& t = *f.temp;
      const uint64_t from = t.gatherBase + t.gatherLo, to = t.gatherBase + t.gatherHi;
      if (at >= from && at < to) {
        const uint32_t k = uint32_t(std::min<uint64_t>(count - done, std::min(limit, to) - at));
        std::memcpy(out + done, t.gather.get() + (at - t.gatherBase), k);
        done += k;
        continue;
      }
      if (at < from) limit = std::min(limit, from);
    }
    const size_t k = size_t(std::min<uint64_t>(count - done, limit - at));
    ssize_t r = ::pread(f.fd, out + done, k, off_t(at));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      Failed(HostCall::Read, f.host, errno);
      error = DOS_ACCESS_DENIED;
      return -1;
    }
    if (r == 0) break;
    done += uint32_t(r);
  }
  f.position += done;
  return int32_t(done);
}

// Whether the host file may grow to `end`: where it may not, zeros are
// written as they are, so a full disk or a size limit shows at the write
// that meets it. The free space is asked for twice the growth, so a file
// grown a window at a time asks a few times, not at every window.
bool RoomToGrow(int fd, uint64_t hostSize, uint64_t end, uint64_t& roomUntil) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && end > uint64_t(limit.rlim_cur))
    return false;
  if (end <= roomUntil) return true;
  struct statvfs sv;
  if (::fstatvfs(fd, &sv) != 0) return false;
  const uint64_t free = uint64_t(sv.f_bavail) * sv.f_frsize;
  const uint64_t growth = end - hostSize;
  if (free < growth) return false;
  roomUntil = hostSize + (free / 2 >= growth ? 2 * growth : growth);
  return true;
}

namespace {

bool OnMemoryFileSystem(int fd) {
  struct statfs sf;
  constexpr long kTmpfs = 0x01021994, kRamfs = 0x858458f6;
  return ::fstatfs(fd, &sf) == 0 && (long(sf.f_type) == kTmpfs || long(sf.f_type) == kRamfs);
}

// Reserves a file's blocks without writing them; false where the host has no
// such call (the WebAssembly build, whose files live in memory anyway).
bool ReserveBlocks(int fd, uint64_t from, uint64_t length) {
#ifdef __EMSCRIPTEN__
  (void)fd, (void)from, (void)length;
  return false;
#else
  return ::fallocate(fd, 0, off_t(from), off_t(length)) == 0;
#endif
}

}  // namespace

// The host file lengthened to the size DOS reports. Its blocks are reserved
// at once (no page is written); tmpfs would clear every page of such a
// reservation, so there the file only gets its length.
void Dos::SettleHostSize(OpenFile& f) {
  TempFacts* t = f.temp.get();
  if (!t || t->hostSize >= t->size) return;
  if (t->inMemory < 0) t->inMemory = OnMemoryFileSystem(f.fd) ? 1 : 0;
  if (!t->inMemory && ReserveBlocks(f.fd, t->hostSize, t->size - t->hostSize)) {
    if (t->hostSize <= t->reserved) t->reserved = t->size;
  } else if (::ftruncate(f.fd, off_t(t->size)) != 0) {
    return;
  }
  t->hostSize = t->size;
}

uint64_t Dos::Store(OpenFile& f, const uint8_t* data, uint64_t n, uint64_t at) {
  TempFacts& t = *f.temp;
  const uint64_t end = at + n;
  if (t.inMemory < 0) t.inMemory = OnMemoryFileSystem(f.fd) ? 1 : 0;
  // On a RAM disk every write takes pages that may not be there: those go
  // through at once, so a full one shows at the write that meets it.
  if (!t.inMemory && end <= t.reserved) {
    if (!t.gather) t.gather.reset(new (std::nothrow) uint8_t[kGatherBlock]);
    if (t.gather) {
      uint64_t done = 0;
      while (done < n) {
        const uint64_t from = at + done;
        const uint64_t base = from & ~(kGatherBlock - 1);
        const uint64_t stop = std::min(end, base + kGatherBlock);
        const bool waiting = t.gatherLo < t.gatherHi;
        // One run of bytes in one block waits at a time.
        if (waiting && (base != t.gatherBase || from > base + t.gatherHi || stop < base + t.gatherLo) &&
            !FlushGathered(f))
          return done;
        if (t.gatherLo == t.gatherHi) {
          t.gatherBase = base;
          t.gatherLo = t.gatherHi = from - base;
        }
        std::memcpy(t.gather.get() + (from - base), data + done, size_t(stop - from));
        t.gatherLo = std::min(t.gatherLo, from - base);
        t.gatherHi = std::max(t.gatherHi, stop - base);
        done += stop - from;
      }
      return n;
    }
  }
  if (t.gatherLo < t.gatherHi && at < t.gatherBase + t.gatherHi && end > t.gatherBase + t.gatherLo &&
      !FlushGathered(f))
    return 0;
  const uint64_t w = WriteAll(f.fd, data, n, at);
  if (at <= t.reserved && at + w > t.reserved) t.reserved = at + w;
  return w;
}

bool Dos::FlushGathered(OpenFile& f) {
  TempFacts& t = *f.temp;
  if (t.gatherLo >= t.gatherHi) return true;
  const uint64_t n = t.gatherHi - t.gatherLo, at = t.gatherBase + t.gatherLo;
  const uint8_t* p = t.gather.get() + t.gatherLo;
  t.gatherLo = t.gatherHi = 0;
  errno = 0;
  if (WriteAll(f.fd, p, n, at) == n) return true;
  Failed(HostCall::Write, f.host, errno ? errno : EIO);
  return false;
}

// Writes `count` bytes at the file's position; the bytes stored. In a
// temporary file the zeros already there are not written again, and zeros
// that lengthen it only make it longer.
int32_t Dos::WriteAt(OpenFile& f, const uint8_t* data, uint32_t count) {
  const uint64_t at = f.position;
  if (!f.temp) return int32_t(WriteAll(f.fd, data, count, at));
  TempFacts& t = *f.temp;
  ZeroRanges& z = t.zeros;
  const uint64_t end = at + count;
  auto stored = [&](uint64_t from, uint64_t n) {
    if (from + n > t.hostSize) t.hostSize = from + n;
    if (t.hostSize > t.size) t.size = t.hostSize;
    RemoveZeros(z, from, from + n);
  };
  const size_t lead = ZeroPrefix(data, count);
  if (lead == count) {
    // Zeros over bytes not known to be zero are written as they are.
    const uint64_t inside = std::min(end, t.size);
    for (uint64_t p = at; p < inside;) {
      const uint64_t zeroEnd = ZeroEndAt(z, p);
      if (zeroEnd > p) {
        p = std::min(zeroEnd, inside);
        continue;
      }
      const uint64_t stop = std::min(NextZeroStart(z, p), inside);
      const uint64_t w = Store(f, data + (p - at), stop - p, p);
      stored(p, w);
      if (w < stop - p) return int32_t(p + w - at);
      p = stop;
    }
    if (end > t.size) {
      if (!RoomToGrow(f.fd, t.hostSize, end, t.roomUntil)) {
        SettleHostSize(f);
        const uint64_t from = std::max(at, t.size);
        const uint64_t w = Store(f, data + (from - at), end - from, from);
        stored(from, w);
        return int32_t(from + w - at);
      }
      AddZeros(z, t.size, end);
      t.size = end;
    }
    return int32_t(count);
  }
  // Leading and trailing zeros over known zeros are left where they are.
  const uint64_t first = at + std::min<uint64_t>(lead, ZeroEndAt(z, at) - at);
  const uint64_t trailStart = end - ZeroSuffix(data, count);
  const uint64_t last = std::max(trailStart, ZeroStartBefore(z, end));
  const uint64_t w = Store(f, data + (first - at), last - first, first);
  stored(first, w);
  return w < last - first ? int32_t(first + w - at) : int32_t(count);
}

int32_t Dos::Write(uint16_t handle, const void* buffer, uint32_t count, uint16_t& error) {
  auto it = files_.find(handle);
  if (it == files_.end()) {
    error = DOS_INVALID_HANDLE;
    return -1;
  }
  if (Broken()) {
    error = DOS_ACCESS_DENIED;
    return -1;
  }
  OpenFile& f = it->second;
  if (!f.writable || count == 0) return 0;
  // DOS writes through: a full disk shows at the write that meets it, as a
  // count short of the one asked.
  uint32_t allowed = count;
  const int refused = Injected(HostCall::Write, f.host, allowed);
  if (allowed > count) allowed = count;
  errno = 0;
  const int32_t n = allowed ? WriteAt(f, static_cast<const uint8_t*>(buffer), allowed) : 0;
  const int cause = errno;
  f.position += uint32_t(n);
  if (!refused && uint32_t(n) < count) Failed(HostCall::Write, f.host, cause ? cause : ENOSPC);
  return n;
}

int64_t Dos::Seek(uint16_t handle, int64_t offset, int whence, uint16_t& error) {
  auto it = files_.find(handle);
  if (it == files_.end()) {
    error = DOS_INVALID_HANDLE;
    return -1;
  }
  OpenFile& f = it->second;
  uint32_t none = 0;
  if (Injected(HostCall::Seek, f.host, none)) {
    error = DOS_ACCESS_DENIED;
    return -1;
  }
  SettleHostSize(f);
  int64_t base = 0;
  if (whence == 1) {
    base = int64_t(f.position);
  } else if (whence != 0) {
    base = f.bytes ? int64_t(f.bytes->size) : f.temp ? int64_t(f.temp->size) : HostSize(f.fd);
    if (base < 0) {
      error = DOS_ACCESS_DENIED;
      return -1;
    }
  }
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) {
    error = DOS_ACCESS_DENIED;  // DOS answers a seek before the start this way too
    return -1;
  }
  f.position = uint64_t(base + offset);
  return int64_t(f.position);
}

uint16_t Dos::Close(uint16_t handle) {
  auto it = files_.find(handle);
  if (it == files_.end()) return DOS_INVALID_HANDLE;
  // Gathered bytes reach the file before its handle goes.
  if (it->second.temp && it->second.writable) FlushGathered(it->second);
  SettleHostSize(it->second);
  if (it->second.fd >= 0) ::close(it->second.fd);
  files_.erase(it);
  return DOS_OK;
}

uint16_t Dos::Delete(const std::string& path) {
  uint16_t e = DOS_OK;
  fs::path host = HostPath(path, &e);
  if (host.empty()) return e;
  if (auto temp = temps_.find(host); temp != temps_.end()) {
    // Only the file that was created goes; whatever has taken its name stays.
    bool ours = StillTemp(host, temp->second);
    if (temp->second.fd >= 0) ::close(temp->second.fd);
    const int keep = temp->second.keep;
    WithdrawTemp(temp->second.slot);
    temps_.erase(temp);
    if (!ours) {
      if (keep >= 0) ::close(keep);
      return DOS_FILE_NOT_FOUND;
    }
    const uint16_t result = ::unlink(host.c_str()) == 0 ? DOS_OK : DOS_ACCESS_DENIED;
    CloseLater(keep);
    return result;
  }
  std::error_code ec;
  if (!fs::is_regular_file(host, ec)) return DOS_FILE_NOT_FOUND;
  return fs::remove(host, ec) ? DOS_OK : DOS_ACCESS_DENIED;
}

size_t Dos::RemoveTempFiles() {
  size_t removed = 0;
  for (auto& [host, t] : temps_) {
    if (StillTemp(host, t) && ::unlink(host.c_str()) == 0) ++removed;
    WithdrawTemp(t.slot);
    if (t.fd >= 0) ::close(t.fd);
    if (t.keep >= 0) ::close(t.keep);
  }
  temps_.clear();
  return removed;
}

void Dos::SetExpandedPattern(const std::string& pattern, std::vector<std::string> names) {
  expandedPattern_ = pattern;
  expandedNames_ = std::move(names);
}

uint16_t Dos::FindFirst(const std::string& pattern, uint16_t attributes, uint8_t* record, std::string& longName) {
  std::string p = pattern;
  std::replace(p.begin(), p.end(), '\\', '/');
  std::string dir, name = p;
  size_t cut = p.find_last_of("/:");
  if (cut != std::string::npos) {
    dir = pattern.substr(0, cut + 1);
    name = p.substr(cut + 1);
  }
  if (name.empty() || Broken()) return DOS_NO_MORE_FILES;
  uint16_t e = DOS_OK;
  if (pattern.find('\\') != std::string::npos && name.find_first_of("*?") == std::string::npos) {
    // A host file whose own name holds a backslash, named exactly: found as
    // the part after the last separator, so that the caller's prefix and it
    // give back the name it asked for.
    const fs::path exact = HostPath(pattern);
    std::error_code sec;
    if (!exact.empty() && fs::is_regular_file(exact, sec) && exact.filename().string().find('\\') != std::string::npos) {
      Search one;
      one.names.push_back(pattern.substr(pattern.find_last_of("\\/:") + 1));
      one.sizes.push_back(fs::file_size(exact, sec));
      uint32_t id = nextSearch_++;
      std::memset(record, 0, 43);
      std::memcpy(record, &id, 4);
      searches_[id] = std::move(one);
      return FillRecord(record, searches_[id], longName);
    }
  }
  if (!expandedNames_.empty() && pattern == expandedPattern_) {
    Search listed;
    for (const std::string& n : expandedNames_) {
      auto mem = dir.empty() ? memoryFiles_.find(Upper(n)) : memoryFiles_.end();
      std::error_code sec;
      uint64_t size = mem != memoryFiles_.end() ? mem->second.second->size : fs::file_size(HostPath(dir + n), sec);
      listed.names.push_back(n);
      listed.sizes.push_back(sec ? 0 : size);
    }
    uint32_t id = nextSearch_++;
    std::memset(record, 0, 43);
    std::memcpy(record, &id, 4);
    searches_[id] = std::move(listed);
    return FillRecord(record, searches_[id], longName);
  }
  fs::path hostDir = HostPath(dir.empty() ? "." : dir, &e);
  std::error_code ec;
  if (hostDir.empty() || !fs::is_directory(hostDir, ec)) return DOS_PATH_NOT_FOUND;
  uint32_t none = 0;
  if (int refused = Injected(HostCall::Search, hostDir, none)) return DosErrorOf(refused);
  Search s;
  const bool wild = name.find_first_of("*?") != std::string::npos;
  fs::directory_iterator walk(hostDir, ec);
  // A directory that cannot be read is not an empty one.
  if (ec) return DosErrorOf(Failed(HostCall::Search, hostDir, ec.value()));
  for (fs::directory_iterator it = std::move(walk), end; !ec && it != end; it.increment(ec)) {
    // Attribute 0 asks for ordinary files only; directories, hidden and
    // system files are never offered.
    if (!IsRegularFound(*it, wild)) continue;
    std::string n = it->path().filename().string();
    if (!WildMatch(name, n)) continue;
    std::error_code sec;
    s.names.push_back(n);
    s.sizes.push_back(it->file_size(sec));
  }
  (void)attributes;
  if (dir.empty()) {
    for (const auto& [upper, file] : memoryFiles_) {
      if (!WildMatch(name, file.first)) continue;
      s.names.push_back(file.first);
      s.sizes.push_back(file.second->size);
    }
  }
  // Directory order on the host is arbitrary; a sorted walk is repeatable.
  std::vector<size_t> order(s.names.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return s.names[a] < s.names[b]; });
  Search sorted;
  for (size_t i : order) {
    sorted.names.push_back(s.names[i]);
    sorted.sizes.push_back(s.sizes[i]);
  }
  if (sorted.names.empty()) return DOS_FILE_NOT_FOUND;
  uint32_t id = nextSearch_++;
  std::memset(record, 0, 43);
  std::memcpy(record, &id, 4);
  searches_[id] = std::move(sorted);
  return FillRecord(record, searches_[id], longName);
}

uint16_t Dos::FindNext(uint8_t* record, std::string& longName) {
  uint32_t id;
  std::memcpy(&id, record, 4);
  auto it = searches_.find(id);
  if (it == searches_.end()) return DOS_NO_MORE_FILES;
  if (Broken()) {
    searches_.erase(it);
    return DOS_NO_MORE_FILES;
  }
  uint16_t e = FillRecord(record, it->second, longName);
  if (e != DOS_OK) searches_.erase(it);
  return e;
}

uint16_t Dos::FillRecord(uint8_t* record, Search& s, std::string& longName) {
  if (s.next >= s.names.size()) return DOS_NO_MORE_FILES;
  const std::string& n = s.names[s.next];
  uint64_t size = s.sizes[s.next];
  ++s.next;
  record[21] = 0x20;  // archive
  uint32_t sz = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size);
  std::memcpy(record + 26, &sz, 4);
  std::memset(record + 30, 0, 13);
  std::memcpy(record + 30, n.data(), std::min<size_t>(n.size(), 12));
  longName = n;
  return DOS_OK;
}

std::string Dos::TempName(const std::string& dir, const std::string& prefix, const std::string& tmp) {
  std::string base = tmp.empty() ? dir : tmp;
  {
    // A directory that is not there yields no name at once.
    std::error_code ec;
    fs::path dirHost = HostPath(base.empty() ? "." : base);
    if (dirHost.empty() || !fs::is_directory(dirHost, ec)) {
      Failed(HostCall::TempName, dirHost.empty() ? fs::path(base) : dirHost, ENOENT);
      return {};
    }
    uint32_t none = 0;
    if (Injected(HostCall::TempName, dirHost, none)) return {};
  }
  if (!base.empty() && base.back() != '\\' && base.back() != '/' && base.back() != ':') base += '\\';
  const int digits = prefix.size() < 7 ? int(8 - prefix.size()) : 1;
  uint32_t numbers = 1;
  for (int i = 0; i < digits; ++i) numbers *= 10;
  for (uint32_t tries = 0; tries < numbers && tries < 100000; ++tries) {
    char name[16];
    std::snprintf(name, sizeof name, "%0*u", digits, unsigned(tempCounter_++ % numbers));
    std::string candidate = base + prefix + name;
    fs::path host = HostPath(candidate);
    if (host.empty()) return {};
    // Exclusive, no link followed, the owner's alone: a name that is taken in
    // any way (a file, a link, even a dangling one) moves on to the next.
    int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST || errno == ELOOP) continue;
      Failed(HostCall::TempName, host.parent_path(), errno);
      return {};
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      ::unlink(host.c_str());
      return {};
    }
    // Held while the file exists: a later run leaves it alone while we live.
    ::flock(fd, LOCK_EX | LOCK_NB);
    auto old = temps_.find(host);
    if (old != temps_.end() && old->second.fd >= 0) ::close(old->second.fd);
    if (old != temps_.end() && old->second.keep >= 0) ::close(old->second.keep);
    if (old != temps_.end()) WithdrawTemp(old->second.slot);
    temps_[host] = TempFile{fd, -1, uint64_t(st.st_dev), uint64_t(st.st_ino)};
    temps_[host].slot = PublishTemp(host);
    StartCloser();
    return candidate;
  }
  return {};
}

}  // namespace machine
