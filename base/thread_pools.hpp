#pragma once
// A named set of threads running one io context, beside a separate pool for blocking work, so
// that blocking never holds a thread that runs handlers, and, when asked for, a network context
// on one thread of its own. The thread counts are fixed at start and never depend on the work.
// Both the engine and the application run on one of these.
//
// The network context is for peer links: on one thread a link's reads, TLS and writes follow one
// another without a hand-over, where on a context of many threads each completion wakes another
// thread and a large transfer ran at a third of the speed.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/executors.hpp"

namespace montaro::base {

class ThreadPools {
 public:
  // The io threads are named "<name>-<i>" and each calls `on_start`, when given, before it runs
  // handlers; the blocking threads are named "<name>-b<i>". A count of zero counts as one.
  // With `network_context`, its thread is named "<name>-net" and runs no `on_start`.
  ThreadPools(const std::string& name, unsigned io_threads, unsigned blocking_threads,
              std::function<void()> on_start = {}, bool network_context = false);
  ~ThreadPools();  // stop()
  ThreadPools(const ThreadPools&) = delete;
  ThreadPools& operator=(const ThreadPools&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::thread_pool& blocking() { return blocking_; }
  Executors executors() { return {io_, blocking_}; }
  // The network context and the blocking pool; the io context when there is no network context.
  Executors network_executors() { return {network_threads_.empty() ? io_ : network_io_, blocking_}; }

  // Whether the calling thread is one of the io threads.
  bool on_io_thread();
  // Once true nothing runs on the io threads any more: what is posted stays unrun.
  bool stopped() const { return io_.stopped(); }

  // Stops the io context and the blocking pool, leaving what is still queued unrun, and joins
  // every thread. Then it lets go of what is still queued or waiting (handlers, and the
  // coroutines they would have resumed), so that whatever those hold goes now, while the owner of
  // the pools still has everything it points to, and not later with the contexts. Idempotent;
  // never from one of its own threads.
  void stop();

 private:
  // Contexts whose services can be shut down (which drops every handler they hold) before the
  // contexts themselves go.
  class IoContext : public boost::asio::io_context {
   public:
    using boost::asio::io_context::io_context;
    using boost::asio::execution_context::shutdown;
  };
  class BlockingPool : public boost::asio::thread_pool {
   public:
    using boost::asio::thread_pool::thread_pool;
    using boost::asio::execution_context::shutdown;
  };

  // Declared in build order: the threads go after the context and pool they run.
  IoContext io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  BlockingPool blocking_;
  IoContext network_io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> network_work_;
  std::vector<std::thread> io_threads_;
  std::vector<std::thread> network_threads_;  // none or one
  std::vector<std::thread> blocking_threads_;  // attached to `blocking_`, which starts none
  std::mutex mutex_;
  bool joined_ = false;
};

}  // namespace montaro::base
