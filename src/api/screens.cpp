#include "api/screens.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>

#include "machine/machine.h"
#include "machine/targa/targa_board.h"
#include "machine/vga/vga_card.h"
#include "platform/current.h"
#include "viewer/program.h"

namespace api {

std::string CardTitle(const std::string& card) {
  static const struct {
    const char* key;
    const char* title;
  } kNames[] = {{"paradise", "Paradise"}, {"video7", "Video7"},    {"trident", "Trident"}, {"ahead-a", "Ahead A"},
                {"ahead-b", "Ahead B"},   {"ct", "Chips & Tech"}, {"compaq", "Compaq"},   {"everex", "Everex"},
                {"genoa", "Genoa"},       {"oak", "Oak"}};
  for (const auto& n : kNames)
    if (card == n.key) return n.title;
  std::string upper = card;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::string TitleFor(const std::string& name, int width, int height, int bpp, const std::string& card) {
  std::string mode;
  char buf[64];
  if (bpp == 0) {
    mode = "80 x 25 text";
  } else {
    const char* colours = bpp <= 4 ? "16" : bpp == 8 ? "256" : bpp == 15 ? "32768" : bpp == 16 ? "65536" : "16.7 million";
    std::snprintf(buf, sizeof buf, "%d x %d, %s colours", width, height, colours);
    mode = buf;
  }
  return (name.empty() ? std::string("TORVIS") : name) + " - " + mode + " - " + card;
}

namespace {

namespace fs = std::filesystem;

// A private, empty directory the run's drives map onto: the program finds
// only the files handed to it, and its swap files land here.
class Scratch {
 public:
  Scratch() {
    std::error_code ec;
    std::string base;
    if (const char* tmp = std::getenv("TMP"); tmp && *tmp && fs::is_directory(tmp, ec)) base = tmp;
    else base = fs::temp_directory_path(ec).string();
    if (base.empty()) base = "/tmp";
    std::string pattern = base + "/torvis-run-XXXXXX";
    if (char* made = mkdtemp(pattern.data())) path_ = made;
  }
  ~Scratch() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A name DOS can serve as one file of the current directory: no directory,
// drive or control characters, and none twice (DOS matches names without
// regard to case, so "a.gif" and "A.GIF" are one name there).
std::vector<std::string> ServedNames(const std::vector<RunFile>& files) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const RunFile& f : files) {
    std::string n = f.name;
    if (size_t cut = n.find_last_of("/\\"); cut != std::string::npos) n = n.substr(cut + 1);
    for (char& c : n)
      if (c == ':' || static_cast<unsigned char>(c) < 0x20) c = '_';
    if (n.empty() || n == "." || n == "..") n = "FILE";
    std::string candidate = n;
    for (int k = 2; taken.count(Upper(candidate)); ++k) {
      size_t dot = n.find_last_of('.');
      candidate = dot == std::string::npos || dot == 0 ? n + "~" + std::to_string(k)
                                                       : n.substr(0, dot) + "~" + std::to_string(k) + n.substr(dot);
    }
    taken.insert(Upper(candidate));
    names.push_back(candidate);
  }
  return names;
}

// Watches a run as the monitor would: the screen at each wait as the PNG
// capture saves it, and the text screen with the messages wherever it gives
// way to a picture or stays up after a refused file.
class Recorder {
 public:
  Recorder(machine::Machine& m, RunResult& out, std::function<void(const Screen&)> onScreen)
      : m_(m), out_(out), onScreen_(std::move(onScreen)) {
    card_ = m_.FindDevice<machine::VgaCard>();
    board_ = m_.FindDevice<machine::TargaBoard>();
    m_.consoleSink = [this](std::string_view s) {
      out_.console.append(s);
      // Text a graphics mode shows is gone with its mode; it is in the wait's screen.
      if (video() && video()->InTextMode()) textWritten_ = true;
    };
    m_.onViewBegins = [this](uint16_t number, const std::string& name) {
      EndWait();
      EmitText();
      Report();
      fileNumber_ = number;
      messagesFrom_ = out_.console.size();
      file_ = name;
    };
    m_.onWaitBegins = [this](uint16_t number, const std::string& name, bool targa) { WaitBegins(number, name, targa); };
    // Long waits pass in a few polls rather than one per millisecond.
    m_.onPoll = [this] {
      if (waiting_) m_.clock().Advance(kWaitStepMs);
    };
    // Chained in front of the video BIOS, as a resident program would be, to
    // see the text screen before a mode set clears it.
    biosOff_ = m_.memory().Read16(0x10 * 4);
    biosSeg_ = m_.memory().Read16(0x10 * 4 + 2);
    m_.HookInterrupt(0x10, [this, seg = biosSeg_, off = biosOff_](machine::CpuRegs& r) {
      const bool teletype = r.ah() == 0x0E;
      if (!teletype) {
        EndWait();
        SnapText();
      }
      const bool wasText = video() && video()->InTextMode();
      m_.FarCall(seg, off, r);
      if (wasText && video() && !video()->InTextMode()) {
        EmitText();
        Report();
      }
    });
  }

  ~Recorder() {
    m_.consoleSink = nullptr;
    m_.onViewBegins = nullptr;
    m_.onWaitBegins = nullptr;
    m_.onPoll = nullptr;
    m_.memory().Write16(0x10 * 4, biosOff_);
    m_.memory().Write16(0x10 * 4 + 2, biosSeg_);
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void Finish() {
    EndWait();
    EmitText();
    Report();
  }

 private:
  static constexpr uint32_t kWaitStepMs = 250;

  machine::DisplayDevice* video() const { return m_.video; }

  int ModeBits() const {
    if (!card_ || card_->InTextMode()) return 0;
    return card_->mode().bpp;
  }

  std::string CaptureName(uint16_t number, const std::string& name) const {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%03u-", unsigned(number));
    return prefix + name;
  }

  void SnapText() {
    if (!textWritten_ || !video() || !video()->InTextMode()) return;
    text_ = video()->ScanOut();
    haveText_ = true;
    textWritten_ = false;
  }

  void EmitText() {
    SnapText();
    if (!haveText_) return;
    haveText_ = false;
    Screen s;
    s.kind = ScreenKind::kText;
    s.fileNumber = fileNumber_;
    s.file = file_;
    s.name = CaptureName(fileNumber_, file_) + "-text";
    s.title = TitleFor(file_, text_.width, text_.height, 0, CardTitle(m_.config().card));
    s.picture = std::move(text_);
    s.messages = out_.console.substr(messagesFrom_);
    out_.screens.push_back(std::move(s));
  }

  void WaitBegins(uint16_t number, const std::string& name, bool targa) {
    EndWait();
    Screen s;
    s.fileNumber = number;
    s.file = name;
    s.name = CaptureName(number, name);
    if (targa) {
      if (!m_.targa) return;
      // The PC's screen keeps the messages while the board shows the picture;
      // both wait together.
      waitFirst_ = out_.screens.size();
      EmitText();
      s.kind = ScreenKind::kBoard;
      s.name += "-targa";
      s.picture = m_.targa->ScanOut();
      s.bitsPerPixel = board_ ? board_->depth() : 0;
      s.title = name + " - " + std::to_string(s.picture.width) + " x " + std::to_string(s.picture.height) +
                " - TARGA " + std::to_string(s.bitsPerPixel);
    } else {
      if (!video()) return;
      if (video()->InTextMode()) {
        // An error's wait: this screen holds every message so far.
        haveText_ = false;
        textWritten_ = false;
      } else {
        EmitText();
      }
      waitFirst_ = out_.screens.size();
      s.kind = ScreenKind::kShown;
      s.picture = video()->ScanOut();
      s.bitsPerPixel = ModeBits();
      s.title = TitleFor(name, s.picture.width, s.picture.height, s.bitsPerPixel, CardTitle(m_.config().card));
    }
    s.messages = out_.console.substr(messagesFrom_);
    out_.screens.push_back(std::move(s));
    waiting_ = true;
    waitFrom_ = m_.clock().PeekMs();
    Report();
  }

  // A wait ends at the program's next call on the video BIOS (the restore
  // of the text mode) or the next file.
  void EndWait() {
    if (!waiting_) return;
    waiting_ = false;
    const int seconds = int((m_.clock().PeekMs() - waitFrom_) / 1000);
    for (size_t i = waitFirst_; i < out_.screens.size(); ++i) out_.screens[i].waitSeconds = seconds;
    Report();
  }

  // Hands on every screen that is final: all but those of a wait still running.
  void Report() {
    const size_t final = waiting_ ? waitFirst_ : out_.screens.size();
    if (!onScreen_) return;
    for (; reported_ < final; ++reported_) {
      onScreen_(out_.screens[reported_]);
      out_.screens[reported_].picture = machine::Picture{};  // a long run keeps no pixels it has handed on
    }
  }

  machine::Machine& m_;
  RunResult& out_;
  uint16_t biosSeg_ = 0, biosOff_ = 0;
  machine::VgaCard* card_ = nullptr;
  machine::TargaBoard* board_ = nullptr;
  uint16_t fileNumber_ = 0;
  std::string file_;
  size_t messagesFrom_ = 0;
  bool textWritten_ = false, haveText_ = false;
  machine::Picture text_;
  bool waiting_ = false;
  uint32_t waitFrom_ = 0;
  size_t waitFirst_ = 0;
  size_t reported_ = 0;
  std::function<void(const Screen&)> onScreen_;
};

// Makes a machine current for one run and gives the thread's previous one back.
class CurrentFor {
 public:
  explicit CurrentFor(machine::Machine* m) : previous_(platform::CurrentMachine()) { platform::SetCurrentMachine(m); }
  ~CurrentFor() { platform::SetCurrentMachine(previous_); }
  CurrentFor(const CurrentFor&) = delete;
  CurrentFor& operator=(const CurrentFor&) = delete;

 private:
  machine::Machine* previous_;
};

}  // namespace

RunResult RenderScreens(const std::string& machineSettings, const std::vector<RunFile>& files,
                        const std::vector<std::string>& options,
                        const std::map<std::string, std::string>& environment,
                        const std::function<void(const Screen&)>& onScreen) {
  RunResult out;
  machine::MachineConfig config;
  if (!machine::ParseMachineConfig(machineSettings, config, out.error)) return out;
  if (files.empty()) {
    out.error = "no file to view";
    return out;
  }
  Scratch scratch;
  if (scratch.path().empty()) {
    out.error = "no private directory for the run's swap files can be made";
    return out;
  }
  std::unique_ptr<machine::Machine> m;
  try {
    m = machine::BuildMachine(config);
  } catch (const std::runtime_error& e) {  // a part of the machine is missing on the host (its font)
    out.error = e.what();
    return out;
  }
  m->clock().SetVirtual(1);
  for (const auto& [name, value] : environment) m->environment[Upper(name)] = value;
  m->dos().MapDrive(0, scratch.path());
  out.names = ServedNames(files);
  // The files stay the caller's: the run reads them where they are.
  for (size_t i = 0; i < files.size(); ++i)
    m->dos().LendMemoryFile(out.names[i], files[i].bytes.data(), files[i].bytes.size());
  // As a shell hands over several files: one pattern, searched in their order.
  const std::string pattern = files.size() == 1 ? out.names[0] : "*.*";
  m->dos().SetExpandedPattern(pattern, out.names);

  std::vector<std::string> args{"TORVIS", pattern};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  out.started = true;
  CurrentFor current(m.get());
  {
    Recorder recorder(*m, out, onScreen);
    auto program = std::make_unique<Program>();
    out.status = ViewerMain(*program, int(args.size()), argv.data());
    recorder.Finish();
  }
  // A swap file still there belongs to a view that was cut short.
  m->dos().RemoveTempFiles();
  return out;
}

}  // namespace api
