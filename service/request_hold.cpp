/*
 * Parks each held request on a timer that never runs out and lets it go by cancelling that timer.
 */
#include "service/request_hold.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace montaro::service {

namespace asio = boost::asio;

bool RequestHold::holds(std::string_view target) const {
  return !path_.empty() && target.substr(0, target.find('?')) == path_;
}

asio::awaitable<void> RequestHold::wait() {
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           asio::steady_timer::time_point::max());
  // The timer lives in this coroutine's frame, so its pointer must not outlast the wait.
  waiting_.push_back(&timer);
  boost::system::error_code released;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, released));
  std::erase(waiting_, &timer);
}

std::size_t RequestHold::release() {
  // Emptied first, so `held` is zero at once, before the cancelled waits resume.
  std::vector<asio::steady_timer*> waiting = std::exchange(waiting_, {});
  for (asio::steady_timer* timer : waiting) timer->cancel();
  return waiting.size();
}

}  // namespace montaro::service
