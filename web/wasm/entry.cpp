// The WebAssembly entry: the page's worker hands files over, runs the viewer
// on a machine of the user's choice and reads back the screens, or a file's
// picture as the converter reads it. Plain C functions over the library face;
// strings are UTF-8, pixels 8-bit RGB, everything owned here until the next
// call of the same kind.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/picture.h"
#include "api/screens.h"
#include "api/session.h"

namespace {

struct State {
  std::vector<api::RunFile> files;
  api::RunResult run;
  const api::Screen* live = nullptr;  // the screen being handed to the page
  machine::Picture picture;
  api::ReadOutcome read;
};

State& S() {
  static State s;
  return s;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// "NAME=VALUE" lines.
std::map<std::string, std::string> Environment(const std::string& lines) {
  std::map<std::string, std::string> env;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos && eq > 0) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

const api::Screen* Live() { return S().live; }

}  // namespace

// The page's worker takes each screen as soon as it is final, through the
// torvis_screen_* calls, while the run goes on.
EM_JS(void, torvis_screen_ready, (), {
  if (Module["onScreen"]) Module["onScreen"]();
});

extern "C" {

EMSCRIPTEN_KEEPALIVE void torvis_clear_files() { S().files.clear(); }

// Copies `size` bytes at `bytes` as the next file of the run.
EMSCRIPTEN_KEEPALIVE void torvis_add_file(const char* name, const uint8_t* bytes, uint32_t size) {
  S().files.push_back({name, std::string(reinterpret_cast<const char*>(bytes), size)});
}

// Views the files handed over; 1 when the run started, else 0 (see
// torvis_run_error). Each screen is handed on as it comes (torvis_screen_ready).
EMSCRIPTEN_KEEPALIVE int torvis_run(const char* machineSettings, const char* options, const char* environment) {
  S().run = api::RenderScreens(machineSettings, S().files, Words(options), Environment(environment),
                               [](const api::Screen& screen) {
                                 S().live = &screen;
                                 torvis_screen_ready();
                                 S().live = nullptr;
                               });
  return S().run.started ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const char* torvis_run_error() { return S().run.error.c_str(); }
EMSCRIPTEN_KEEPALIVE int torvis_run_status() { return S().run.status; }
EMSCRIPTEN_KEEPALIVE const char* torvis_run_console() { return S().run.console.c_str(); }
EMSCRIPTEN_KEEPALIVE int torvis_run_console_length() { return int(S().run.console.size()); }
EMSCRIPTEN_KEEPALIVE const char* torvis_served_name(int i) {
  const auto& names = S().run.names;
  return i >= 0 && size_t(i) < names.size() ? names[size_t(i)].c_str() : "";
}

// The screen being handed on. Kind: 0 a wait's screen, 1 the TARGA board's
// frame, 2 the text screen between pictures.
EMSCRIPTEN_KEEPALIVE int torvis_screen_kind() { return Live() ? int(Live()->kind) : -1; }
EMSCRIPTEN_KEEPALIVE const char* torvis_screen_name() { return Live() ? Live()->name.c_str() : ""; }
EMSCRIPTEN_KEEPALIVE const char* torvis_screen_file() { return Live() ? Live()->file.c_str() : ""; }
EMSCRIPTEN_KEEPALIVE const char* torvis_screen_title() { return Live() ? Live()->title.c_str() : ""; }
EMSCRIPTEN_KEEPALIVE const char* torvis_screen_messages() { return Live() ? Live()->messages.c_str() : ""; }
EMSCRIPTEN_KEEPALIVE int torvis_screen_file_number() { return Live() ? Live()->fileNumber : 0; }
EMSCRIPTEN_KEEPALIVE int torvis_screen_bits() { return Live() ? Live()->bitsPerPixel : 0; }
EMSCRIPTEN_KEEPALIVE int torvis_screen_wait() { return Live() ? Live()->waitSeconds : 0; }
EMSCRIPTEN_KEEPALIVE int torvis_screen_width() { return Live() ? Live()->picture.width : 0; }
EMSCRIPTEN_KEEPALIVE int torvis_screen_height() { return Live() ? Live()->picture.height : 0; }
EMSCRIPTEN_KEEPALIVE const uint8_t* torvis_screen_rgb() { return Live() ? Live()->picture.rgb.data() : nullptr; }
// Lets the run's memory go.
EMSCRIPTEN_KEEPALIVE void torvis_release_run() { S().run = api::RunResult{}; }

// Reads a file as the converter does (before any colour reduction) on the
// machine `machineSettings` describes; the code (1 read), with the reason in
// words from torvis_read_reason otherwise.
EMSCRIPTEN_KEEPALIVE int torvis_read(const char* machineSettings, const char* name, const uint8_t* bytes,
                                     uint32_t size) {
  State& s = S();
  s.picture = machine::Picture{};
  s.read = api::ReadOutcome{};
  machine::MachineConfig config;
  std::string error;
  if (!api::ParseMachineSettings(machineSettings, config, error)) {
    s.read.code = 0;
    s.read.reason = error;
    return 0;
  }
  // The in-memory file system is the host's here: the file goes there for
  // the length of the read, as a file the converter is given.
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path dir = "/run/read";
  fs::create_directories(dir, ec);
  std::string base = fs::path(name).filename().string();
  for (char& c : base)
    if (c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) c = '_';
  if (base.empty() || base == "." || base == "..") base = "picture";
  const fs::path path = dir / base;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
  }
  {
    auto m = api::BuildMachine(config);
    api::MachineScope scope(*m);
    s.read = api::ReadPicture(path.string(), s.picture);
  }
  fs::remove(path, ec);
  return s.read.code;
}
EMSCRIPTEN_KEEPALIVE const char* torvis_read_reason() { return S().read.reason.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* torvis_read_format() { return api::FormatName(S().read.report.format); }
EMSCRIPTEN_KEEPALIVE int torvis_picture_width() { return S().picture.width; }
EMSCRIPTEN_KEEPALIVE int torvis_picture_height() { return S().picture.height; }
EMSCRIPTEN_KEEPALIVE const uint8_t* torvis_picture_rgb() { return S().picture.rgb.data(); }
EMSCRIPTEN_KEEPALIVE void torvis_release_picture() { S().picture = machine::Picture{}; }

}  // extern "C"

int main() { return 0; }
