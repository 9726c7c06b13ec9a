// torvis-topng: decodes pictures as the viewer's readers load it (before any
// colour reduction) and writes them as RGB PNG files, one file or whole
// collections at once.
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "api/png_file.h"
#include "lib/inputs.h"
#include "lib/machines.h"
#include "lib/mark.h"
#include "lib/outputs.h"
#include "api/picture.h"
#include "lib/progress.h"
#include "lib/safe_write.h"
#include "lib/text.h"
#include "lib/workers.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kMostWorkers = 256;

const char kUsage[] =
    "usage: torvis-topng [-r] [-j N] [-f] [-o DIR] [--hidden] [--partial] INPUT...\n"
    "       torvis-topng [--partial] IN OUT.png\n"
    "INPUT is a file, a directory (its files; with -r also its sub-directories')\n"
    "or a DOS wild-card pattern in quotes (\"PICS\\*.GIF\").\n"
    "  -o DIR     write DIR/<path below the directory argument>/<name>.png\n"
    "             (default: each PNG beside its picture)\n"
    "  -j N       N pictures at once (default: one per core)\n"
    "  -f         replace PNG files this tool wrote before (default: keep them,\n"
    "             counted as skipped); other files are never replaced\n"
    "  -r         walk sub-directories\n"
    "  --hidden   take dot-files and enter dot-directories too\n"
    "  --partial  write pictures whose file ends early as far as they arrived\n"
    "             (default: not written, and the exit status is 1)\n";

int Usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "torvis-topng: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

struct Options {
  bool recursive = false, force = false, hidden = false, partial = false;
  unsigned workers = 0;
  std::string outDir;
  std::vector<std::string> inputs;
};

bool ParseWorkers(const char* text, unsigned& out) {
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(text, &end, 10);
  if (errno || !end || *end || end == text || n < 1 || n > long(kMostWorkers)) return false;
  out = unsigned(n);
  return true;
}

// 0 when parsed, else the exit status (-1: help was asked for).
int ParseArguments(int argc, char** argv, Options& o) {
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (optionsEnd || a[0] != '-' || a[1] == 0) {
      o.inputs.push_back(a);
      continue;
    }
    if (a[1] == '-') {
      const std::string name = a;
      if (name == "--") optionsEnd = true;
      else if (name == "--help") return std::fputs(kUsage, stdout), -1;
      else if (name == "--hidden") o.hidden = true;
      else if (name == "--partial") o.partial = true;
      else return Usage("unknown option '" + tools::LineSafe(name) + "'");
      continue;
    }
    if (std::strcmp(a, "-h") == 0) return std::fputs(kUsage, stdout), -1;
    for (const char* p = a + 1; *p; ++p) {
      if (*p == 'r') {
        o.recursive = true;
      } else if (*p == 'f') {
        o.force = true;
      } else if (*p == 'j' || *p == 'o') {
        const char* value = p[1] ? p + 1 : (i + 1 < argc ? argv[++i] : nullptr);
        if (!value) return Usage(*p == 'j' ? "-j needs a number" : "-o needs a directory");
        if (*p == 'o') {
          o.outDir = value;
          if (o.outDir.empty()) return Usage("-o needs a directory");
        } else if (!ParseWorkers(value, o.workers)) {
          return Usage("-j takes a number from 1 to " + std::to_string(kMostWorkers) + ", not '" +
                       tools::LineSafe(value) + "'");
        }
        break;
      } else {
        return Usage(std::string("unknown option '-") + tools::LineSafe(std::string(1, *p)) + "'");
      }
    }
  }
  if (o.inputs.empty()) return Usage("");
  return 0;
}

bool EndsWithPng(const std::string& s) {
  if (s.size() < 4) return false;
  std::string tail = s.substr(s.size() - 4);
  for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".png";
}

enum class Outcome { NotStarted, Converted, Truncated, Skipped, Refused };

