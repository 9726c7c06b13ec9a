#include "frontend/screens.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "api/png_file.h"
#include "frontend/window.h"
#include "machine/machine.h"

namespace frontend {

bool ParseScreenSettings(const char* text, bool displayReachable, ScreenSettings& out, std::string& error) {
  out = ScreenSettings{};
  if (!text || !*text) {
    if (displayReachable) out.window = true;
    else out.pngDir = "screens";
    return true;
  }
  std::string s = text;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t comma = s.find(',', pos);
    if (comma == std::string::npos) comma = s.size();
    std::string item = s.substr(pos, comma - pos);
    pos = comma + 1;
    if (item == "window") out.window = true;
    else if (item == "square") out.square = true;
    else if (item == "none") {
    } else if (item.rfind("png:", 0) == 0 && item.size() > 4) out.pngDir = item.substr(4);
    else {
      error = "TORVIS_SCREEN: unknown screen '" + item + "'";
      return false;
    }
  }
  return true;
}

bool PrepareCaptureDirectory(const std::string& dir, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir, ec)) {
    error = "TORVIS_SCREEN: cannot save screens in " + dir + ": " +
            (std::filesystem::exists(dir, ec) ? std::string("not a directory") : "it cannot be made");
    return false;
  }
  // Only a file actually made there shows the directory takes files (as
  // root, permissions alone say yes even where the file system says no).
  std::string probe = (std::filesystem::path(dir) / (".torvis-probe-" + std::to_string(getpid()))).string();
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = "TORVIS_SCREEN: cannot save screens in " + dir + ": no file can be made there (" + std::strerror(errno) + ")";
    return false;
  }
  close(fd);
  unlink(probe.c_str());
  return true;
}

bool WritePng(const std::string& path, const machine::Picture& picture) {
  if (picture.width <= 0 || picture.height <= 0 || picture.rgb.size() < size_t(picture.width) * picture.height * 3)
    return false;
  return api::WriteRgbPng(path, uint32_t(picture.width), uint32_t(picture.height), picture.rgb.data());
}

namespace {

class PngCapture : public ScreenOutput {
 public:
  PngCapture(machine::Machine& m, std::string dir) : m_(m), dir_(std::move(dir)) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    m_.onWaitBegins = [this](uint16_t number, const std::string& name, bool targa) {
      char prefix[16];
      std::snprintf(prefix, sizeof prefix, "%03u-", unsigned(number));
      std::string base = (std::filesystem::path(dir_) / (prefix + name)).string();
      if (targa && m_.targa) WritePng(base + "-targa.png", m_.targa->ScanOut());
      else if (!targa && m_.video) WritePng(base + ".png", m_.video->ScanOut());
    };
  }
  ~PngCapture() override { m_.onWaitBegins = nullptr; }

 private:
  machine::Machine& m_;
  std::string dir_;
};

}  // namespace

namespace {

// Both outputs; the window chains the capture's hook, so it goes first.
struct ScreenOutputs : ScreenOutput {
  std::unique_ptr<ScreenOutput> png, window;
  ~ScreenOutputs() override { window.reset(); }
  bool showsWindow() const override { return window != nullptr; }
};

}  // namespace

std::unique_ptr<ScreenOutput> AttachScreens(machine::Machine& m, const ScreenSettings& settings) {
  auto out = std::make_unique<ScreenOutputs>();
  if (!settings.pngDir.empty()) out->png = std::make_unique<PngCapture>(m, settings.pngDir);
  if (settings.window) {
    std::string error;
    out->window = ScreenWindow::Open(m, settings.square, error);
    if (!out->window) std::fprintf(stderr, "%s\n", error.c_str());
  }
  return out;
}

}  // namespace frontend
