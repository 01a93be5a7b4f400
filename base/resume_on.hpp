#pragma once
// The one way to hand a completion back to whoever waits for it: the waiter's handler runs on
// the waiter's own executor (its strand), posted there from whatever thread completes the wait,
// never inline in the completer's call. Everything that parks a coroutine (mutexes, channels,
// blocking work, timers) completes through here.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <memory>
#include <utility>

namespace montaro::base {

// Completes one wait; copyable, so it can be kept in lists. Call it exactly once: dropping it
// uncalled leaves the waiter parked for good.
template <class... Args>
using Resume = std::function<void(Args...)>;

// A resume that posts `handler(args...)` to `executor`. Handlers may move only.
template <class... Args, class Executor, class Handler>
Resume<Args...> resume_on(const Executor& executor, Handler handler) {
  auto held = std::make_shared<Handler>(std::move(handler));
  return [executor, held](Args... args) {
    boost::asio::post(executor, [held, ... args = std::move(args)]() mutable { std::move(*held)(std::move(args)...); });
  };
}

// A resume that posts `handler(args...)` to the handler's own executor.
template <class... Args, class Handler>
Resume<Args...> resume_on(Handler handler) {
  auto executor = boost::asio::get_associated_executor(handler);
  return resume_on<Args...>(executor, std::move(handler));
}

// Parks an asynchronous wait: `init(Resume<Args...>)` runs once, when the wait begins, and either
// calls the resume at once or keeps it for whoever ends the wait. `init` is copied here rather
// than in the caller's co_await expression, whose capturing temporaries GCC 12 destroys twice.
template <class... Args, class Token, class Init>
auto async_park(Token&& token, Init&& init) {
  return boost::asio::async_initiate<Token, void(Args...)>(
      [init = std::forward<Init>(init)](auto handler) mutable { init(resume_on<Args...>(std::move(handler))); },
      token);
}

}  // namespace montaro::base