struct Result {
  Outcome outcome = Outcome::NotStarted;
  int code = 0;
  std::string reason;
  bool hostMemory = false;  // the host ran out of memory: worth another try alone
};

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) || fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

// What may be done with an existing file at the output's place.
enum class Place { Free, Replace, Keep, Clash };

struct Rules {
  bool named = false;    // the user named the output: it is replaced
  bool force = false;    // -f: this tool's PNGs are replaced
  bool partial = false;  // --partial: cut pictures are written as they arrived
};

Place PlaceFor(const tools::InputFile& in, const std::string& out, const Rules& rules, std::string& why) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(out, ec))) return Place::Free;
  if (rules.named) return Place::Replace;
  std::string source;
  if (tools::ReadPngMark(out, &source) != tools::PngMark::Ours) {
    why = out + " is there and was not written by torvis-topng: it is kept and " + in.shown +
          " is not converted (-o DIR writes elsewhere)";
    return Place::Clash;
  }
  if (rules.force) return Place::Replace;
  if (source == fs::path(in.host).filename().string()) return Place::Keep;
  why = out + " was written from " + (source.empty() ? std::string("another picture") : source) +
        ": it is kept and " + in.shown + " is not converted (-f replaces it)";
  return Place::Clash;
}

// Converts one picture.
Result ConvertOne(const tools::InputFile& in, const std::string& out, const Rules& rules) {
  Result r;
  r.outcome = Outcome::Refused;
  if (!in.refusal.empty()) {
    r.reason = in.refusal;
    return r;
  }
  if (std::string why = tools::NotRegularReason(in.host); !why.empty()) {
    r.reason = why;
    return r;
  }
  if (SameFile(in.host, out)) {
    r.reason = "the output " + out + " would replace its own input";
    return r;
  }
  std::string clash;
  const Place place = PlaceFor(in, out, rules, clash);
  if (place == Place::Keep) {
    r.outcome = Outcome::Skipped;
    return r;
  }
  if (place == Place::Clash) {
    r.reason = clash;
    return r;
  }
  machine::Picture picture;
  api::ReadOutcome read = api::ReadPicture(in.host, picture);
  if (read.code != 1) {
    r.code = read.code;
    // What the host refused is the cause, not the picture (too many open
    // files, a full TMP); a limit of this process is tried again when fewer
    // pictures are open at once.
    r.reason = read.hostCause.empty() ? read.reason : read.hostCause;
    r.hostMemory = read.hostLimit;
    return r;
  }
  if (!read.shortfall.empty()) {
    r.reason = "truncated: " + read.shortfall;
    if (!rules.partial) {
      r.reason += " (--partial writes what arrived)";
      r.outcome = Outcome::Truncated;
      return r;
    }
  }
  std::string png = api::EncodeRgbPng(uint32_t(picture.width), uint32_t(picture.height), picture.rgb.data());
  std::vector<uint8_t>().swap(picture.rgb);
  if (png.empty()) {
    r.reason = "not enough memory to encode the PNG";
    r.hostMemory = true;
    return r;
  }
  tools::MarkPng(png, fs::path(in.host).filename().string());
  const fs::path folder = fs::path(out).parent_path();
  std::error_code ec;
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    std::error_code made;
    fs::create_directories(folder, made);
    if (!fs::is_directory(folder, ec)) {
      r.reason = "cannot make the directory " + folder.string() + (made ? ": " + made.message() : "");
      return r;
    }
  }
  std::string error;
  switch (tools::WriteWhole(out, png, place == Place::Replace, error)) {
    case tools::WriteResult::Written: r.outcome = read.shortfall.empty() ? Outcome::Converted : Outcome::Truncated; break;
    case tools::WriteResult::Kept:
      // Another process put a file there meanwhile: it is not ours to replace.
      r.reason = out + " appeared while the picture was converted: it is kept";
      break;
    case tools::WriteResult::Failed: r.reason = error; break;
  }
  return r;
}

