// The C face of the library: every call runs on an emulated machine of its
// own, built for the call and made current on the calling thread only, so
// calls on many threads never share a machine and no call's result depends on
// what ran before it.
#include "torvis/torvis.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "api/picture.h"
#include "api/screens.h"
#include "api/session.h"
#include "jpeg/stages/transform_workers.h"
#include "machine/machine.h"
#include "platform/status.h"
#include "platform/status_names.h"

namespace {

thread_local std::string lastReason;

// The name the emulated DOS serves a caller's bytes under; a memory file is
// found ahead of any host file, so no file of this name is ever read.
const char kMemoryName[] = "MEMORY.IMG";

// Pixels handed out, each kept in the vector it was decoded into (so nothing
// is copied) until torvis_picture_free.
std::mutex heldMutex;
std::unordered_map<const uint8_t*, std::vector<uint8_t>>& Held() {
  static auto* held = new std::unordered_map<const uint8_t*, std::vector<uint8_t>>;
  return *held;
}

// The default thread count is set once, before the first decode, unless the
// caller chose one.
std::once_flag threadsOnce;
std::atomic<bool> threadsChosen{false};
void SettleDecodeThreads() {
  std::call_once(threadsOnce, [] {
    if (!threadsChosen.load()) api::SetDecodeThreads(api::DefaultDecodeThreads());
  });
}

// A private directory for one call's swap files (a very large picture's
// rows), removed with what is in it, so calls never share names.
class SwapDir {
 public:
  SwapDir() {
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec || base.empty()) base = "/tmp";
    std::string pattern = base + "/torvis-XXXXXX";
    if (char* made = ::mkdtemp(pattern.data())) path_ = made;
  }
  ~SwapDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The default machine without its EMS and XMS drivers (a picture too large
// for conventional memory waits in the swap file rather than in a second copy
// in host memory beside the RGB handed out) and without the TARGA board,
// which nothing here shows on and whose memory was most of a call's cost.
// The pixels are the same.
machine::MachineConfig CallConfig() {
  machine::MachineConfig config;
  config.emsKb = 0;
  config.xmsKb = 0;
  config.targa = 0;
  return config;
}

// A fresh machine, current on this thread for one call, its console going
// nowhere.
class CallMachine {
 public:
  CallMachine() : machine_(api::BuildMachine(CallConfig())), scope_(*machine_) {
    machine_->consoleSink = [](std::string_view) {};
    if (!swap_.path().empty()) machine_->environment["TMP"] = swap_.path();
  }
  machine::Machine& get() { return *machine_; }

 private:
  SwapDir swap_;  // outlives the machine, whose files close first
  std::unique_ptr<machine::Machine> machine_;
  api::MachineScope scope_;
};

int Fail(int code, std::string reason) {
  lastReason = std::move(reason);
  return code;
}

// A code of the engine as the library reports it: its failures keep their
// negative values; the one failure without a code counts as unusable data.
int Reported(int code) { return code == STATUS_OK ? TORVIS_OK : code < 0 ? code : STATUS_BAD_FORMAT; }

// Host files the readers would block on or misread are refused first, as the
// tools refuse them.
int CheckPath(const char* path) {
  if (!path || !*path) return Fail(STATUS_NO_FILE_NAME, StatusReason(STATUS_NO_FILE_NAME));
  struct stat st;
  if (::stat(path, &st) != 0) return Fail(STATUS_CANNOT_OPEN, "no such file");
  if (S_ISREG(st.st_mode)) return TORVIS_OK;
  if (S_ISDIR(st.st_mode)) return Fail(STATUS_CANNOT_OPEN, "not a regular file: a directory");
  if (S_ISFIFO(st.st_mode)) return Fail(STATUS_CANNOT_OPEN, "not a regular file: a FIFO");
  if (S_ISSOCK(st.st_mode)) return Fail(STATUS_CANNOT_OPEN, "not a regular file: a socket");
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return Fail(STATUS_CANNOT_OPEN, "not a regular file: a device");
  return Fail(STATUS_CANNOT_OPEN, "not a regular file");
  return TORVIS_OK;
}

// The name the machine's DOS knows the host file `path` by: its absolute
// path, so a name like "a:b.gif" is no drive letter. Where the DOS's rules
// (backslashes as separators, names in any case) would find another file or
// none, the file's bytes are served from memory instead: a host path named
// exactly is that file. Empty when it cannot be read.
std::string DosName(machine::Machine& m, const char* path, std::string& held) {
  std::error_code ec;
  const std::filesystem::path host = std::filesystem::absolute(path, ec);
  if (!ec && std::filesystem::equivalent(m.dos().HostPath(host.string()), host, ec) && !ec) return host.string();
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  held.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  m.dos().LendMemoryFile(kMemoryName, held.data(), held.size());
  return kMemoryName;
}

void ClearInfo(torvis_info* info) {
  info->format = 0;
  info->format_name = "";
  info->width = info->height = 0;
  info->bits_per_pixel = 0;
}

int Identify(const std::string& path, torvis_info* info) {
  FormatReport report{};
  api::PictureSize size;
  const int code = api::IdentifyPicture(path, report, size);
  if (code != STATUS_OK) return Fail(Reported(code), api::RefusalReason(code, 0, path));
  info->format = report.format;
  info->format_name = api::FormatName(report.format);
  info->width = size.width;
  info->height = size.height;
  info->bits_per_pixel = report.bitsPerPixel;
  return TORVIS_OK;
}

// Pixels handed out from a vector of ours.
void HandOut(machine::Picture& decoded, torvis_picture* picture) {
  uint8_t* pixels = decoded.rgb.data();
  {
    std::lock_guard<std::mutex> lock(heldMutex);
    Held().emplace(pixels, std::move(decoded.rgb));
  }
  picture->width = uint32_t(decoded.width);
  picture->height = uint32_t(decoded.height);
  picture->pixels = pixels;
}

bool Compressed(int format) { return format == FORMAT_VORN || format == FORMAT_JFIF || format == FORMAT_JTIF; }

int Decode(const std::string& path, unsigned flags, torvis_picture* picture) {
  machine::Picture decoded;
  api::ReadOutcome read = api::ReadPicture(path, decoded);
  if (read.code != STATUS_OK) return Fail(Reported(read.code), read.reason);
  // A picture whose data ended early is no picture unless the caller takes
  // what arrived; either way the caller learns how far it came.
  if (!read.shortfall.empty()) {
    lastReason = "truncated: " + read.shortfall;
    if (!(flags & TORVIS_ALLOW_PARTIAL))
      return Compressed(read.report.format) ? STATUS_DATA_ENDED : STATUS_SHORT_READ;
  }
  if (decoded.width <= 0 || decoded.height <= 0 || decoded.rgb.empty())
    return Fail(STATUS_BAD_FORMAT, StatusReason(STATUS_BAD_FORMAT));
  HandOut(decoded, picture);
  return TORVIS_OK;
}

// The code the viewer printed for a view it could not finish, or 0.
int ViewError(const std::string& console) {
  const size_t at = console.find("ERROR ");
  int code = 0;
  if (at != std::string::npos && std::sscanf(console.c_str() + at, "ERROR %d VIEWING", &code) == 1 && code < 0)
    return code;
  return 0;
}

int RenderScreen(const void* data, size_t size, const char* machineSettings, const char* options,
                 const char* environment, torvis_picture* screen) {
  std::vector<std::string> words;
  std::istringstream split(options ? options : "");
  for (std::string w; split >> w;) words.push_back(w);
  std::map<std::string, std::string> settings;
  std::istringstream lines(environment ? environment : "");
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (line.empty()) continue;
    if (eq == 0 || eq == std::string::npos) return Fail(STATUS_REJECTED, "not NAME=value: " + line);
    settings[line.substr(0, eq)] = line.substr(eq + 1);
  }
  std::vector<api::RunFile> files{{"PICTURE.IMG", std::string(static_cast<const char*>(data), size)}};
  api::RunResult run = api::RenderScreens(machineSettings ? machineSettings : "", files, words, settings);
  if (!run.started) return Fail(STATUS_REJECTED, run.error);
  if (int code = ViewError(run.console)) return Fail(code, StatusReason(code));
  // The board's frame for a view on the board, else the card's screen.
  api::Screen* shown = nullptr;
  for (api::Screen& s : run.screens)
    if (s.kind == api::ScreenKind::kBoard || (s.kind == api::ScreenKind::kShown && !shown)) shown = &s;
  if (!shown || shown->picture.rgb.empty()) {
    // The viewer said why (an option it rejected, its usage text) and showed nothing.
    const size_t end = run.console.find_last_not_of("\r\n ");
    return Fail(STATUS_REJECTED, end == std::string::npos ? "nothing was shown" : run.console.substr(0, end + 1));
  }
  HandOut(shown->picture, screen);
  return TORVIS_OK;
}

// Runs one call with its failures (host memory running out among them) as
// status codes; nothing escapes into the caller's C code.
template <class Body>
int Guarded(Body body) {
  lastReason.clear();
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Fail(STATUS_NO_MEMORY, "not enough memory on this computer for the picture");
  } catch (const std::exception& e) {
    return Fail(STATUS_NO_MEMORY, e.what());
  } catch (...) {
    return Fail(STATUS_NO_MEMORY, StatusReason(STATUS_NO_MEMORY));
  }
}

