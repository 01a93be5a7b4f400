/*
 * Runs a service's rounds as one coroutine on a strand, to which the wake-up and the stop are
 * posted as well, so waiting_ and stopped_ need no lock. A wake-up cancels the timer only during
 * wait_or_wake; at other times it stays stored in the signal and ends the next such wait at once.
 * The stop cancels whichever wait is pending, and the body learns of it through ended().
 */
#include "app/runtime/round_loop.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <cassert>

#include "app/runtime/runtime_asio.hpp"

namespace montaro::runtime {

namespace asio = boost::asio;

RoundLoop::RoundLoop(Runtime& runtime, Timers& timers, std::shared_ptr<WakeSignal> signal)
    : runtime_(runtime),
      signal_(std::move(signal)),
      strand_(asio::make_strand(io_context(runtime))),
      timer_(timers.make()) {}

RoundLoop::~RoundLoop() { signal_->listen({}); }

void RoundLoop::start(std::shared_ptr<RoundLoop> loop, Body body) {
  std::weak_ptr<RoundLoop> weak = loop;
  loop->signal_->listen([weak] {
    if (auto held = weak.lock()) asio::post(held->strand_, [held] { held->on_wake(); });
  });
  loop->runtime_.on_stop([weak] {
    if (auto held = weak.lock()) asio::post(held->strand_, [held] { held->on_stop(); });
  });
  // Copied first, because the lambda below moves loop away and the order in which a call's
  // arguments are evaluated isn't fixed.
  auto strand = loop->strand_;
  asio::co_spawn(
      strand,
      [loop = std::move(loop), body = std::move(body)]() -> asio::awaitable<void> {
        co_await body(*loop);
      },
      asio::detached);
}

asio::awaitable<void> RoundLoop::wait_or_wake(std::chrono::milliseconds time) {
  assert(strand_.running_in_this_thread());
  if (signal_->take()) co_return;
  waiting_ = true;
  co_await wait(*timer_, time);
  waiting_ = false;
  // A wake-up that came as the time ran out is used up by the round that starts now.
  (void)signal_->take();
}

asio::awaitable<void> RoundLoop::pause(std::chrono::milliseconds time) {
  assert(strand_.running_in_this_thread());
  co_await wait(*timer_, time);
}

// The runtime's flag is set before the posted on_stop gets its turn on the strand, so a body that
// asks in between still learns of the stop.
bool RoundLoop::ended() const { return stopped_ || runtime_.stopping(); }

void RoundLoop::on_wake() {
  assert(strand_.running_in_this_thread());
  // waiting_ is tested first, so a wake-up during a round or a pause isn't taken here and lost.
  if (waiting_ && signal_->take()) timer_->cancel();
}

void RoundLoop::on_stop() {
  assert(strand_.running_in_this_thread());
  stopped_ = true;
  timer_->cancel();
}

}  // namespace montaro::runtime
