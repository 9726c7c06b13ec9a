#include "frontend/screens.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "api/png_file.h"
#include "api/whole_file.h"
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
    if (item == "window") {
      // Refused here rather than run headless and save nothing.
      if (!displayReachable) {
        error = "TORVIS_SCREEN: window needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set "
                "(png:DIR saves the screens instead)";
        return false;
      }
      out.window = true;
    }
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
  api::RemoveAbandonedTemporaries(dir);  // captures a killed run was writing
  return true;
}

bool WritePng(const std::string& path, const machine::Picture& picture, std::string& error) {
  if (picture.width <= 0 || picture.height <= 0 || picture.rgb.size() < size_t(picture.width) * picture.height * 3) {
    error = "the screen is empty";
    return false;
  }
  const std::string png = api::EncodeRgbPng(uint32_t(picture.width), uint32_t(picture.height), picture.rgb.data());
  if (png.empty()) {
    error = "not enough memory to encode the PNG";
    return false;
  }
  return api::WriteFileWhole(path, png, true, error) == api::WholeWrite::Written;
}

std::string CaptureFileName(uint16_t fileNumber, const std::string& name, bool targa) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%03u-", unsigned(fileNumber));
  const size_t cut = name.find_last_of("/\\:");
  const std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  return prefix + base + (targa ? "-targa.png" : ".png");
}

namespace {

class PngCapture : public ScreenOutput {
 public:
  PngCapture(machine::Machine& m, std::string dir) : m_(m), dir_(std::move(dir)) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    m_.onWaitBegins = [this](uint16_t number, const std::string& name, bool targa) {
      const std::string path = (std::filesystem::path(dir_) / CaptureFileName(number, name, targa)).string();
      machine::DisplayDevice* device = targa ? m_.targa : m_.video;
      if (!device) return;
      std::string error;
      if (!WritePng(path, device->ScanOut(), error)) {
        ++lost_;
        std::fprintf(stderr, "torvis: screen not saved: %s\n", error.c_str());
      }
    };
  }
  ~PngCapture() override { m_.onWaitBegins = nullptr; }
  size_t lostCaptures() const override { return lost_; }

 private:
  machine::Machine& m_;
  std::string dir_;
  size_t lost_ = 0;
};

}  // namespace

namespace {

// Both outputs; the window chains the capture's hook, so it goes first.
struct ScreenOutputs : ScreenOutput {
  std::unique_ptr<ScreenOutput> png, window;
  ~ScreenOutputs() override { window.reset(); }
  bool showsWindow() const override { return window != nullptr; }
  size_t lostCaptures() const override { return png ? png->lostCaptures() : 0; }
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