int CheckMemory(const void* data, size_t size) {
  if (!data && size) return Fail(STATUS_REJECTED, "no data");
  // The emulated DOS counts file positions in 32 signed bits.
  if (size > 0x7FFFFFFFu) return Fail(STATUS_BAD_FORMAT, "the data is larger than 2 GB");
  // An empty file is refused by identification; its words need the size.
  if (size == 0) return Fail(STATUS_SHORT_READ, "the file is empty");
  return TORVIS_OK;
}

}  // namespace

extern "C" {

int torvis_identify_file(const char* path, torvis_info* info) {
  if (!info) return Fail(STATUS_REJECTED, "no info record");
  ClearInfo(info);
  return Guarded([&] {
    if (int code = CheckPath(path)) return code;
    CallMachine m;
    std::string held, name = DosName(m.get(), path, held);
    if (name.empty()) return Fail(STATUS_CANNOT_OPEN, "the file cannot be opened");
    return Identify(name, info);
  });
}

int torvis_identify_memory(const void* data, size_t size, torvis_info* info) {
  if (!info) return Fail(STATUS_REJECTED, "no info record");
  ClearInfo(info);
  return Guarded([&] {
    if (int code = CheckMemory(data, size)) return code;
    CallMachine m;
    m.get().dos().LendMemoryFile(kMemoryName, data, size);
    return Identify(kMemoryName, info);
  });
}

int torvis_decode_file_flags(const char* path, unsigned flags, torvis_picture* picture) {
  if (!picture) return Fail(STATUS_REJECTED, "no picture record");
  *picture = torvis_picture{};
  return Guarded([&] {
    if (int code = CheckPath(path)) return code;
    SettleDecodeThreads();
    CallMachine m;
    std::string held, name = DosName(m.get(), path, held);
    if (name.empty()) return Fail(STATUS_CANNOT_OPEN, "the file cannot be opened");
    return Decode(name, flags, picture);
  });
}

int torvis_decode_memory_flags(const void* data, size_t size, unsigned flags, torvis_picture* picture) {
  if (!picture) return Fail(STATUS_REJECTED, "no picture record");
  *picture = torvis_picture{};
  return Guarded([&] {
    if (int code = CheckMemory(data, size)) return code;
    SettleDecodeThreads();
    CallMachine m;
    m.get().dos().LendMemoryFile(kMemoryName, data, size);
    return Decode(kMemoryName, flags, picture);
  });
}

int torvis_decode_file(const char* path, torvis_picture* picture) { return torvis_decode_file_flags(path, 0, picture); }

int torvis_decode_memory(const void* data, size_t size, torvis_picture* picture) {
  return torvis_decode_memory_flags(data, size, 0, picture);
}

int torvis_render_screen(const void* data, size_t size, const char* machine, const char* options,
                         const char* environment, torvis_picture* screen) {
  if (!screen) return Fail(STATUS_REJECTED, "no picture record");
  *screen = torvis_picture{};
  return Guarded([&] {
    if (int code = CheckMemory(data, size)) return code;
    SettleDecodeThreads();
    return RenderScreen(data, size, machine, options, environment, screen);
  });
}

void torvis_picture_free(torvis_picture* picture) {
  if (!picture) return;
  if (picture->pixels) {
    std::vector<uint8_t> released;
    {
      std::lock_guard<std::mutex> lock(heldMutex);
      auto it = Held().find(picture->pixels);
      if (it != Held().end()) {
        released = std::move(it->second);
        Held().erase(it);
      }
    }
  }
  *picture = torvis_picture{};
}

const char* torvis_status_text(int status) {
  if (status == TORVIS_OK) return StatusReason(STATUS_OK);
  if (status > 0 || !IsTableStatus(status)) return "unknown status";
  return StatusReason(status);
}

const char* torvis_last_reason(void) { return lastReason.c_str(); }

int torvis_set_decode_threads(int threads) {
  threadsChosen.store(true);
  api::SetDecodeThreads(threads);
  return jpeg::DecodeThreads();
}

const char* torvis_version(void) { return "4.0"; }

}  // extern "C"
