#pragma once
// Blocking work that starts on the pool now and is awaited later, so that a coroutine can go on
// with something else meanwhile (send what it read last while the next part is read). One waiter;
// the coroutine resumes on its own executor. A coroutine that leaves early must still await the
// work before what the work uses goes away. The work must not throw.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/resume_on.hpp"

namespace montaro::base {

template <class T>
class BlockingStart {
 public:
  BlockingStart() = default;

  template <class Work>
  static BlockingStart start(boost::asio::thread_pool& pool, Work work) {
    BlockingStart out;
    out.state_ = std::make_shared<State>();
    boost::asio::post(pool, [state = out.state_, work = std::move(work)]() mutable {
      T value = work();
      Resume<> resume;
      {
        std::lock_guard lock(state->mutex);
        state->value.emplace(std::move(value));
        resume = std::move(state->resume);
      }
      if (resume) resume();
    });
    return out;
  }

  // Whether work was started and not awaited yet.
  bool pending() const { return state_ != nullptr; }

  boost::asio::awaitable<T> get() {
    namespace asio = boost::asio;
    auto state = std::move(state_);
    const auto initiate = [state](Resume<> resume) {
      std::unique_lock lock(state->mutex);
      if (state->value) {
        lock.unlock();
        resume();
        return;
      }
      state->resume = std::move(resume);
    };
    co_await async_park<>(asio::use_awaitable, initiate);
    co_return std::move(*state->value);
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<T> value;
    Resume<> resume;  // set by a waiter that came before the value
  };
  std::shared_ptr<State> state_;
};

}  // namespace montaro::base