// A picture too large for the host's memory is one refusal, not the end of the run.
Result Convert(const tools::InputFile& in, const std::string& out, const Rules& rules) {
  try {
    return ConvertOne(in, out, rules);
  } catch (const std::bad_alloc&) {
    Result r;
    r.outcome = Outcome::Refused;
    r.reason = "not enough memory on this computer for the picture";
    r.hostMemory = true;
    return r;
  } catch (const std::exception& e) {
    Result r;
    r.outcome = Outcome::Refused;
    r.reason = e.what();
    return r;
  }
}

void PrintRefusal(const std::string& shown, const Result& r) {
  const std::string name = tools::LineSafe(shown), reason = tools::LineSafe(r.reason);
  if (r.code < 0) std::fprintf(stderr, "%s: %s (%d)\n", name.c_str(), reason.c_str(), r.code);
  else std::fprintf(stderr, "%s: %s\n", name.c_str(), reason.c_str());
}

// The two-argument form IN OUT.png, options allowed: not with -o, and not
// when IN is a directory or pattern or OUT a directory.
bool SingleForm(const Options& o) {
  if (o.inputs.size() != 2 || !o.outDir.empty() || !EndsWithPng(o.inputs[1])) return false;
  std::error_code ec;
  const bool patternIn = o.inputs[0].find_first_of("*?") != std::string::npos && !fs::exists(o.inputs[0], ec);
  return !patternIn && !fs::is_directory(o.inputs[0], ec) && !fs::is_directory(o.inputs[1], ec);
}

}  // namespace

