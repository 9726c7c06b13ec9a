// torvis-topng: decodes pictures as the viewer's readers load them (before any
// colour reduction) and writes them as RGB PNG files, one file or whole
// collections at once.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "api/png_file.h"
#include "lib/inputs.h"
#include "lib/machines.h"
#include "lib/outputs.h"
#include "api/picture.h"
#include "lib/progress.h"
#include "lib/safe_write.h"
#include "lib/workers.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kMostWorkers = 256;

const char kUsage[] =
    "usage: torvis-topng [-r] [-j N] [-f] [-o DIR] INPUT...\n"
    "       torvis-topng IN OUT.png\n"
    "INPUT is a file, a directory (its files; with -r also its sub-directories')\n"
    "or a DOS wild-card pattern in quotes (\"PICS\\*.GIF\").\n"
    "  -o DIR  write DIR/<path below the directory argument>/<name>.png\n"
    "          (default: each PNG beside its picture)\n"
    "  -j N    N pictures at once (default: one per core)\n"
    "  -f      replace PNG files that exist (default: keep them, counted as skipped)\n"
    "  -r      walk sub-directories\n";

int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "torvis-topng: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 2;
}

struct Options {
  bool recursive = false, force = false;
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

// 0 when parsed, else the exit status.
int ParseArguments(int argc, char** argv, Options& o) {
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (optionsEnd || a[0] != '-' || a[1] == 0) {
      o.inputs.push_back(a);
      continue;
    }
    if (std::strcmp(a, "--") == 0) {
      optionsEnd = true;
      continue;
    }
    if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
      std::fputs(kUsage, stdout);
      return -1;
    }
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
          std::string why = std::string("-j takes a number from 1 to ") + std::to_string(kMostWorkers) + ", not '" +
                            value + "'";
          return Usage(why.c_str());
        }
        break;
      } else {
        std::string why = std::string("unknown option '-") + *p + "'";
        return Usage(why.c_str());
      }
    }
  }
  if (o.inputs.empty()) return Usage(nullptr);
  return 0;
}

bool EndsWithPng(const std::string& s) {
  if (s.size() < 4) return false;
  std::string tail = s.substr(s.size() - 4);
  for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".png";
}

enum class Outcome { Converted, Skipped, Refused };

struct Result {
  Outcome outcome = Outcome::Refused;
  int code = 0;
  std::string reason;
};

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) || fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

// Converts one picture. `replace`: an existing output may be replaced.
Result ConvertOne(const tools::InputFile& in, const std::string& out, bool replace, unsigned pngThreads) {
  Result r;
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
  std::error_code ec;
  if (!replace && fs::exists(fs::symlink_status(out, ec))) {
    r.outcome = Outcome::Skipped;
    return r;
  }
  const fs::path folder = fs::path(out).parent_path();
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    std::error_code made;
    fs::create_directories(folder, made);
    if (!fs::is_directory(folder, ec)) {
      r.reason = "cannot make the directory " + folder.string() + (made ? ": " + made.message() : "");
      return r;
    }
  }
  // Rows go from the emulated machine's storage through the PNG writer into
  // the file as they are read, so no picture is ever whole in host memory.
  tools::WholeFile file;
  std::unique_ptr<api::PngWriter> writer;
  std::string error;
  auto begin = [&](const api::PictureShape& shape) {
    if (!file.Open(out, error)) return false;
    api::PngLayout layout{shape.width, shape.height, shape.kind, shape.bitDepth, shape.palette};
    writer = std::make_unique<api::PngWriter>(
        layout, [&](const uint8_t* data, size_t size) { return file.Write(data, size); }, pngThreads);
    return writer->error().empty();
  };
  auto take = [&](const uint8_t* row) { return writer->WriteRows(row, 1, 0); };
  api::ReadOutcome read = api::ReadPictureRows(in.host, begin, take);
  if (read.code == 1 && writer && !writer->Finish()) read.code = 0;
  if (read.code != 1) {
    r.code = read.code;
    r.reason = !read.reason.empty() ? read.reason
               : !file.error().empty() ? file.error()
               : writer && !writer->error().empty() ? writer->error()
                                                    : error;
    return r;
  }
  writer.reset();
  switch (file.Commit(replace, error)) {
    case tools::WriteResult::Written: r.outcome = Outcome::Converted; break;
    case tools::WriteResult::Kept: r.outcome = Outcome::Skipped; break;
    case tools::WriteResult::Failed: r.reason = error; break;
  }
  return r;
}

