#pragma once
// A coroutine's wait on a `Timer`: it resumes on its own executor, whichever thread fires it.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>

#include "base/resume_on.hpp"
#include "base/timers.hpp"

namespace montaro::base {

// Waits on `timer` for `delay`; true when it fired, false when it was cancelled first.
inline boost::asio::awaitable<bool> wait(Timer& timer, std::chrono::milliseconds delay) {
  auto initiate = [&timer, delay](Resume<std::exception_ptr, bool> resume) {
    timer.start(delay, [resume = std::move(resume)](bool fired) { resume(std::exception_ptr(), fired); });
  };
  co_return co_await async_park<std::exception_ptr, bool>(boost::asio::use_awaitable, std::move(initiate));
}

}  // namespace montaro::base
