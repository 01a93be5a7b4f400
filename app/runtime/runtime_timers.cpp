// The program's timers: Asio steady timers on the runtime's task context.

#include <boost/asio/steady_timer.hpp>

#include "app/runtime/runtime_asio.hpp"
#include "app/runtime/timers.hpp"

namespace montaro::core {

namespace {

namespace asio = boost::asio;

class AsioTimer final : public Timer {
 public:
  explicit AsioTimer(asio::io_context& io) : timer_(io) {}

  void start(std::chrono::milliseconds delay, std::function<void(bool)> done) override {
    // Setting the expiry aborts a pending wait, whose `done` then hears false.
    timer_.expires_after(delay);
    timer_.async_wait([done = std::move(done)](const boost::system::error_code& error) {
      done(!error);
    });
  }

  void cancel() override { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

class AsioTimers final : public Timers {
 public:
  explicit AsioTimers(asio::io_context& io) : io_(io) {}
  std::unique_ptr<Timer> make() override { return std::make_unique<AsioTimer>(io_); }

 private:
  asio::io_context& io_;
};

}  // namespace

std::unique_ptr<Timers> runtime_timers(Runtime& runtime) {
  return std::make_unique<AsioTimers>(io_context(runtime));
}

}  // namespace montaro::core
