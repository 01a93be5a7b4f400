#include "base/thread_pools.hpp"

#include <algorithm>
#include <utility>

#include "base/thread_name.hpp"

namespace montaro::base {

ThreadPools::ThreadPools(const std::string& name, unsigned io_threads, unsigned blocking_threads,
                         std::function<void()> on_start, bool network_context)
    : io_(static_cast<int>(std::max(1u, io_threads))),
      work_(io_.get_executor()),
      blocking_(0),
      network_work_(network_io_.get_executor()) {
  for (unsigned i = 0; i < std::max(1u, io_threads); ++i) {
    io_threads_.emplace_back([this, on_start, thread_name = name + "-" + std::to_string(i)] {
      set_thread_name(thread_name);
      if (on_start) on_start();
      io_.run();
    });
  }
  if (network_context)
    network_threads_.emplace_back([this, thread_name = name + "-net"] {
      set_thread_name(thread_name);
      network_io_.run();
    });
  // The pool's own threads would go unnamed: ours join it instead.
  for (unsigned i = 0; i < std::max(1u, blocking_threads); ++i) {
    blocking_threads_.emplace_back([this, thread_name = name + "-b" + std::to_string(i)] {
      set_thread_name(thread_name);
      blocking_.attach();
    });
  }
}

ThreadPools::~ThreadPools() { stop(); }

bool ThreadPools::on_io_thread() { return io_.get_executor().running_in_this_thread(); }

void ThreadPools::stop() {
  {
    std::lock_guard lock(mutex_);
    if (joined_) return;
    joined_ = true;
  }
  work_.reset();
  io_.stop();
  for (auto& thread : io_threads_) thread.join();
  network_work_.reset();
  network_io_.stop();
  for (auto& thread : network_threads_) thread.join();
  blocking_.stop();
  for (auto& thread : blocking_threads_) thread.join();
  blocking_.join();
  // A task parked at the stop (on a timer, a signal or a reply) still holds what it uses, the
  // application's state among it. Left to the contexts' destruction, that would go after the
  // application itself, on objects already gone.
  blocking_.shutdown();
  network_io_.shutdown();
  io_.shutdown();
}

}  // namespace montaro::base
