#pragma once
// Where coroutines of one part of the engine run: the io context and blocking pool of a pool set
// handed in (the process has one, owned at its edge), and the count of coroutines started here.
// Stopping refuses new coroutines and waits for every running one to end; the threads stay with
// their owner, who stops them only after every runner on them has stopped.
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

#include "base/executors.hpp"

namespace montaro::engine::blobs::detail {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

class Runner {
 public:
  explicit Runner(base::Executors executors);
  ~Runner();  // stop()
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  Strand make_strand();
  // Starts the coroutine on the strand; false, and nothing started, once stopping began.
  bool spawn(const Strand& strand, boost::asio::awaitable<void> task);
  boost::asio::thread_pool& blocking_pool() { return blocking_; }

  // Whether the calling thread is one of the io threads, where waiting would stall them.
  bool on_io_thread();
  bool stopping() const;
  // Once true the threads under this runner have stopped: what is posted stays unrun.
  bool stopped() const;

  // Refuses new coroutines from now on; the running ones go on.
  void begin_stop();
  // Waits until no coroutine runs; new ones may still start meanwhile unless stopping began. At
  // once when the threads have stopped: what still waits there never runs again.
  void wait_idle();
  // begin_stop, then wait_idle. Idempotent; never from one of the io threads.
  void stop();

 private:
  void ended();

  boost::asio::io_context& io_;
  boost::asio::thread_pool& blocking_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace montaro::engine::blobs::detail
