#include "app/runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>
#include <vector>

#include "app/runtime/runtime_asio.hpp"
#include "base/thread_name.hpp"

namespace montaro::core {

namespace asio = boost::asio;

namespace {
thread_local bool t_task_worker = false;
}  // namespace

bool on_task_worker() { return t_task_worker; }

struct Runtime::Impl {
  // Declared in the order they are built; destruction runs the other way round.
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> workers;
  asio::thread_pool blocking;
  std::atomic<bool> stopping{false};
  std::mutex hooks_mutex;
  std::vector<std::function<void()>> stop_hooks;
  bool joined = false;

  Impl(unsigned worker_count, unsigned blocking_threads) : blocking(blocking_threads) {
    for (unsigned i = 0; i < worker_count; ++i) {
      workers.emplace_back([this, i] {
        base::set_thread_name("runtime-" + std::to_string(i));
        t_task_worker = true;
        io.run();
      });
    }
  }

  ~Impl() { shutdown(); }

  void begin_stop() {
    std::vector<std::function<void()>> hooks;
    {
      std::lock_guard lock(hooks_mutex);
      if (stopping.exchange(true)) return;
      hooks.swap(stop_hooks);
    }
    for (auto& hook : hooks) hook();
  }

  void shutdown() {
    begin_stop();
    if (joined) return;
    joined = true;
    work.reset();
    io.stop();
    for (auto& t : workers) t.join();
    blocking.stop();
    blocking.join();
  }
};

Runtime::Runtime(unsigned workers, unsigned blocking_threads) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  impl_ = std::make_unique<Impl>(workers, std::max(1u, blocking_threads));
}

Runtime::~Runtime() = default;

void Runtime::spawn(std::function<void()> task) { asio::post(impl_->io, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> work) {
  asio::post(impl_->blocking, std::move(work));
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

asio::io_context& io_context(Runtime& runtime) { return runtime.impl().io; }

}  // namespace montaro::core