int Main(int argc, char** argv) {
  Options o;
  if (int status = ParseArguments(argc, argv, o)) return status < 0 ? 0 : status;
  tools::MachineMaker maker;
  std::string error;
  if (!maker.ReadEnvironment(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  const bool single = SingleForm(o);
  const unsigned workers = o.workers ? o.workers : tools::DefaultWorkerCount();
  if (!tools::ApplyDecodeThreads(single ? 1 : workers, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  tools::CatchInterrupts();
  std::signal(SIGXFSZ, SIG_IGN);  // a file size limit shows as a write that fails
  tools::ScratchDir::RemoveAbandoned();  // what killed runs left in TMP

  // The single-file form: the named output is written, replacing what is
  // there (but never the input itself).
  if (single) {
    std::vector<tools::InputFile> in = tools::ExpandInputs({o.inputs[0]}, {});
    Result r;
    {
      tools::ScratchDir scratch;
      auto machine = maker.Build(scratch.path());
      api::MachineScope current(*machine);
      r = Convert(in[0], o.inputs[1], Rules{true, true, o.partial});
    }
    if (tools::Interrupted()) tools::EndByInterrupt();
    if (!r.reason.empty()) PrintRefusal(o.inputs[0], r);
    return r.outcome == Outcome::Converted || (r.outcome == Outcome::Truncated && o.partial) ? 0 : 1;
  }

  std::error_code ec;
  if (!o.outDir.empty()) {
    std::error_code made;
    fs::create_directories(o.outDir, made);
    if (!fs::is_directory(o.outDir, ec)) {
      std::fprintf(stderr, "torvis-topng: cannot make the output directory %s%s\n", tools::LineSafe(o.outDir).c_str(),
                   made ? (": " + made.message()).c_str() : "");
      return 2;
    }
  }
  tools::WalkNotes notes;
  std::vector<tools::InputFile> inputs =
      tools::ExpandInputs(o.inputs, {o.recursive, o.outDir, false, o.hidden, true}, &notes);
  if (inputs.size() == 1) tools::ApplyDecodeThreads(1, error);  // a collection of one picture
  const std::vector<std::string> outputs = tools::PlanOutputs(inputs, o.outDir);
  std::vector<Result> results(inputs.size());
  std::atomic<size_t> done{0}, finished{0};
  std::atomic<bool> stop{false};
  tools::ProgressBar bar(stderr, inputs.size());
  const Rules rules{false, o.force, o.partial};
  auto noMachine = [&](size_t i, const char* why) {
    results[i].outcome = Outcome::Refused;
    results[i].reason = std::string("no machine for the picture: ") + why;
    results[i].hostMemory = true;
  };
  auto fewer = [&](unsigned got, unsigned asked) {
    bar.Clear();
    std::fprintf(stderr, "torvis-topng: the host gives threads for %u of %u workers: %u picture%s at a time\n",
                 got ? got : 1, asked, got ? got : 1, got > 1 ? "s" : "");
  };
  tools::RunWorkers(
      workers, inputs.size(), maker,
      [&](size_t i) {
        results[i] = Convert(inputs[i], outputs[i], rules);
        // Each finished picture shows on the bar at once; a Ctrl+C that came
        // meanwhile lets no further picture start on this worker.
        bar.Draw(++finished);
        if (tools::Interrupted()) stop.store(true);
      },
      done, stop,
      [&] {
        if (tools::Interrupted()) stop.store(true);
        bar.Draw(done.load());
      },
      noMachine, fewer);
  // A picture the host's memory could not hold beside the others is tried
  // again alone, so that the result is what one worker would give.
  std::vector<size_t> again;
  // (A picture no worker reached, the host's memory having given out, too.)
  for (size_t i = 0; i < results.size(); ++i)
    if (results[i].hostMemory || (results[i].outcome == Outcome::NotStarted && !tools::Interrupted()))
      again.push_back(i);
  if (!again.empty() && workers > 1 && !tools::Interrupted()) {
    std::atomic<size_t> retried{0};
    tools::RunWorkers(
        0, again.size(), maker,
        [&](size_t k) { results[again[k]] = Convert(inputs[again[k]], outputs[again[k]], rules); }, retried, stop,
        [&] {
          if (tools::Interrupted()) stop.store(true);
        },
        [&](size_t k, const char* why) { noMachine(again[k], why); }, fewer);
  }
  bar.Clear();

  size_t converted = 0, truncated = 0, skipped = 0, refused = 0, notStarted = 0;
  for (const Result& r : results) {
    converted += r.outcome == Outcome::Converted;
    truncated += r.outcome == Outcome::Truncated;
    skipped += r.outcome == Outcome::Skipped;
    refused += r.outcome == Outcome::Refused;
    notStarted += r.outcome == Outcome::NotStarted;
  }
  std::string summary = std::to_string(converted) + " converted, " + std::to_string(skipped) + " skipped, " +
                        std::to_string(refused) + " refused";
  if (truncated) summary += ", " + std::to_string(truncated) + " truncated" + (o.partial ? " (written as they arrived)" : "");
  std::fprintf(stderr, "%s\n", summary.c_str());
  if (tools::Interrupted())
    std::fprintf(stderr, "interrupted: %zu %s not converted\n", notStarted, notStarted == 1 ? "picture" : "pictures");
  for (const std::string& line : notes.SummaryLines()) std::fprintf(stderr, "%s\n", line.c_str());
  for (size_t i = 0; i < inputs.size(); ++i)
    if (results[i].outcome == Outcome::Refused || results[i].outcome == Outcome::Truncated)
      PrintRefusal(inputs[i].shown, results[i]);
  for (const std::string& line : notes.unreadable) std::fprintf(stderr, "%s\n", tools::LineSafe(line).c_str());
  std::fflush(stderr);
  if (tools::Interrupted()) tools::EndByInterrupt();
  return refused || (truncated && !o.partial) || !notes.unreadable.empty() ? 1 : 0;
}

int main(int argc, char** argv) {
  // Under a limit on the address space each worker's own memory arena would
  // keep its reservation for good, leaving too little for a picture tried
  // again alone: the workers share two.
  rlimit space{};
  if ((getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) ||
      (getrlimit(RLIMIT_DATA, &space) == 0 && space.rlim_cur != RLIM_INFINITY))
    mallopt(M_ARENA_MAX, 2);
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("torvis-topng: not enough memory on this computer\n", stderr);
    return 1;
  }
}
