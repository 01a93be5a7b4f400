#include "base/blocking_start.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "base/thread_pools.hpp"

namespace montaro::base {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The value reaches the coroutine on its own strand whether the work ends before it asks or
// after, and the coroutine does other work in between.
TEST(BlockingStart, TheValueComesBackOnTheStrandWhicheverEndsFirst) {
  ThreadPools pools("start-test", 1, 2);
  auto strand = asio::make_strand(pools.io());
  std::promise<void> release;
  auto held = release.get_future().share();
  struct Seen {
    int early = 0;
    int late = 0;
    bool pending_before = false;
    bool pending_after = true;
    int on_strand = 0;
  };
  auto seen = std::make_shared<Seen>();
  std::promise<void> done;
  auto body = [&, seen]() -> asio::awaitable<void> {
    auto early = BlockingStart<int>::start(pools.blocking(), [] { return 1; });
    auto late = BlockingStart<int>::start(pools.blocking(), [held] {
      held.wait();
      return 2;
    });
    seen->pending_before = early.pending() && late.pending();
    // The early one is surely done by now; the late one waits until after the coroutine asks.
    std::this_thread::sleep_for(20ms);
    seen->early = co_await early.get();
    seen->on_strand += strand.running_in_this_thread();
    std::thread([&release] {
      std::this_thread::sleep_for(20ms);
      release.set_value();
    }).detach();
    seen->late = co_await late.get();
    seen->on_strand += strand.running_in_this_thread();
    seen->pending_after = early.pending() || late.pending();
    done.set_value();
  };
  asio::co_spawn(strand, body, asio::detached);
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(seen->early, 1);
  EXPECT_EQ(seen->late, 2);
  EXPECT_TRUE(seen->pending_before);
  EXPECT_FALSE(seen->pending_after);
  EXPECT_EQ(seen->on_strand, 2);
  pools.stop();
}

}  // namespace
}  // namespace montaro::base
