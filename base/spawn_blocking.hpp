#pragma once
// The one way for a coroutine to do blocking work (file reads and writes, hashing, a database,
// HTTP calls): `work` runs on a blocking pool and the coroutine resumes on its own executor (its
// strand) with the answer, or with the exception `work` threw, so the threads that run coroutines
// are never held. Pass `work` as a named variable: GCC 12 destroys a capturing lambda temporary
// in a co_await operand twice.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>

#include "base/resume_on.hpp"

namespace montaro::base {

namespace detail {

// Runs `work` on the calling pool thread and hands what came of it back to the waiter.
template <class Handler, class Work>
void run_and_resume(Handler handler, Work& work) {
  using Value = std::invoke_result_t<Work&>;
  std::exception_ptr fault;
  if constexpr (std::is_void_v<Value>) {
    try {
      work();
    } catch (...) {
      fault = std::current_exception();
    }
    resume_on<std::exception_ptr>(std::move(handler))(fault);
  } else {
    std::optional<Value> outcome;
    try {
      outcome.emplace(work());
    } catch (...) {
      fault = std::current_exception();
    }
    resume_on<std::exception_ptr, std::optional<Value>>(std::move(handler))(fault, std::move(outcome));
  }
}

template <class Value>
struct BlockingSignature {
  using type = void(std::exception_ptr, std::optional<Value>);
};
template <>
struct BlockingSignature<void> {
  using type = void(std::exception_ptr);
};

}  // namespace detail

// The same on any executor that may block: a strand over a blocking pool runs the work in turn
// with the other work handed to that strand.
template <class Executor, class Work>
auto spawn_blocking_on(Executor executor, Work work)
    -> boost::asio::awaitable<std::invoke_result_t<Work&>> {
  namespace asio = boost::asio;
  using Value = std::invoke_result_t<Work&>;
  using Signature = typename detail::BlockingSignature<Value>::type;
  const auto initiate = [executor](auto handler, Work blocking_work) {
    asio::post(executor, [handler = std::move(handler), work = std::move(blocking_work)]() mutable {
      detail::run_and_resume(std::move(handler), work);
    });
  };
  if constexpr (std::is_void_v<Value>) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(initiate, asio::use_awaitable,
                                                                            std::move(work));
  } else {
    auto value = co_await asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(
        initiate, asio::use_awaitable, std::move(work));
    co_return std::move(*value);
  }
}

template <class Work>
auto spawn_blocking(boost::asio::thread_pool& pool, Work work)
    -> boost::asio::awaitable<std::invoke_result_t<Work&>> {
  return spawn_blocking_on(pool.get_executor(), std::move(work));
}

}  // namespace montaro::base
