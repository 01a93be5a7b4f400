/*
 * Runs coroutines on io threads that share one context, and counts those in flight so that
 * stopping can wait for them. spawn() raises the count, the completion handler lowers it through
 * ended(), and wait_idle() sleeps until it is zero. The mutex guards the count and the stop flags.
 */
#include "engine/detail/runner.hpp"

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <exception>

#include "base/log.hpp"
#include "base/thread_name.hpp"

namespace montaro::engine::detail {

namespace asio = boost::asio;

// The work guard keeps run() from returning while nothing is queued. Asking for 0 threads still
// gives one.
Runner::Runner(const std::string& name, unsigned io_threads, unsigned blocking_threads)
    : io_(static_cast<int>(std::max(1u, io_threads))),
      work_(io_.get_executor()),
      blocking_(std::max(1u, blocking_threads)) {
  for (unsigned i = 0; i < std::max(1u, io_threads); ++i) {
    threads_.emplace_back([this, thread_name = name + "-" + std::to_string(i)] {
      base::set_thread_name(thread_name);
      io_.run();
    });
  }
}

Runner::~Runner() { stop(); }

Strand Runner::make_strand() { return asio::make_strand(io_); }

bool Runner::spawn(const Strand& strand, asio::awaitable<void> task) {
  {
    // Checking and counting under one lock means a task is either refused or already counted once
    // stopping begins, so wait_idle() can't miss it.
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    ++running_;
  }
  asio::co_spawn(strand, std::move(task), [this](std::exception_ptr failure) {
    if (failure) {
      // Coroutines here answer with values; an exception is a fault, kept in the log.
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        base::log_error("engine", std::string("a network task ended with an exception: ") + e.what());
      } catch (...) {
        base::log_error("engine", "a network task ended with an exception");
      }
    }
    ended();
  });
  return true;
}

void Runner::ended() {
  std::lock_guard lock(mutex_);
  if (--running_ == 0) idle_.notify_all();
}

bool Runner::on_io_thread() { return io_.get_executor().running_in_this_thread(); }

bool Runner::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

bool Runner::stopped() const { return io_.stopped(); }

void Runner::begin_stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
}

void Runner::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return running_ == 0; });
}

void Runner::stop() {
  begin_stop();
  // Must come before the context stops: a coroutine left suspended there would never lower the
  // count.
  wait_idle();
  {
    std::lock_guard lock(mutex_);
    // Threads can be joined only once, so the destructor after an explicit stop() ends here.
    if (joined_) return;
    joined_ = true;
  }
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) thread.join();
  blocking_.stop();
  blocking_.join();
}

}  // namespace montaro::engine::detail
