/*
 * Checks that run_together uses pool threads when they are free and falls back to the caller when
 * they are not. Counters with distinct amounts per piece show that each piece ran exactly once.
 */
#include "base/run_together.hpp"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <future>
#include <thread>

namespace montaro::base {
namespace {

using namespace std::chrono_literals;

TEST(RunTogether, OtherPiecesRunOnThePoolBesideTheFirst) {
  boost::asio::thread_pool pool(2);
  std::promise<std::thread::id> side_started;
  auto side_seen = side_started.get_future();
  std::thread::id side_thread;
  bool first_saw_side = false;
  std::array<std::function<void()>, 1> others{[&] {
    side_thread = std::this_thread::get_id();
    side_started.set_value(side_thread);
  }};
  // The first piece waits for the second: only a second thread lets both finish early.
  run_together(pool, [&] { first_saw_side = side_seen.wait_for(10s) == std::future_status::ready; }, others);
  EXPECT_TRUE(first_saw_side);
  EXPECT_NE(side_thread, std::this_thread::get_id());
  pool.join();
}

TEST(RunTogether, ABusyOrStoppedPoolLeavesTheWorkToTheCaller) {
  // Neither pool can take a piece: one is stopped, and the single thread of the other blocks on
  // held.
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped pool" : "every pool thread held");
    boost::asio::thread_pool pool(1);
    std::promise<void> release;
    auto held = release.get_future().share();
    if (stopped) pool.stop();
    else boost::asio::post(pool, [held] { held.wait(); });
    // A plain int is enough, since the caller ends up running all the pieces here.
    int ran = 0;
    std::array<std::function<void()>, 2> others{[&] { ++ran; }, [&] { ran += 10; }};
    run_together(pool, [&] { ran += 100; }, others);
    // 100 + 1 + 10: a piece skipped or run twice would give another sum.
    EXPECT_EQ(ran, 111);
    // Frees the held thread so that join can return; the pieces still queued then find themselves
    // taken and do nothing.
    release.set_value();
    pool.join();
  }
}

TEST(RunTogether, EmptyPiecesAreSkipped) {
  boost::asio::thread_pool pool(1);
  int ran = 0;
  std::array<std::function<void()>, 2> others{nullptr, [&] { ++ran; }};
  // Both an empty first piece and an empty entry in others are passed over, leaving one increment.
  run_together(pool, nullptr, others);
  EXPECT_EQ(ran, 1);
  pool.join();
}

}  // namespace
}  // namespace montaro::base
