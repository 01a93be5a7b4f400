#pragma once
// For tests only: requests to one path wait until the test lets them go, so a test can show what
// the client does while its requests are provably still unanswered. Off unless asked for.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace montaro::service {

// Lives on the service's one thread.
class RequestHold {
 public:
  explicit RequestHold(std::string path) : path_(std::move(path)) {}

  // Whether a request for `target` (its query left out) is held.
  bool holds(std::string_view target) const;
  // Returns once `release` lets this request go.
  boost::asio::awaitable<void> wait();
  // Requests waiting now.
  std::size_t held() const { return waiting_.size(); }
  // Lets every waiting request go on; answers how many.
  std::size_t release();
  // Holds requests to `path` from now on, so a test can hold a path it learns only after the
  // service started; an empty path holds nothing.
  void hold_path(std::string path) { path_ = std::move(path); }

 private:
  std::string path_;
  std::vector<boost::asio::steady_timer*> waiting_;
};

}  // namespace montaro::service
