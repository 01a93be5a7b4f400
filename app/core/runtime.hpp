#pragma once
// The asynchronous runtime: worker threads for tasks and long-running services, and a separate
// pool for blocking work (file hashing, dialogs, long file-system steps, HTTP calls) so that
// blocking never starves the tasks.

#include <functional>
#include <memory>

namespace montaro::core {

class Runtime {
 public:
  // Zero workers means one per core (at least two).
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 8);
  ~Runtime();  // stops both pools and joins their threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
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

}  // namespace montaro::core
