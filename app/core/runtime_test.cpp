/*
 * Checks that the runtime's two pools are separate: they share no thread, and a stuck blocking
 * call leaves tasks running.
 */
#include "app/core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/test_support.hpp"

namespace montaro::core {
namespace {

TEST(Runtime, TasksAndBlockingWorkRunOnTheirOwnThreads) {
  Runtime runtime(2, 2);
  std::atomic<int> done{0};
  std::mutex mutex;
  std::set<std::thread::id> task_threads, blocking_threads;
  for (int i = 0; i < 20; ++i) {
    runtime.spawn([&] {
      std::lock_guard lock(mutex);
      task_threads.insert(std::this_thread::get_id());
      ++done;
    });
    runtime.spawn_blocking([&] {
      std::lock_guard lock(mutex);
      blocking_threads.insert(std::this_thread::get_id());
      ++done;
    });
  }
  // 20 tasks and 20 blocking jobs make 40.
  ASSERT_TRUE(test::wait_for([&] { return done == 40; }));
  std::lock_guard lock(mutex);
  for (auto id : task_threads) EXPECT_EQ(blocking_threads.count(id), 0u);
  // Nothing ran inline on the thread that called `spawn`.
  EXPECT_EQ(task_threads.count(std::this_thread::get_id()), 0u);
}

TEST(Runtime, BlockedPoolDoesNotStallTasks) {
  Runtime runtime(1, 1);
  std::atomic<bool> release{false}, task_ran{false};
  runtime.spawn_blocking([&] {
    while (!release) std::this_thread::yield();
  });
  runtime.spawn([&] { task_ran = true; });
  // EXPECT rather than ASSERT, so a failure still reaches the release below; otherwise the
  // runtime's destructor would join a thread that spins for ever.
  EXPECT_TRUE(test::wait_for([&] { return task_ran.load(); }));
  release = true;
}

}  // namespace
}  // namespace montaro::core
