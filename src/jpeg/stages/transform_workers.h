#pragma once
#include <pthread.h>
// Host threads for the pure stages of a decode (inverse DCT, conversion,
// placing into band rows). They run host code only: every call into the
// machine stays on the decoding thread, in its order.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace jpeg {

constexpr int kMostDecodeThreads = 64;

// Threads one decode uses, the decoding thread included; 1 decodes on the
// calling thread alone. Clamped to 1..kMostDecodeThreads. A decode reads it
// when a scan starts.
void SetDecodeThreads(int threads);
int DecodeThreads();
// What a front end picks when the user says nothing: four, or fewer on a
// host with fewer hardware threads.
int DefaultDecodeThreads();

// The helper threads of one decoding thread, made on first use and joined
// when that thread ends. Start offers `run(context)` to the helpers and
// returns at once; each helper that is free before Finish joins in. Finish
// lets no further helper join and waits for those that did, so a helper the
// host has not scheduled never holds the decoding thread up. Between rows
// the helpers spin briefly, then sleep.
class WorkerCrew {
 public:
  using Job = void (*)(void* context);
  explicit WorkerCrew(int helpers);
  ~WorkerCrew();
  WorkerCrew(const WorkerCrew&) = delete;
  WorkerCrew& operator=(const WorkerCrew&) = delete;

  int helpers() const { return int(threads_.size()); }  // those the host gave
  int asked() const { return asked_; }
  void Start(Job run, void* context);
  void Finish();

  // The calling thread's crew of `helpers` helpers (rebuilt when the count
  // changes between decodes), or nullptr when the host gives no threads.
  static WorkerCrew* OfThisThread(int helpers);

 private:
  void Loop();
  void Stop();

  // The job's number (high half), whether it may still be joined, and how
  // many helpers are in it.
  static constexpr uint64_t kOpen = uint64_t(1) << 31;
  static constexpr uint64_t kInside = kOpen - 1;

  static void* Run(void* crew);
  std::vector<pthread_t> threads_;
  Job run_ = nullptr;
  void* context_ = nullptr;
  std::atomic<uint64_t> state_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  int sleepers_ = 0;  // guarded by mutex_
  int asked_ = 0;
};

// A spin-wait step: tells the core the thread is waiting.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace jpeg
