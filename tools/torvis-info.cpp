// torvis-info: what identification makes of each file, one line each: path,
// result, format, width, height, bits per pixel, file size and the format's
// name (or, when the result is not 1, the reason in words), tab-separated;
// with --json one JSON object per line with the same fields named.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/inputs.h"
#include "lib/machines.h"
#include "api/picture.h"
#include "lib/text.h"

namespace {

const char kUsage[] =
    "usage: torvis-info [-r] [--hidden] [--json] INPUT...\n"
    "INPUT is a file, a directory (its files; with -r also its sub-directories')\n"
    "or a DOS wild-card pattern in quotes (\"PICS\\*.GIF\").\n"
    "Prints per file: path, result, format, width, height, bits per pixel, size,\n"
    "and the format's name or the reason it was not recognised.\n"
    "  -r        walk sub-directories\n"
    "  --hidden  take dot-files and enter dot-directories too\n"
    "  --json    one JSON object per file\n";

}  // namespace

int main(int argc, char** argv) {
  bool recursive = false, json = false, hidden = false, optionsEnd = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (optionsEnd || a.size() < 2 || a[0] != '-') args.push_back(a);
    else if (a == "--") optionsEnd = true;
    else if (a == "-r") recursive = true;
    else if (a == "--json") json = true;
    else if (a == "--hidden") hidden = true;
    else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "torvis-info: unknown option '%s'\n%s", tools::LineSafe(a).c_str(), kUsage);
      return 2;
    }
  }
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  tools::MachineMaker maker;
  std::string error;
  if (!maker.ReadEnvironment(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  auto m = maker.Build();
  api::MachineScope current(*m);
  tools::WalkNotes notes;
  for (const tools::InputFile& in : tools::ExpandInputs(args, {recursive, "", true, hidden}, &notes)) {
    FormatReport report{};
    api::PictureSize size;
    std::string refusal = in.refusal.empty() ? tools::NotRegularReason(in.host) : in.refusal;
    int result = STATUS_CANNOT_OPEN;
    std::string what;
    if (refusal.empty()) {
      result = api::IdentifyPicture(in.host, report, size);
      what = result == STATUS_OK ? api::FormatName(report.format) : api::RefusalReason(result, 0, in.host);
    } else {
      what = refusal;
    }
    if (json) {
      std::printf(
          "{\"path\": %s, \"result\": %d, \"format\": %u, \"width\": %u, \"height\": %u, \"bitsPerPixel\": %d, "
          "\"fileSize\": %lu, \"%s\": %s}\n",
          tools::JsonString(in.shown).c_str(), result, unsigned(report.format), unsigned(size.width), unsigned(size.height),
          int(report.bitsPerPixel), static_cast<unsigned long>(report.fileSize),
          result == STATUS_OK ? "formatName" : "reason", tools::JsonString(what).c_str());
    } else {
      std::printf("%s\t%d\t%u\t%u\t%u\t%d\t%lu\t%s\n", tools::LineSafe(in.shown, true).c_str(), result, unsigned(report.format),
                  unsigned(size.width), unsigned(size.height), int(report.bitsPerPixel),
                  static_cast<unsigned long>(report.fileSize), tools::LineSafe(what, true).c_str());
    }
  }
  std::fflush(stdout);
  // What the walks left out goes to standard error, apart from the lines.
  for (const std::string& line : notes.SummaryLines()) std::fprintf(stderr, "torvis-info: %s\n", line.c_str());
  for (const std::string& line : notes.unreadable)
    std::fprintf(stderr, "torvis-info: %s\n", tools::LineSafe(line).c_str());
  return notes.unreadable.empty() && notes.unreadableNamed == 0 ? 0 : 1;
}
