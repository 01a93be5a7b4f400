#pragma once
// The runtime's Asio side, for the few files that run coroutines, timers or networking on it.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cassert>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "app/runtime/runtime.hpp"
#include "app/runtime/timers.hpp"

namespace montaro::core {

boost::asio::io_context& io_context(Runtime& runtime);

namespace detail {

// Hands a completion back to the awaiting coroutine on its own executor (its strand).
template <class Handler, class... Values>
void resume(std::shared_ptr<Handler> handler, Values... values) {
  auto executor = boost::asio::get_associated_executor(*handler);
  boost::asio::post(executor, [handler, ... values = std::move(values)]() mutable {
    (*handler)(std::move(values)...);
  });
}

}  // namespace detail

// The one way a coroutine runs blocking work: `work` runs on the blocking pool, and the coroutine
// resumes on its own executor with the result (or the exception `work` threw). Pass `work` as a
// named variable: GCC 12 destroys a capturing lambda temporary in a co_await operand twice.
template <class Work>
auto spawn_blocking(Runtime& runtime, Work work)
    -> boost::asio::awaitable<std::invoke_result_t<Work&>> {
  namespace asio = boost::asio;
  using Value = std::invoke_result_t<Work&>;
  if constexpr (std::is_void_v<Value>) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        [&runtime](auto handler, Work blocking_work) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          runtime.spawn_blocking([shared, work = std::move(blocking_work)]() mutable {
            assert(!on_task_worker());
            std::exception_ptr fault;
            try {
              work();
            } catch (...) {
              fault = std::current_exception();
            }
            detail::resume(shared, fault);
          });
        },
        asio::use_awaitable, std::move(work));
  } else {
    auto value = co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                               void(std::exception_ptr, std::optional<Value>)>(
        [&runtime](auto handler, Work blocking_work) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          runtime.spawn_blocking([shared, work = std::move(blocking_work)]() mutable {
            assert(!on_task_worker());
            std::exception_ptr fault;
            std::optional<Value> outcome;
            try {
              outcome.emplace(work());
            } catch (...) {
              fault = std::current_exception();
            }
            detail::resume(shared, fault, std::move(outcome));
          });
        },
        asio::use_awaitable, std::move(work));
    co_return std::move(*value);
  }
}

// Waits on `timer` for `delay`; true when it fired, false when it was cancelled first.
inline boost::asio::awaitable<bool> wait(Timer& timer, std::chrono::milliseconds delay) {
  namespace asio = boost::asio;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                          void(std::exception_ptr, bool)>(
      [&timer, delay](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        timer.start(delay, [shared](bool fired) { detail::resume(shared, std::exception_ptr(), fired); });
      },
      asio::use_awaitable);
}

}  // namespace montaro::core
