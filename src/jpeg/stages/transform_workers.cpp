#include "jpeg/stages/transform_workers.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace jpeg {
namespace {

std::atomic<int> decodeThreads{1};

// Rows come every 100 to 200 us while a picture decodes; a helper that has
// waited this long (the decoding thread is delivering a band) sleeps until
// the next one rather than burn a core.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(150);

}  // namespace

void SetDecodeThreads(int threads) {
  decodeThreads.store(std::clamp(threads, 1, kMostDecodeThreads), std::memory_order_relaxed);
}

int DecodeThreads() { return decodeThreads.load(std::memory_order_relaxed); }

// One: with the coded data decoded on one thread, helpers for the transforms
// gained nothing on a quiet host (0.9 to 1.1 times one thread's time) and
// cost up to twice the time on a busy one.
int DefaultDecodeThreads() { return 1; }

WorkerCrew::WorkerCrew(int helpers) {
  try {
    threads_.reserve(size_t(std::max(helpers, 0)));
    for (int i = 0; i < helpers; ++i) threads_.emplace_back([this] { Loop(); });
  } catch (...) {
    Stop();  // the host would give no more threads: none is left running
    throw;
  }
}

WorkerCrew::~WorkerCrew() { Stop(); }

void WorkerCrew::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void WorkerCrew::Start(Job run, void* context) {
  run_ = run;
  context_ = context;
  const uint64_t job = (state_.load(std::memory_order_relaxed) >> 32) + 1;
  state_.store(job << 32 | kOpen, std::memory_order_release);
  std::lock_guard<std::mutex> lock(mutex_);
  if (sleepers_) wake_.notify_all();
}

void WorkerCrew::Finish() {
  state_.fetch_and(~kOpen, std::memory_order_acq_rel);
  for (uint32_t spins = 0; state_.load(std::memory_order_acquire) & kInside; ++spins) {
    if (spins < 4096) SpinPause();
    else std::this_thread::yield();
  }
}

void WorkerCrew::Loop() {
  uint64_t done = 0;  // the last job this helper joined or saw closed
  auto offered = [&](uint64_t s) { return (s >> 32) != done && (s & kOpen); };
  for (;;) {
    auto started = std::chrono::steady_clock::now();
    uint64_t s = state_.load(std::memory_order_acquire);
    for (uint32_t spins = 0; !offered(s) && !stop_.load(std::memory_order_acquire); ++spins) {
      SpinPause();
      if ((spins & 255) == 255 && std::chrono::steady_clock::now() - started > kSpinBeforeSleep) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++sleepers_;
        wake_.wait(lock, [&] {
          return offered(state_.load(std::memory_order_acquire)) || stop_.load(std::memory_order_acquire);
        });
        --sleepers_;
        started = std::chrono::steady_clock::now();
      }
      s = state_.load(std::memory_order_acquire);
    }
    if (stop_.load(std::memory_order_acquire)) return;
    // Join unless the job closed or changed meanwhile.
    bool joined = false;
    while (offered(s) && !joined)
      joined = state_.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel, std::memory_order_acquire);
    done = s >> 32;
    if (!joined) continue;
    run_(context_);
    state_.fetch_sub(1, std::memory_order_release);
  }
}

WorkerCrew* WorkerCrew::OfThisThread(int helpers) {
  thread_local std::unique_ptr<WorkerCrew> crew;
  if (!crew || crew->helpers() != helpers) {
    crew.reset();
    try {
      crew = std::make_unique<WorkerCrew>(helpers);
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  return crew.get();
}

}  // namespace jpeg
