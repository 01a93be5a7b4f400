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

  // The Asio context behind the task pool, for networking code (runtime_asio.hpp).
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace montaro::core
