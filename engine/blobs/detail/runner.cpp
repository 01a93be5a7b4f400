/*
 * Counts each coroutine from spawn until its completion handler has run, so that shutdown can wait
 * for the last one. The count and the stop flag share one mutex; the waiter sleeps on the
 * condition variable that the last completion signals.
 */
#include "engine/blobs/detail/runner.hpp"

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <exception>

#include "base/log.hpp"

namespace montaro::engine::blobs::detail {

namespace asio = boost::asio;

Runner::Runner(base::Executors executors) : io_(executors.io), blocking_(executors.blocking) {}

Runner::~Runner() { stop(); }

Strand Runner::make_strand() { return asio::make_strand(io_); }

bool Runner::spawn(const Strand& strand, asio::awaitable<void> task) {
  {
    // The flag check and the increment share one lock, so the count can only fall after
    // begin_stop. Counting comes before co_spawn because the coroutine may end on another thread
    // before that call returns.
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
        base::log_error("engine",
                        std::string("a network task ended with an exception: ") + e.what());
      } catch (...) {
        base::log_error("engine", "a network task ended with an exception");
      }
    }
    // Must stay the last use of the runner here: at zero a waiting destructor may go on.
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
  idle_.wait(lock, [&] { return running_ == 0 || io_.stopped(); });
}

void Runner::stop() {
  begin_stop();
  wait_idle();
}

}  // namespace montaro::engine::blobs::detail
