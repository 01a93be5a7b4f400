#include "base/blocking_start.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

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
  // The early one runs alone on a pool of one thread, so a task posted after it there ends only
  // once the early one has ended and kept its value.
  asio::thread_pool alone(1);
  auto body = [&, seen]() -> asio::awaitable<void> {
    auto early = BlockingStart<int>::start(alone, [] { return 1; });
    auto late = BlockingStart<int>::start(pools.blocking(), [held] {
      held.wait();
      return 2;
    });
    seen->pending_before = early.pending() && late.pending();
    std::promise<void> early_over;
    asio::post(alone, [&early_over] { early_over.set_value(); });
    early_over.get_future().wait();
    seen->early = co_await early.get();
    seen->on_strand += strand.running_in_this_thread();
    // The strand runs this only once the coroutine waits for the late one.
    asio::post(strand, [&release] { release.set_value(); });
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
