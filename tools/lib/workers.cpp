#include "lib/workers.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "api/session.h"

namespace tools {

unsigned DefaultWorkerCount() {
  // The cores this process may run on (taskset, containers), not all the host has.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

namespace {

// A worker's stack: a picture's work keeps its data on the heap, and a
// small stack leaves the address space to the pictures where it is limited
// (the host keeps a finished thread's stack for the next).
constexpr size_t kWorkerStack = size_t(2) << 20;

extern "C" void* RunWork(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

bool StartWorker(pthread_t& id, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kWorkerStack);
  const bool started = pthread_create(&id, &attr, RunWork, const_cast<std::function<void()>*>(&work)) == 0;
  pthread_attr_destroy(&attr);
  return started;
}

}  // namespace

// Threads rather than processes: the platform layer's current machine is per
// thread, a machine holds all the state a picture's decoding touches, and the
// results, counts and progress stay in one address space without pipes. Each
// task gets a machine of its own, so nothing one picture leaves behind (heap,
// open files, EMS pages) reaches the next.
void RunWorkers(unsigned threads, size_t count, const MachineMaker& maker, const std::function<void(size_t)>& task,
                std::atomic<size_t>& done, const std::atomic<bool>& stop, const std::function<void()>& onTick,
                const std::function<void(size_t, const char*)>& onNoMachine,
                const std::function<void(unsigned, unsigned)>& onFewerThreads) {
  // 0: on the calling thread alone (whose memory arena the host has already given).
  const bool here = threads == 0;
  if (threads > count) threads = unsigned(count ? count : 1);
  if (here) threads = 1;
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  unsigned running = threads;
  const std::function<void()> work = [&] {
    // Whatever the host's memory refuses refuses one picture, never the run.
    try {
      ScratchDir scratch;
      for (;;) {
        if (stop.load()) break;
        const size_t i = next.fetch_add(1);
        if (i >= count) break;
        try {
          auto machine = maker.Build(scratch.path());
          {
            api::MachineScope current(*machine);
            task(i);
          }
        } catch (const std::exception& e) {
          onNoMachine(i, e.what());
        }
        done.fetch_add(1);
      }
    } catch (const std::exception&) {
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (--running == 0) finished.notify_all();
  };
  // As many workers as the host gives threads for (a memory or process
  // limit), down to none, when this thread does the work itself.
  std::vector<pthread_t> pool;
  for (unsigned t = 0; t < threads && !here; ++t) {
    pthread_t id;
    if (!StartWorker(id, work)) break;
    pool.push_back(id);
  }
  if (pool.size() < threads) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      running -= threads - unsigned(pool.size());
    }
    if (onFewerThreads && !here) onFewerThreads(unsigned(pool.size()), threads);
    if (pool.empty()) {
      running = 1;
      work();
    }
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (running > 0) {
      finished.wait_for(lock, std::chrono::milliseconds(200));
      if (running > 0 && onTick) {
        lock.unlock();
        onTick();
        lock.lock();
      }
    }
  }
  for (pthread_t t : pool) pthread_join(t, nullptr);
}

}  // namespace tools