// A picture too large for the host's memory is one refusal, not the end of the run.
Result Convert(const tools::InputFile& in, const std::string& out, bool replace, unsigned pngThreads) {
  try {
    return ConvertOne(in, out, replace, pngThreads);
  } catch (const std::bad_alloc&) {
    Result r;
    r.reason = "not enough memory on this computer for the picture";
    return r;
  } catch (const std::exception& e) {
    Result r;
    r.reason = e.what();
    return r;
  }
}

void PrintRefusal(const std::string& shown, const Result& r) {
  if (r.code < 0) std::fprintf(stderr, "%s: %s (%d)\n", shown.c_str(), r.reason.c_str(), r.code);
  else std::fprintf(stderr, "%s: %s\n", shown.c_str(), r.reason.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (int status = ParseArguments(argc, argv, o)) return status < 0 ? 0 : status;
  tools::MachineMaker maker;
  std::string error;
  if (!maker.ReadEnvironment(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  const bool single = argc == 3 && o.inputs.size() == 2 && EndsWithPng(o.inputs[1]);
  const unsigned workers = o.workers ? o.workers : tools::DefaultWorkerCount();
  if (!tools::ApplyDecodeThreads(single ? 1 : workers, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  tools::CatchInterrupts();

  // The single-file form IN OUT.png: the named output is written, replacing
  // what is there (but never the input itself).
  std::error_code ec;
  if (argc == 3 && o.inputs.size() == 2 && EndsWithPng(o.inputs[1]) && !fs::is_directory(o.inputs[0], ec) &&
      !fs::is_directory(o.inputs[1], ec) && o.inputs[0].find_first_of("*?") == std::string::npos) {
    std::vector<tools::InputFile> in = tools::ExpandInputs({o.inputs[0]}, {});
    Result r;
    {
      tools::ScratchDir scratch;
      auto machine = maker.Build(scratch.path());
      api::MachineScope current(*machine);
      r = Convert(in[0], o.inputs[1], true, api::DefaultPngThreads());
    }
    if (tools::Interrupted()) tools::EndByInterrupt();
    if (r.outcome == Outcome::Refused) {
      PrintRefusal(o.inputs[0], r);
      return 1;
    }
    return 0;
  }

  if (!o.outDir.empty()) {
    std::error_code made;
    fs::create_directories(o.outDir, made);
    if (!fs::is_directory(o.outDir, ec)) {
      std::fprintf(stderr, "torvis-topng: cannot make the output directory %s%s\n", o.outDir.c_str(),
                   made ? (": " + made.message()).c_str() : "");
      return 2;
    }
  }
  std::vector<tools::InputFile> inputs = tools::ExpandInputs(o.inputs, {o.recursive, o.outDir});
  if (inputs.size() == 1) tools::ApplyDecodeThreads(1, error);  // a collection of one picture
  // The cores the pictures at once leave over deflate each picture's PNG.
  const unsigned atOnce = std::max<size_t>(1, std::min<size_t>(workers, inputs.size()));
  const unsigned pngThreads = std::max(1u, api::DefaultPngThreads() / atOnce);
  const std::vector<std::string> outputs = tools::PlanOutputs(inputs, o.outDir);
  std::vector<Result> results(inputs.size());
  std::atomic<size_t> done{0};
  std::atomic<bool> stop{false};
  tools::ProgressBar bar(stderr, inputs.size());
  tools::RunWorkers(
      workers, inputs.size(), maker,
      [&](size_t i) { results[i] = Convert(inputs[i], outputs[i], o.force, pngThreads); }, done, stop,
      [&] {
        if (tools::Interrupted()) stop.store(true);
        bar.Draw(done.load());
      });
  bar.Clear();
  if (tools::Interrupted()) tools::EndByInterrupt();

  size_t converted = 0, skipped = 0, refused = 0;
  for (const Result& r : results) {
    converted += r.outcome == Outcome::Converted;
    skipped += r.outcome == Outcome::Skipped;
    refused += r.outcome == Outcome::Refused;
  }
  std::fprintf(stderr, "%zu converted, %zu skipped, %zu refused\n", converted, skipped, refused);
  for (size_t i = 0; i < inputs.size(); ++i)
    if (results[i].outcome == Outcome::Refused) PrintRefusal(inputs[i].shown, results[i]);
  return refused ? 1 : 0;
}
