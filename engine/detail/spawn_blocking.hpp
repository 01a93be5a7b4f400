#pragma once
// The one way for a coroutine to do blocking work (file reads and writes, hashing, the store's
// database): the work runs on a blocking pool and the coroutine resumes on its own executor with
// the answer, so the threads that run coroutines are never held.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

namespace montaro::engine::detail {

// `work` answers with a value (a Status where there is nothing else to say) and must not throw.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> spawn_blocking(boost::asio::thread_pool& pool, Work work) {
  using Answer = std::invoke_result_t<Work&>;
  static_assert(!std::is_void_v<Answer>, "blocking work answers with a value");
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Answer)>(
      [&pool, &work](auto handler) {
        boost::asio::post(pool, [handler = std::move(handler), work = std::move(work)]() mutable {
          Answer answer = work();
          auto executor = boost::asio::get_associated_executor(handler);
          boost::asio::post(executor, [handler = std::move(handler), answer = std::move(answer)]() mutable {
            std::move(handler)(std::move(answer));
          });
        });
      },
      boost::asio::use_awaitable);
}

}  // namespace montaro::engine::detail
