#pragma once
// Parking an asynchronous wait: the initiation gets a `Resume` that completes the wait from any
// thread by posting the waiter's handler to the waiter's own executor, so it never runs inline.
// A `Resume` must be called exactly once: dropping it uncalled leaves the waiter parked for good.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <memory>
#include <utility>

namespace montaro::engine::detail {

template <class... Args>
using Resume = std::function<void(Args...)>;

// `init(Resume<Args...>)` runs once, when the wait begins; it either calls the resume at once or
// keeps it for whoever ends the wait.
template <class... Args, class Token, class Init>
auto async_park(Token&& token, Init init) {
  return boost::asio::async_initiate<Token, void(Args...)>(
      [init = std::move(init)](auto handler) mutable {
        auto executor = boost::asio::get_associated_executor(handler);
        // Handlers may be move-only; the resume is a copyable function.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        init(Resume<Args...>([executor, shared](Args... args) {
          boost::asio::post(executor, [shared, args...]() mutable { std::move(*shared)(std::move(args)...); });
        }));
      },
      token);
}

}  // namespace montaro::engine::detail
