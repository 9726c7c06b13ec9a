#include "lib/inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>

#include "api/session.h"
#include "lib/mark.h"

namespace fs = std::filesystem;

namespace tools {
namespace {

bool IsPattern(const std::string& arg) {
  size_t cut = arg.find_last_of("/\\:");
  std::string last = cut == std::string::npos ? arg : arg.substr(cut + 1);
  return last.find_first_of("*?") != std::string::npos;
}

bool Hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

bool EndsWithPng(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".png";
}

// A directory's trouble in words.
std::string DirectoryTrouble(const std::error_code& ec) {
  if (ec == std::errc::permission_denied) return "cannot be read: permission denied";
  if (ec == std::errc::filename_too_long) return "not entered: its path is longer than the system allows";
  return "cannot be read: " + ec.message();
}

struct Listing {
  std::vector<std::string> files, dirs;
  size_t hiddenFiles = 0, hiddenDirs = 0;
  std::error_code error;  // the directory (or part of it) could not be read
};

// Names in one host directory: regular files (matching `pattern` when
// given) and sub-directories, each sorted; dot-names only with `hidden`.
Listing ListDirectory(const fs::path& dir, const std::string& pattern, bool hidden) {
  Listing l;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code tec;
    const std::string name = it->path().filename().string();
    const bool dot = Hidden(name);
    if (it->is_directory(tec)) {
      if (it->is_symlink(tec)) continue;  // a linked directory could lead back up
      if (dot && !hidden) ++l.hiddenDirs;
      else l.dirs.push_back(name);
    } else if (it->is_regular_file(tec)) {
      if (!pattern.empty() && !api::DosWildMatch(pattern, name)) continue;
      if (dot && !hidden) ++l.hiddenFiles;
      else l.files.push_back(name);
    }
  }
  l.error = ec;
  std::sort(l.files.begin(), l.files.end());
  std::sort(l.dirs.begin(), l.dirs.end());
  return l;
}

struct Walker {
  const ExpandOptions& options;
  std::vector<InputFile>& out;
  WalkNotes& notes;
  std::set<std::string> seen;

  void Add(InputFile f) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(f.host, ec);
    std::string key = ec ? f.host : canonical.string();
    if (!seen.insert(key).second && !(f.named && options.repeatNamed)) return;
    out.push_back(std::move(f));
  }

  bool Skipped(const fs::path& dir) const {
    if (options.skipDir.empty()) return false;
    std::error_code ec;
    return fs::equivalent(dir, options.skipDir, ec);
  }

  // Returns how many files were added; `error` is set when the directory
  // itself could not be read.
  size_t Walk(const fs::path& hostDir, const std::string& shownDir, const std::string& below,
              const std::string& pattern, bool recurse, std::error_code* error = nullptr) {
    Listing l = ListDirectory(hostDir, pattern, options.hidden);
    if (l.error) {
      if (error) *error = l.error;
      else notes.unreadable.push_back(shownDir + ": " + DirectoryTrouble(l.error));
    }
    notes.hiddenFiles += l.hiddenFiles;
    if (recurse) notes.hiddenDirs += l.hiddenDirs;
    size_t added = 0;
    for (const auto& name : l.files) {
      InputFile f;
      f.shown = shownDir + name;
      f.host = (hostDir / name).string();
      f.below = below + name;
      if (options.skipOwnOutputs && EndsWithPng(name) && ReadPngMark(f.host) == PngMark::Ours) {
        ++notes.ownOutputs;
        continue;
      }
      Add(std::move(f));
      ++added;
    }
    if (!recurse) return added;
    for (const auto& name : l.dirs) {
      fs::path sub = hostDir / name;
      if (Skipped(sub)) continue;
      added += Walk(sub, shownDir + name + "/", below + name + "/", pattern, true);
    }
    return added;
  }
};

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::vector<std::string> WalkNotes::SummaryLines() const {
  std::vector<std::string> lines;
  if (!unreadable.empty())
    lines.push_back(Plural(unreadable.size(), "directory", "directories") + " could not be read");
  if (hiddenDirs || hiddenFiles) {
    std::string what;
    if (hiddenDirs) what = Plural(hiddenDirs, "hidden directory", "hidden directories") + " not entered";
    if (hiddenDirs && hiddenFiles) what += " and ";
    if (hiddenFiles) what += Plural(hiddenFiles, "hidden file", "hidden files") + " left out";
    lines.push_back(what + "; --hidden takes them");
  }
  return lines;
}

std::string NotRegularReason(const std::string& host) {
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return "no such file";
  if (S_ISREG(st.st_mode)) return "";
  if (S_ISDIR(st.st_mode)) return "not a regular file: a directory";
  if (S_ISFIFO(st.st_mode)) return "not a regular file: a FIFO";
  if (S_ISSOCK(st.st_mode)) return "not a regular file: a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "not a regular file: a device";
  return "not a regular file";
}

std::vector<InputFile> ExpandInputs(const std::vector<std::string>& args, const ExpandOptions& options,
                                    WalkNotes* notesOut) {
  std::vector<InputFile> out;
  WalkNotes scratch;
  WalkNotes& notes = notesOut ? *notesOut : scratch;
  Walker walker{options, out, notes, {}};
  for (const std::string& arg : args) {
    struct stat exact;
    const bool exists = ::lstat(arg.c_str(), &exact) == 0;
    if (!exists && IsPattern(arg)) {
      std::string prefix, name = arg;
      size_t cut = arg.find_last_of("/\\:");
      if (cut != std::string::npos) prefix = arg.substr(0, cut + 1), name = arg.substr(cut + 1);
      fs::path hostDir = api::DosHostPath(prefix.empty() ? "." : prefix);
      std::error_code ec;
      size_t added = 0;
      if (!hostDir.empty() && fs::is_directory(hostDir, ec)) {
        std::string shownDir = prefix;
        std::replace(shownDir.begin(), shownDir.end(), '\\', '/');
        added = walker.Walk(hostDir, shownDir, "", name, options.recursive);
      }
      if (added == 0) out.push_back(InputFile{arg, arg, arg, true, "no such file"});
      continue;
    }
    // A host path named exactly is that file; otherwise the viewer's rules
    // (either slash, drive letters, names in any case). Either way a path
    // from the root, as outputs are planned against them.
    std::error_code ec;
    fs::path host = exists ? fs::absolute(arg, ec) : fs::path(api::DosHostPath(arg));
    if (host.empty()) host = arg;
    if (fs::is_directory(host, ec)) {
      std::string shownDir = arg;
      if (!exists) std::replace(shownDir.begin(), shownDir.end(), '\\', '/');
      if (shownDir.back() != '/') shownDir += '/';
      std::error_code unreadable;
      if (walker.Walk(host, shownDir, "", "", options.recursive, &unreadable) == 0) {
        if (unreadable) ++notes.unreadableNamed;
        out.push_back(InputFile{arg, host.string(), arg, true,
                                unreadable ? "directory " + DirectoryTrouble(unreadable) : "no files in this directory"});
      } else if (unreadable)
        notes.unreadable.push_back(shownDir + ": " + DirectoryTrouble(unreadable));
      continue;
    }
    InputFile f;
    f.shown = arg;
    f.host = host.string();
    f.below = host.filename().string();
    f.named = true;
    f.refusal = NotRegularReason(f.host);
    walker.Add(std::move(f));
  }
  return out;
}

}  // namespace tools
