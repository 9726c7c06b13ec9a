#pragma once
#include <chrono>
#include <cstdint>

namespace machine {

// Milliseconds since the machine started. A virtual clock stands still until it
// is read and then moves on by `step` milliseconds, so tests can run long waits
// in no real time.
class Clock {
 public:
  Clock() : start_(std::chrono::steady_clock::now()) {}
  void SetVirtual(uint32_t stepMs) {
    virtual_ = true;
    step_ = stepMs;
  }
  bool IsVirtual() const { return virtual_; }
  uint32_t NowMs() {
    if (virtual_) {
      uint32_t t = now_;
      now_ += step_;
      return t;
    }
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
                        .count());
  }
  void Advance(uint32_t ms) { now_ += ms; }
  // The time without moving a virtual clock on: for devices that run by it.
  uint32_t PeekMs() const {
    if (virtual_) return now_;
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
                        .count());
  }

 private:
  std::chrono::steady_clock::time_point start_;
  bool virtual_ = false;
  uint32_t now_ = 0;
  uint32_t step_ = 1;
};

}  // namespace machine
