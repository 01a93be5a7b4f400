#pragma once
// A background service's rounds: one coroutine on a strand of its own, so rounds never overlap;
// between them it waits on a timer that a wake-up cuts short, and the runtime's stop ends it.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <functional>
#include <memory>

#include "app/runtime/timers.hpp"
#include "app/runtime/wake_signal.hpp"

namespace montaro::runtime {

class Runtime;

class RoundLoop : public std::enable_shared_from_this<RoundLoop> {
 public:
  using Body = std::function<boost::asio::awaitable<void>(RoundLoop&)>;

  // `signal` is shared with its owner (an aliasing pointer into it), which the loop keeps alive
  // for as long as it listens.
  RoundLoop(Runtime& runtime, Timers& timers, std::shared_ptr<WakeSignal> signal);
  ~RoundLoop();
  RoundLoop(const RoundLoop&) = delete;
  RoundLoop& operator=(const RoundLoop&) = delete;

  // Runs `body` on the loop's strand, which owns the loop; the wake-up and the stop hold it
  // weakly. The body returns once `ended()`.
  static void start(std::shared_ptr<RoundLoop> loop, Body body);

  // Waits `time` unless a wake-up is stored or comes meanwhile; a stored one is used up.
  boost::asio::awaitable<void> wait_or_wake(std::chrono::milliseconds time);
  // Waits `time`; only the stop cuts it short.
  boost::asio::awaitable<void> pause(std::chrono::milliseconds time);
  // Stopped, or the runtime is stopping.
  bool ended() const;

 private:
  void on_wake();
  void on_stop();

  Runtime& runtime_;
  const std::shared_ptr<WakeSignal> signal_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  const std::unique_ptr<Timer> timer_;
  bool waiting_ = false;  // these two on the strand
  bool stopped_ = false;
};

}  // namespace montaro::runtime
