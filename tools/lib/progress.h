#pragma once
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <mutex>

namespace tools {

// A one-line progress bar on a terminal: files done of all, pictures per
// second, time left. Draws nothing when the stream is not a terminal. Any
// thread may draw it; after the first time, at most 20 times a second.
class ProgressBar {
 public:
  ProgressBar(std::FILE* stream, size_t total);
  void Draw(size_t done);
  // Removes the bar, leaving the line empty for what follows.
  void Clear();
  bool active() const { return active_; }

 private:
  std::FILE* stream_;
  size_t total_;
  bool active_;
  bool drawn_ = false;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace tools
