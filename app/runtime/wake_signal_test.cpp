/*
 * Tests that the stored wake-up and the listener are independent: a listener set late isn't told
 * of an earlier wake-up, being told doesn't use one up, and removing the listener doesn't stop
 * them from being stored.
 */
#include "app/runtime/wake_signal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace montaro::runtime {
namespace {

TEST(WakeSignal, SeveralWakeUpsCountAsOne) {
  WakeSignal signal;
  signal.wake();
  signal.wake();
  signal.wake();
  EXPECT_TRUE(signal.take());
  EXPECT_FALSE(signal.take());
}

TEST(WakeSignal, AWakeUpBeforeAnyoneListensIsKept) {
  WakeSignal signal;
  signal.wake();
  int told = 0;
  signal.listen([&] { ++told; });
  EXPECT_EQ(told, 0);
  EXPECT_TRUE(signal.take());
}

TEST(WakeSignal, TellsTheListenerFromTheWakingThreadUntilItStops) {
  WakeSignal signal;
  std::atomic<int> told{0};
  std::thread::id told_on;
  signal.listen([&] {
    told_on = std::this_thread::get_id();
    ++told;
  });
  std::jthread waker([&] { signal.wake(); });
  // The join makes the listener's write to told_on visible here, so that variable needs no atomic.
  waker.join();
  EXPECT_EQ(told, 1);
  EXPECT_NE(told_on, std::this_thread::get_id());
  EXPECT_TRUE(signal.take());

  signal.listen({});
  signal.wake();
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(signal.take());
}

}  // namespace
}  // namespace montaro::runtime
