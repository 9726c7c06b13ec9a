#pragma once
#include <atomic>
#include <cstddef>
#include <functional>

#include "lib/machines.h"

namespace tools {

// Runs task(i) for every i below `count` on `threads` threads (0: on the
// calling thread), each task on a
// fresh machine made current for its thread, with swap files in the thread's
// own scratch directory. The tasks must write only their own results, so the
// outcome never depends on the number of threads. `done` counts finished
// tasks; `stop`, once set, lets no further task start. `onTick` is called on
// the calling thread about five times a second while the tasks run.
// `onNoMachine(i, why)` is told of a task whose machine could not be built
// (the host's memory); `onFewerThreads(got, asked)`, on the calling thread,
// that the host gave fewer threads than asked (then `got` run the tasks, or
// the calling thread alone when it is 0).
void RunWorkers(unsigned threads, size_t count, const MachineMaker& maker, const std::function<void(size_t)>& task,
                std::atomic<size_t>& done, const std::atomic<bool>& stop, const std::function<void()>& onTick,
                const std::function<void(size_t, const char*)>& onNoMachine,
                const std::function<void(unsigned, unsigned)>& onFewerThreads);

// One per core this process may use, at least one.
unsigned DefaultWorkerCount();

}  // namespace tools
