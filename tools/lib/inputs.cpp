#include "lib/inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "api/session.h"

namespace fs = std::filesystem;

namespace tools {
namespace {

bool IsPattern(const std::string& arg) {
  size_t cut = arg.find_last_of("/\\:");
  std::string last = cut == std::string::npos ? arg : arg.substr(cut + 1);
  return last.find_first_of("*?") != std::string::npos;
}

bool Hidden(const fs::path& p) {
  const std::string name = p.filename().string();
  return !name.empty() && name[0] == '.';
}

// Names in one host directory: regular visible files (matching `pattern` when
// given) and visible sub-directories, each sorted.
void ListDirectory(const fs::path& dir, const std::string& pattern, std::vector<std::string>& files,
                   std::vector<std::string>& dirs) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (Hidden(it->path())) continue;
    std::error_code tec;
    const std::string name = it->path().filename().string();
    if (it->is_directory(tec)) {
      if (!it->is_symlink(tec)) dirs.push_back(name);  // a linked directory could lead back up
    } else if (it->is_regular_file(tec)) {
      if (pattern.empty() || api::DosWildMatch(pattern, name)) files.push_back(name);
    }
  }
  std::sort(files.begin(), files.end());
  std::sort(dirs.begin(), dirs.end());
}

struct Walker {
  const ExpandOptions& options;
  std::vector<InputFile>& out;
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

  // Returns how many files were added.
  size_t Walk(const fs::path& hostDir, const std::string& shownDir, const std::string& below,
              const std::string& pattern, bool recurse) {
    std::vector<std::string> files, dirs;
    ListDirectory(hostDir, pattern, files, dirs);
    size_t added = 0;
    for (const auto& name : files) {
      InputFile f;
      f.shown = shownDir + name;
      f.host = (hostDir / name).string();
      f.below = below + name;
      Add(std::move(f));
      ++added;
    }
    if (!recurse) return added;
    for (const auto& name : dirs) {
      fs::path sub = hostDir / name;
      if (Skipped(sub)) continue;
      added += Walk(sub, shownDir + name + "/", below + name + "/", pattern, true);
    }
    return added;
  }
};

}  // namespace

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

std::vector<InputFile> ExpandInputs(const std::vector<std::string>& args, const ExpandOptions& options) {
  std::vector<InputFile> out;
  Walker walker{options, out, {}};
  for (const std::string& arg : args) {
    if (IsPattern(arg)) {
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
    fs::path host = api::DosHostPath(arg);  // the viewer's path rules: either slash, drive letters, names in any case
    if (host.empty()) host = arg;
    std::error_code ec;
    if (fs::is_directory(host, ec)) {
      std::string shownDir = arg;
      std::replace(shownDir.begin(), shownDir.end(), '\\', '/');
      if (shownDir.back() != '/') shownDir += '/';
      if (walker.Walk(host, shownDir, "", "", options.recursive) == 0)
        out.push_back(InputFile{arg, host.string(), arg, true, "no files in this directory"});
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
