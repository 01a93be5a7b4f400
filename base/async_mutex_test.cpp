#include "base/async_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace montaro::base {
namespace {

TEST(LockBlocking, WaitsForTheHolderAndTakesItsTurn) {
  AsyncMutex mutex;
  std::vector<int> order;
  std::promise<void> waiting;
  std::thread second;
  {
    auto first = lock_blocking(mutex);
    second = std::thread([&] {
      waiting.set_value();
      auto held = lock_blocking(mutex);
      order.push_back(2);
    });
    waiting.get_future().wait();
    order.push_back(1);
  }
  second.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // Freed again: a third taker gets it at once.
  auto again = lock_blocking(mutex);
}

TEST(LockBlocking, ManyThreadsNeverHoldItTogether) {
  AsyncMutex mutex;
  std::atomic<int> inside = 0;
  std::atomic<bool> overlapped = false;
  int total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto held = lock_blocking(mutex);
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++total;
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(total, 800);
}

}  // namespace
}  // namespace montaro::base
