#include "lib/progress.h"

#include <unistd.h>

#include <string>

namespace tools {

ProgressBar::ProgressBar(std::FILE* stream, size_t total)
    : stream_(stream), total_(total), active_(isatty(fileno(stream)) != 0), start_(std::chrono::steady_clock::now()) {}

void ProgressBar::Draw(size_t done) {
  if (!active_ || total_ == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_ < std::chrono::milliseconds(50)) return;
  last_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? double(done) / seconds : 0;
  constexpr int kWidth = 24;
  const int filled = int(double(done) / double(total_) * kWidth);
  std::string bar(size_t(filled), '#');
  bar.append(size_t(kWidth - filled), '.');
  char left[32] = "--:--";
  if (rate > 0) {
    const long s = long(double(total_ - done) / rate + 0.5);
    std::snprintf(left, sizeof left, "%ld:%02ld", s / 60, s % 60);
  }
  std::fprintf(stream_, "\r[%s] %zu/%zu files  %.1f pictures/s  %s left\x1b[K", bar.c_str(), done, total_, rate, left);
  std::fflush(stream_);
  drawn_ = true;
}

void ProgressBar::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!drawn_) return;
  std::fprintf(stream_, "\r\x1b[K");
  std::fflush(stream_);
  drawn_ = false;
}

}  // namespace tools
