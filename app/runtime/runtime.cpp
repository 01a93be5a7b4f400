/*
 * Holds the two pools and takes them down in a fixed order: the stopping flag, the hooks, then the
 * pools, so what a hook wakes still has threads to finish on. begin_stop and on_stop meet on
 * hooks_mutex: a hook either is in the list before it is swapped out, or finds the flag set and
 * runs at once on the thread that registers it. That way no hook is lost or run twice.
 */
#include "app/runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>
#include <vector>

#include "app/runtime/runtime_asio.hpp"
#include "app/runtime/runtime_executors.hpp"
#include "base/thread_pools.hpp"

namespace montaro::runtime {

namespace asio = boost::asio;

namespace {
thread_local bool t_task_worker = false;
}  // namespace

bool on_task_worker() { return t_task_worker; }

struct Runtime::Impl {
  // The threads are joined in shutdown(), before the hooks below go.
  base::ThreadPools pools;
  std::atomic<bool> stopping{false};
  std::mutex hooks_mutex;
  std::vector<std::function<void()>> stop_hooks;

  Impl(unsigned worker_count, unsigned blocking_threads)
      : pools("runtime", worker_count, blocking_threads, [] { t_task_worker = true; }, true) {}

  ~Impl() { shutdown(); }

  void begin_stop() {
    std::vector<std::function<void()>> hooks;
    {
      std::lock_guard lock(hooks_mutex);
      // A later shutdown, such as the destructor's after an explicit one, finds the flag already
      // set and leaves the hooks alone.
      if (stopping.exchange(true)) return;
      hooks.swap(stop_hooks);
    }
    // Run from the local list without the lock, so a hook that itself calls on_stop doesn't
    // deadlock.
    for (auto& hook : hooks) hook();
  }

  void shutdown() {
    begin_stop();
    pools.stop();
  }
};

Runtime::Runtime(unsigned workers, unsigned blocking_threads) {
  // hardware_concurrency may answer 0 when the count is unknown; that and a single core both give
  // 2 workers, eight cores give 8.
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  impl_ = std::make_unique<Impl>(workers, blocking_threads);
}

Runtime::~Runtime() = default;

void Runtime::spawn(std::function<void()> task) { asio::post(impl_->pools.io(), std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> work) {
  asio::post(impl_->pools.blocking(), std::move(work));
}

void Runtime::shutdown() { impl_->shutdown(); }

bool Runtime::stopping() const { return impl_->stopping.load(); }

void Runtime::on_stop(std::function<void()> hook) {
  {
    std::lock_guard lock(impl_->hooks_mutex);
    if (!impl_->stopping.load()) {
      impl_->stop_hooks.push_back(std::move(hook));
      return;
    }
  }
  hook();
}

asio::io_context& io_context(Runtime& runtime) { return runtime.impl().pools.io(); }

asio::thread_pool& blocking_pool(Runtime& runtime) { return runtime.impl().pools.blocking(); }

base::Executors engine_executors(Runtime& runtime) { return runtime.impl().pools.network_executors(); }

}  // namespace montaro::runtime
