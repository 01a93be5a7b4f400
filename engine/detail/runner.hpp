#pragma once
// Where coroutines of one part of the engine run: a fixed set of threads on one io context, a
// separate pool for blocking work, and the count of coroutines started here. Stopping refuses new
// coroutines, waits for every running one to end, then joins the threads; the number of threads
// never depends on the work.
//
// Coroutines name a lambda or an aggregate before a `co_await` expression uses it: GCC 12 builds
// the members that have destructors wrongly when such a value is made inside that expression.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "base/thread_pools.hpp"

namespace montaro::engine::detail {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

class Runner {
 public:
  // `name` names the io threads ("<name>-<i>").
  Runner(const std::string& name, unsigned io_threads, unsigned blocking_threads);
  ~Runner();  // stop()
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  Strand make_strand();
  // Starts the coroutine on the strand; false, and nothing started, once stopping began.
  bool spawn(const Strand& strand, boost::asio::awaitable<void> task);
  boost::asio::thread_pool& blocking_pool() { return pools_.blocking(); }

  // Whether the calling thread is one of the io threads, where waiting would stall them.
  bool on_io_thread();
  bool stopping() const;
  // Once true nothing runs here any more: what is posted stays unrun.
  bool stopped() const;

  // Refuses new coroutines from now on; the running ones go on.
  void begin_stop();
  // Waits until no coroutine runs; new ones may still start meanwhile unless stopping began.
  void wait_idle();
  // begin_stop, wait_idle, then stops and joins every thread. Idempotent; never from one of its
  // own threads.
  void stop();

 private:
  void ended();

  // The threads are joined in stop(), before the count below goes.
  base::ThreadPools pools_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace montaro::engine::detail
