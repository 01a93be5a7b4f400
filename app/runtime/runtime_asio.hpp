#pragma once
// The runtime's Asio side, for the few files that run coroutines, timers or networking on it.
//
// Coroutines name a lambda or an aggregate before a `co_await` expression uses it: GCC 12
// destroys the members of such a value made inside that expression twice, so a captured
// shared_ptr is given back twice.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <cassert>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "app/runtime/runtime.hpp"
#include "app/runtime/timers.hpp"
#include "base/spawn_blocking.hpp"
#include "base/timer_wait.hpp"

namespace montaro::runtime {

boost::asio::io_context& io_context(Runtime& runtime);
boost::asio::thread_pool& blocking_pool(Runtime& runtime);

// Runs blocking `work` on the runtime's blocking pool (base/spawn_blocking.hpp); the coroutine
// resumes on its own executor with the result, or the exception `work` threw. Pass `work` as a
// named variable.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> spawn_blocking(Runtime& runtime, Work work) {
  return base::spawn_blocking(blocking_pool(runtime), std::move(work));
}

// Runs the coroutine on a strand of its own and waits for its end, from the blocking pool (never
// a task worker, which the coroutine may need); what it threw is thrown here. Only at the edge,
// where a caller must have the answer before it returns (a window-thread command, a test): logic
// below it awaits instead. Never in a strand's job (job_strand.hpp).
template <class T>
T wait_for_coroutine(Runtime& runtime, boost::asio::awaitable<T> work) {
  assert(!on_task_worker());
  assert(!in_strand_job());
  auto strand = boost::asio::make_strand(io_context(runtime));
  if constexpr (std::is_void_v<T> || std::is_default_constructible_v<T>) {
    return boost::asio::co_spawn(strand, std::move(work), boost::asio::use_future).get();
  } else {
    // The future of Boost 1.74's co_spawn makes its value first: an answer such as a
    // `base::Result` that has none comes through an optional.
    auto held = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
      co_return co_await std::move(inner);
    };
    return std::move(
        *boost::asio::co_spawn(strand, held(std::move(work)), boost::asio::use_future).get());
  }
}

// Waits on `timer` for `delay`; true when it fired, false when it was cancelled first.
using base::wait;

}  // namespace montaro::runtime
