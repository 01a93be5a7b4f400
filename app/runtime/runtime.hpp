#pragma once
// The asynchronous runtime: worker threads for tasks (coroutines, timers, networking), and a
// separate pool for blocking work (file hashing, dialogs, long file-system steps, HTTP calls,
// task commands) so that blocking never holds a task worker. Coroutines reach the blocking pool
// through `spawn_blocking` in runtime_asio.hpp.

#include <functional>
#include <memory>

namespace montaro::runtime {

class Runtime {
 public:
  // Zero workers means one per core (at least two). The blocking pool is sized for slow service
  // requests waiting side by side.
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 16);
  ~Runtime();  // stops both pools and joins their threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Work that never blocks.
  void spawn(std::function<void()> task);
  // Work that may block; never runs on a task worker.
  void spawn_blocking(std::function<void()> work);

  // Stops both pools and joins their threads; the destructor does the same. Long-running tasks
  // are first told to stop (see `stopping`) so the join doesn't wait on them. Idempotent.
  void shutdown();
  // True once shutdown has begun: a long-running task checks it each time it wakes.
  bool stopping() const;
  // Runs `hook` when shutdown begins (at once when it has), before any thread is joined; a task
  // that waits on a signal registers one that wakes it.
  void on_stop(std::function<void()> hook);

  // The Asio context behind the task pool, for networking code (runtime_asio.hpp).
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// True on a task worker of any runtime. Code that blocks checks it is not, in debug builds.
bool on_task_worker();
// True while the thread runs a job of a `JobStrand` (job_strand.hpp), which waits for no coroutine.
bool in_strand_job();

}  // namespace montaro::runtime
