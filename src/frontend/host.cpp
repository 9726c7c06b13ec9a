#include "frontend/host.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

#include "api/session.h"
#include "platform/current.h"

namespace frontend {

std::unique_ptr<machine::Machine> MachineFromEnvironment() {
  machine::MachineConfig config;
  std::string error;
  const char* settings = std::getenv("TORVIS_MACHINE");
  if (settings && !machine::ParseMachineConfig(settings, config, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return nullptr;
  }
  std::unique_ptr<machine::Machine> m;
  try {
    m = machine::BuildMachine(config);
  } catch (const std::runtime_error& e) {  // a part of the machine is missing on the host
    std::fprintf(stderr, "%s\n", e.what());
    return nullptr;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "torvis: not enough memory on this computer for the emulated PC\n");
    return nullptr;
  }
  api::CopyHostEnvironment(*m);
  platform::SetCurrentMachine(m.get());
  return m;
}

HostRequest HostRequestOf(const std::vector<std::string>& args) {
  if (args.size() < 2) return HostRequest::kRun;
  if (args[1] == "--help" || args[1] == "-h") return HostRequest::kHelp;
  if (args[1] == "--version") return HostRequest::kVersion;
  return HostRequest::kRun;
}

bool ExpandedPatternOf(const std::vector<std::string>& args, ExpandedPattern& out) {
  out = ExpandedPattern{};
  size_t end = 1;
  // An absolute host path starts with '/' too: it is a name when it exists.
  for (;;) {
    while (end < args.size() && !args[end].empty() && args[end][0] != '/') ++end;
    std::error_code ec;
    if (end < args.size() && args[end].size() > 1 && std::filesystem::is_regular_file(args[end], ec)) {
      ++end;
      continue;
    }
    break;
  }
  if (end < 3) return false;
  for (size_t i = 1; i < end; ++i) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(args[i], ec)) return false;
  }
  // One directory for all (the usual expansion): the names as a DOS search
  // gives them, so the messages read as for the pattern.
  auto dirOf = [](const std::string& s) {
    size_t cut = s.find_last_of('/');
    return cut == std::string::npos ? std::string() : s.substr(0, cut + 1);
  };
  std::string dir = dirOf(args[1]);
  for (size_t i = 2; i < end; ++i)
    if (dirOf(args[i]) != dir) dir.clear();
  out.pattern = dir + "*.*";
  for (size_t i = 1; i < end; ++i) out.names.push_back(args[i].substr(dir.size()));
  out.sources = end - 1;
  return true;
}

std::vector<std::string> IgnoredArgumentNotes(const std::vector<std::string>& args) {
  std::vector<std::string> notes;
  std::error_code patternError;
  const bool patternIsFile = args.size() > 1 && std::filesystem::is_regular_file(args[1], patternError);
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!a.empty() && a[0] == '/') continue;  // an option
    std::error_code ec;
    const auto st = std::filesystem::status(a, ec);
    std::string why = !std::filesystem::exists(st) ? "no such file"
                      : std::filesystem::is_directory(st) ? "is a directory"
                      : !std::filesystem::is_regular_file(st) ? "not a regular file"
                      : "";
    notes.push_back("torvis: " + a + ": " +
                    (!why.empty()    ? why + "; ignored"
                     : patternIsFile ? "ignored (several names are viewed together only when each is a file)"
                                     : "ignored (only the first argument names the pictures)"));
  }
  return notes;
}

std::string PatternNote(const std::string& pattern) {
  std::error_code ec;
  const auto st = std::filesystem::status(pattern, ec);
  if (ec || !std::filesystem::exists(st) || std::filesystem::is_regular_file(st)) return {};
  return "torvis: " + pattern + (std::filesystem::is_directory(st) ? ": is a directory" : ": not a regular file");
}

}  // namespace frontend
