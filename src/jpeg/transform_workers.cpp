#include "jpeg/transform_workers.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace jpeg {
namespace {

std::atomic<int> decodeThreads{1};

// Rows come every 100 to 200 us while a picture decodes; a helper that has
// waited this long sleeps until the next one.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(300);

}  // namespace

void SetDecodeThreads(int threads) {
  decodeThreads.store(std::clamp(threads, 1, kMostDecodeThreads), std::memory_order_relaxed);
}

int DecodeThreads() { return decodeThreads.load(std::memory_order_relaxed); }

int DefaultDecodeThreads() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return int(std::clamp(hardware, 1u, 4u));
}

WorkerCrew::WorkerCrew(int helpers) {
  threads_.reserve(size_t(std::max(helpers, 0)));
  for (int i = 0; i < helpers; ++i) threads_.emplace_back([this] { Loop(); });
}

WorkerCrew::~WorkerCrew() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerCrew::Start(Job run, void* context) {
  run_ = run;
  context_ = context;
  finished_.store(0, std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_release);
  std::lock_guard<std::mutex> lock(mutex_);
  if (sleepers_) wake_.notify_all();
}

void WorkerCrew::Finish() {
  const int helpers = int(threads_.size());
  for (uint32_t spins = 0; finished_.load(std::memory_order_acquire) != helpers; ++spins) {
    if (spins < 4096) SpinPause();
    else std::this_thread::yield();
  }
}

void WorkerCrew::Loop() {
  uint64_t seen = 0;
  for (;;) {
    auto started = std::chrono::steady_clock::now();
    for (uint32_t spins = 0;; ++spins) {
      if (generation_.load(std::memory_order_acquire) != seen || stop_.load(std::memory_order_acquire)) break;
      SpinPause();
      if ((spins & 255) == 255 && std::chrono::steady_clock::now() - started > kSpinBeforeSleep) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++sleepers_;
        wake_.wait(lock, [&] {
          return generation_.load(std::memory_order_acquire) != seen || stop_.load(std::memory_order_acquire);
        });
        --sleepers_;
        break;
      }
    }
    if (stop_.load(std::memory_order_acquire)) return;
    seen = generation_.load(std::memory_order_acquire);
    run_(context_);
    finished_.fetch_add(1, std::memory_order_acq_rel);
  }
}

WorkerCrew& WorkerCrew::OfThisThread(int helpers) {
  thread_local std::unique_ptr<WorkerCrew> crew;
  if (!crew || crew->helpers() != helpers) {
    crew.reset();
    crew = std::make_unique<WorkerCrew>(helpers);
  }
  return *crew;
}

}  // namespace jpeg
