// torvis-thumbnail -s SIZE INPUT OUTPUT: the desktop's thumbnailer. Reads any
// picture the viewer reads, on the default machine, and writes a PNG at most
// SIZE pixels on its longer side. Exit status 0, or 1 with one line on
// standard error when the picture cannot be read or the PNG cannot be written.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "api/picture.h"
#include "api/png_file.h"
#include "api/scale.h"
#include "api/session.h"

namespace {

constexpr const char* kUsage = "usage: torvis-thumbnail -s SIZE INPUT OUTPUT\n";

// Thumbnail managers hand over a path (%i) or, from some desktops, a file URI.
std::string PathOf(const std::string& arg) {
  const std::string scheme = "file://";
  if (arg.compare(0, scheme.size(), scheme) != 0) return arg;
  std::string path;
  for (size_t i = scheme.size(); i < arg.size(); ++i) {
    if (arg[i] == '%' && i + 2 < arg.size() && std::isxdigit(static_cast<unsigned char>(arg[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(arg[i + 2]))) {
      path += char(std::stoi(arg.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += arg[i];
    }
  }
  return path;
}

// A private folder for the machine's swap files, gone when the run ends.
struct Scratch {
  std::string path;
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/torvis-thumbnail-XXXXXX";
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int size = 0;
  std::string input, output;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-s" && i + 1 < argc) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (*end || n < 1 || n > 65535) {
        std::fprintf(stderr, "torvis-thumbnail: -s takes a size from 1 to 65535\n");
        return 2;
      }
      size = int(n);
    } else if (input.empty()) {
      input = PathOf(a);
    } else if (output.empty()) {
      output = a;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (size == 0 || input.empty() || output.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  // The default machine, with all the extended memory XMS can name: a large
  // picture's rows then stay in memory instead of a swap file (the pixels are
  // the same either way).
  machine::MachineConfig config;
  config.xmsKb = 65535;
  auto m = api::BuildMachine(config);
  Scratch scratch;
  if (!scratch.path.empty()) m->environment["TMP"] = scratch.path;
  api::SetDecodeThreads(api::DefaultDecodeThreads());
  machine::Picture picture;
  api::ReadOutcome read;
  {
    api::MachineScope current(*m);
    read = api::ReadPicture(input, picture);
  }
  m.reset();
  if (read.code != STATUS_OK) {
    std::fprintf(stderr, "torvis-thumbnail: %s: %s (%d)\n", input.c_str(), read.reason.c_str(), read.code);
    return 1;
  }
  const machine::Picture small = api::ShrinkToFit(picture, size);
  std::string error;
  std::error_code ec;
  const bool existed = std::filesystem::exists(output, ec);
  if (!api::WriteRgbPng(output, uint32_t(small.width), uint32_t(small.height), small.rgb.data(), &error)) {
    std::fprintf(stderr, "torvis-thumbnail: %s: %s\n", output.c_str(), error.c_str());
    if (!existed) std::filesystem::remove(output, ec);  // no partial thumbnail left behind
    return 1;
  }
  return 0;
}
