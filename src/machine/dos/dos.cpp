#include "machine/dos/dos.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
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

}  // namespace

Dos::Dos() {
  std::error_code ec;
  defaultDrive_.root = fs::path("/");
  defaultDrive_.current = fs::current_path(ec);
  if (ec) defaultDrive_.current = "/";
  tempCounter_ = uint32_t(getpid());
}

Dos::~Dos() {
  for (auto& [h, f] : files_) std::fclose(f);
  // A run that ends without releasing its swap files leaves none behind.
  RemoveTempFiles();
  if (closer_.joinable()) closer_.join();
}

void Dos::CloseLater(int fd) {
  if (fd < 0) return;
  if (closer_.joinable()) closer_.join();
  try {
    closer_ = std::thread([fd] { ::close(fd); });
  } catch (const std::system_error&) {
    ::close(fd);
  }
}

uint16_t Dos::AddHandle(std::FILE* f) {
  uint16_t handle = 5;
  while (files_.count(handle)) ++handle;
  files_[handle] = f;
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
std::FILE* Dos::OpenTemp(const fs::path& host, TempFile& t, uint16_t& error) {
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
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "w+b");
  if (!f) {
    ::close(fd);
    error = DOS_ACCESS_DENIED;
    return nullptr;
  }
  if (t.keep < 0) t.keep = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return f;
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
  memoryFiles_[Upper(name)] = {name, std::move(bytes)};
}

uint16_t Dos::Open(const std::string& path, OpenMode mode, uint16_t& error) {
  if (Broken()) {
    error = DOS_ACCESS_DENIED;
    return 0;
  }
  auto mem = memoryFiles_.find(Upper(path));
  if (mem != memoryFiles_.end() && mode == OpenMode::Read && files_.size() < 60) {
    std::string& bytes = mem->second.second;
    std::FILE* f = bytes.empty() ? std::fopen("/dev/null", "rb") : fmemopen(bytes.data(), bytes.size(), "rb");
    if (f) return AddHandle(f);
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
  if (auto temp = temps_.find(host); temp != temps_.end() && mode == OpenMode::CreateWrite) {
    std::FILE* f = OpenTemp(host, temp->second, error);
    return f ? AddHandle(f) : 0;
  }
  if (mode != OpenMode::CreateWrite && !fs::exists(host, ec)) {
    error = DOS_FILE_NOT_FOUND;
    return 0;
  }
  const char* how = mode == OpenMode::Read ? "rb" : mode == OpenMode::CreateWrite ? "w+b" : "r+b";
  std::FILE* f = std::fopen(host.c_str(), how);
  if (!f) {
    error = errno == ENOENT ? DOS_PATH_NOT_FOUND : DOS_ACCESS_DENIED;
    return 0;
  }
  return AddHandle(f);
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
  size_t n = std::fread(buffer, 1, count, it->second);
  if (n < count && std::ferror(it->second)) {
    std::clearerr(it->second);
    error = DOS_ACCESS_DENIED;
    return -1;
  }
  std::clearerr(it->second);
  return int32_t(n);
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
  size_t n = std::fwrite(buffer, 1, count, it->second);
  // DOS writes through: a full disk shows at the write that meets it.
  if (std::fflush(it->second) != 0) n = 0;
  std::clearerr(it->second);
  return int32_t(n);
}

int64_t Dos::Seek(uint16_t handle, int64_t offset, int whence, uint16_t& error) {
  auto it = files_.find(handle);
  if (it == files_.end()) {
    error = DOS_INVALID_HANDLE;
    return -1;
  }
  int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
  if (fseeko(it->second, offset, w) != 0) {
    error = DOS_ACCESS_DENIED;  // DOS answers a seek before the start this way too
    return -1;
  }
  return int64_t(ftello(it->second));
}

uint16_t Dos::Close(uint16_t handle) {
  auto it = files_.find(handle);
  if (it == files_.end()) return DOS_INVALID_HANDLE;
  std::fclose(it->second);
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
  if (!expandedNames_.empty() && pattern == expandedPattern_) {
    Search listed;
    for (const std::string& n : expandedNames_) {
      std::error_code sec;
      uint64_t size = fs::file_size(HostPath(dir + n), sec);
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
  Search s;
  const bool wild = name.find_first_of("*?") != std::string::npos;
  for (fs::directory_iterator it(hostDir, ec), end; !ec && it != end; it.increment(ec)) {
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
      s.sizes.push_back(file.second.size());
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
    if (dirHost.empty() || !fs::is_directory(dirHost, ec)) return {};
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
      return {};
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      ::unlink(host.c_str());
      return {};
    }
    auto old = temps_.find(host);
    if (old != temps_.end() && old->second.fd >= 0) ::close(old->second.fd);
    if (old != temps_.end() && old->second.keep >= 0) ::close(old->second.keep);
    temps_[host] = TempFile{fd, -1, uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return candidate;
  }
  return {};
}

}  // namespace machine
