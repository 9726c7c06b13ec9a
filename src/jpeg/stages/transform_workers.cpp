#include "jpeg/stages/transform_workers.h"

#include <string>

#include "platform/system.h"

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

int DefaultDecodeThreads() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return int(std::clamp(hardware, 1u, 4u));
}

WorkerCrew::WorkerCrew(int helpers) : asked_(helpers) {
  // The host may give fewer threads than asked (a memory or process limit):
  // the decode goes on with those it gave.
  try {
    threads_.reserve(size_t(std::max(helpers, 0)));
    // The pure stages need little stack; a small one leaves the address
    // space to the pictures where it is limited.
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    pthread_attr_setstacksize(&attr, size_t(1) << 20);
    for (int i = 0; i < helpers; ++i) {
      pthread_t id;
      if (pthread_create(&id, &attr, &WorkerCrew::Run, this) != 0) break;
      threads_.push_back(id);
    }
    pthread_attr_destroy(&attr);
  } catch (const std::exception&) {
  }
}

WorkerCrew::~WorkerCrew() { Stop(); }

void* WorkerCrew::Run(void* crew) {
  static_cast<WorkerCrew*>(crew)->Loop();
  return nullptr;
}

void WorkerCrew::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  for (pthread_t t : threads_) pthread_join(t, nullptr);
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
  if (!crew || crew->asked() != helpers) {
    crew.reset();
    try {
      crew = std::make_unique<WorkerCrew>(helpers);
    } catch (const std::exception&) {
      return nullptr;
    }
    if (crew->helpers() < helpers) {
      // Said once a process: the pictures come out the same, only slower.
      static std::atomic<bool> said{false};
      if (!said.exchange(true))
        platform::NoticeToHost("the host gives " + std::to_string(crew->helpers() + 1) + " of " +
                               std::to_string(helpers + 1) + " decoding threads (TORVIS_THREADS); decoding on those");
    }
    if (crew->helpers() == 0) return nullptr;
  }
  return crew.get();
}

}  // namespace jpeg
