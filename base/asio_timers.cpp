/*
 * Adapts Asio's steady timer to the Timer and Timers interfaces. The factory keeps one executor
 * and hands it to each timer it makes, so that their waits complete there.
 */
#include "base/asio_timers.hpp"

#include <boost/asio/steady_timer.hpp>

namespace montaro::base {

namespace {

namespace asio = boost::asio;

class AsioTimer final : public Timer {
 public:
  explicit AsioTimer(const asio::any_io_executor& executor) : timer_(executor) {}

  void start(std::chrono::milliseconds delay, std::function<void(bool)> done) override {
    // Setting the expiry aborts a pending wait, whose `done` then hears false.
    timer_.expires_after(delay);
    // Any error, not just an abort, is told as false; true means the delay ran out.
    timer_.async_wait([done = std::move(done)](const boost::system::error_code& error) { done(!error); });
  }

  // A wait that has already expired and is queued to run can't be recalled: its `done` still hears
  // true.
  void cancel() override { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

class AsioTimers final : public Timers {
 public:
  explicit AsioTimers(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  std::unique_ptr<Timer> make() override { return std::make_unique<AsioTimer>(executor_); }
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }

 private:
  asio::any_io_executor executor_;
};

}  // namespace

std::unique_ptr<Timers> asio_timers(asio::any_io_executor executor) {
  return std::make_unique<AsioTimers>(std::move(executor));
}

}  // namespace montaro::base
