#include "lib/workers.h"

#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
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

// Threads rather than processes: the platform layer's current machine is per
// thread, a machine holds all the state a picture's decoding touches, and the
// results, counts and progress stay in one address space without pipes. Each
// task gets a machine of its own, so nothing one picture leaves behind (heap,
// open files, EMS pages) reaches the next.
void RunWorkers(unsigned threads, size_t count, const MachineMaker& maker, const std::function<void(size_t)>& task,
                std::atomic<size_t>& done, const std::atomic<bool>& stop, const std::function<void()>& onTick) {
  if (threads == 0) threads = 1;
  if (threads > count) threads = unsigned(count ? count : 1);
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  unsigned running = threads;
  auto work = [&] {
    ScratchDir scratch;
    for (;;) {
      if (stop.load()) break;
      const size_t i = next.fetch_add(1);
      if (i >= count) break;
      auto machine = maker.Build(scratch.path());
      {
        api::MachineScope current(*machine);
        task(i);
      }
      machine.reset();
      done.fetch_add(1);
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (--running == 0) finished.notify_all();
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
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
  for (auto& t : pool) t.join();
}

}  // namespace tools
