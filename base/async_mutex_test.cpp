#include "base/async_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iterator>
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

std::ptrdiff_t threads_of_this_process() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return std::distance(begin(tasks), end(tasks));
}

// Handing the mutex to a blocked thread needs no executor: a plain handler's would be the system
// one, whose pool of threads the process would start for this alone. In a process of its own, so
// that no earlier test has started that pool.
TEST(LockBlockingDeathTest, StartsNoThreadsOfItsOwn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const auto before = threads_of_this_process();
        AsyncMutex mutex;
        std::thread second;
        {
          auto first = lock_blocking(mutex);
          second = std::thread([&] { auto held = lock_blocking(mutex); });
        }
        second.join();
        { auto again = lock_blocking(mutex); }
        // A joined thread can still be listed for a moment while the kernel lets it go: only a
        // thread that stays would be one started here.
        for (int look = 0; look < 10000 && threads_of_this_process() != before; ++look)
          std::this_thread::yield();
        std::_Exit(threads_of_this_process() == before ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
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
