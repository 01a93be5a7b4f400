/*
 * Tests the three ways a SignalRest wait ends here: a raise during it, a raise stored before it,
 * and its period running out. Each wait runs as a coroutine on the runtime's one task worker while
 * the test thread raises the signal or moves the virtual clock, then blocks on the future.
 */
#include "app/runtime/signal_rest.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <vector>

#include "app/runtime/runtime.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/runtime/wake_signal.hpp"
#include "base/testing/manual_timers.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class SignalRestTest : public ::testing::Test {
 protected:
  // Runs before any member is destroyed. Without it rest_, declared last, would go first, while a
  // wait left over from a failed test could still be using it on the worker.
  ~SignalRestTest() override { runtime_.shutdown(); }

  // The wait, begun on a strand of the runtime; the future is ready once it has ended.
  std::future<void> rest_for(std::optional<std::chrono::milliseconds> period) {
    return asio::co_spawn(asio::make_strand(io_context(runtime_)), waiting(rest_, period),
                          asio::use_future);
  }
  static asio::awaitable<void> waiting(SignalRest& rest,
                                       std::optional<std::chrono::milliseconds> period) {
    co_await rest.wait(period);
  }
  static bool ended(std::future<void>& done) {
    return done.wait_for(10s) == std::future_status::ready;
  }

  base::testing::ManualTimers timers_;
  WakeSignal signal_;
  Runtime runtime_{1, 1};
  SignalRest rest_{signal_, timers_, runtime_};
};

TEST_F(SignalRestTest, WithoutAPeriodOnlyTheSignalEndsIt) {
  std::future<void> done = rest_for(std::nullopt);
  // This may come before the coroutine reaches its wait or after: the raise is then found stored,
  // or the listener cuts the wait short. The test holds either way.
  signal_.wake();
  ASSERT_TRUE(ended(done));
  EXPECT_EQ(timers_.started(), 0);
  EXPECT_FALSE(signal_.take());  // used up by the wait it ended
}

TEST_F(SignalRestTest, ARaiseWhileNobodyWaitsEndsTheNextWaitAtOnce) {
  // With 60 s the timer is started and then cancelled by the stored raise; without a period none
  // is started. Both leave nothing pending, and the first pass must use up its raise.
  for (const auto period : {std::optional<std::chrono::milliseconds>(60s),
                            std::optional<std::chrono::milliseconds>()}) {
    signal_.wake();
    std::future<void> done = rest_for(period);
    ASSERT_TRUE(ended(done));
    EXPECT_TRUE(timers_.pending().empty());
  }
}

TEST_F(SignalRestTest, APeriodEndsItWhenItRunsOut) {
  std::future<void> done = rest_for(5s);
  // The wait begins on the runtime's strand.
  ASSERT_TRUE(test::wait_for([&] { return timers_.pending() == std::vector{5000ms}; }));
  timers_.advance(5s);
  ASSERT_TRUE(ended(done));
}

}  // namespace
}  // namespace montaro::runtime
