/*
 * Runs small pools on real threads and checks which thread a task lands on, where the start-up
 * function runs and what stop() leaves undone. Tasks write what they see into locals captured by
 * reference, and the test thread waits on an atomic or a locked set before it reads them. Thread
 * names serve as the evidence, since each kind of thread has its own suffix.
 */
#include "base/thread_pools.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/thread_name.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::base {
namespace {

namespace asio = boost::asio;

TEST(ThreadPools, IoThreadsAreNamedAndStartedWhileBlockingWorkRunsApart) {
  struct Case {
    unsigned io_threads;
    std::set<std::string> names;  // one per io thread
  };
  // A count of zero must give the same single thread as a count of one.
  const Case cases[] = {
      {0, {"pool-0"}},
      {1, {"pool-0"}},
      {3, {"pool-0", "pool-1", "pool-2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.io_threads);
    std::mutex mutex;
    // A multiset keeps duplicates, so a second start-up call on one thread would show in the size,
    // while the set built from it below compares the names alone.
    std::multiset<std::string> started;
    ThreadPools pools("pool", c.io_threads, 2, [&] {
      std::lock_guard lock(mutex);
      started.insert(current_thread_name());
    });
    ASSERT_TRUE(test::wait_for([&] {
      std::lock_guard lock(mutex);
      return started.size() == c.names.size();
    }));

    // -1 means the task has not run yet; afterwards the value is 0 or 1, the answer of
    // on_io_thread().
    std::atomic<int> io_seen{-1}, blocking_seen{-1};
    std::string blocking_name;
    asio::post(pools.io(), [&] { io_seen = pools.on_io_thread(); });
    asio::post(pools.blocking(), [&] {
      // Written before the atomic below, which the test thread waits for before it reads the name.
      blocking_name = current_thread_name();
      blocking_seen = pools.on_io_thread();
    });
    ASSERT_TRUE(test::wait_for([&] { return io_seen >= 0 && blocking_seen >= 0; }));
    EXPECT_EQ(io_seen, 1);
    EXPECT_EQ(blocking_seen, 0);
    EXPECT_FALSE(pools.on_io_thread());
    EXPECT_EQ(c.names.count(blocking_name), 0u);

    pools.stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::set<std::string>(started.begin(), started.end()), c.names);
    EXPECT_EQ(started.size(), c.names.size());  // on_start ran once on each thread
  }
}

// The network context runs on one thread of its own, apart from the io threads and without their
// start-up; without one, the network executors are the io context's.
TEST(ThreadPools, TheNetworkContextHasOneThreadOfItsOwn) {
  std::atomic<int> started{0};
  ThreadPools pools("pool", 2, 1, [&] { ++started; }, true);
  auto& network = pools.network_executors().io;
  ASSERT_NE(&network, &pools.io());
  EXPECT_EQ(&pools.network_executors().blocking, &pools.blocking());
  std::string name;
  std::atomic<bool> seen{false};
  // Starts as true so that only the task itself can turn it to the expected false.
  std::atomic<bool> on_io{true};
  asio::post(network, [&] {
    name = current_thread_name();
    on_io = pools.on_io_thread();
    seen = true;
  });
  ASSERT_TRUE(test::wait_for([&] { return seen.load(); }));
  EXPECT_EQ(name, "pool-net");
  EXPECT_FALSE(on_io);
  pools.stop();
  // One call for each of the two io threads; the network thread would have made it three.
  EXPECT_EQ(started, 2);
  EXPECT_TRUE(network.stopped());

  ThreadPools plain("plain", 1, 1);
  EXPECT_EQ(&plain.network_executors().io, &plain.io());
}

TEST(ThreadPools, BlockingThreadsAreNamedAndShareTheWork) {
  ThreadPools pools("pool", 1, 2);
  std::mutex mutex;
  std::set<std::string> names;
  std::atomic<int> inside{0};
  // Lets a lone job leave its loop when the other never starts; otherwise stop() would wait for it
  // forever.
  std::atomic<bool> give_up{false};
  // Each job waits for the other, so both blocking threads must run one.
  for (int i = 0; i < 2; ++i) {
    asio::post(pools.blocking(), [&] {
      {
        std::lock_guard lock(mutex);
        names.insert(current_thread_name());
      }
      ++inside;
      while (inside.load() < 2 && !give_up) std::this_thread::yield();
    });
  }
  const bool both = test::wait_for([&] { return inside.load() == 2; });
  give_up = true;
  pools.stop();
  // Asserted only after stop(): returning earlier would destroy the locals while the jobs still
  // spin on them.
  ASSERT_TRUE(both);
  EXPECT_EQ(names, (std::set<std::string>{"pool-b0", "pool-b1"}));
}

TEST(ThreadPools, StopLeavesQueuedWorkUnrunAndMayBeCalledAgain) {
  ThreadPools pools("pool", 1, 1);
  std::atomic<bool> busy{false}, release{false};
  std::atomic<int> later{0};
  asio::post(pools.io(), [&] {
    busy = true;
    while (!release) std::this_thread::yield();
  });
  ASSERT_TRUE(test::wait_for([&] { return busy.load(); }));
  asio::post(pools.io(), [&] { ++later; });
  EXPECT_FALSE(pools.stopped());

  // stop() has to join the io thread, which is held busy until `release`, so it runs on a thread
  // of its own. Letting go only once stopped() is true means the queued task can no longer be
  // picked up.
  std::thread stopper([&] { pools.stop(); });
  ASSERT_TRUE(test::wait_for([&] { return pools.stopped(); }));
  release = true;
  stopper.join();
  // The second call finds the threads already joined and returns at once.
  pools.stop();
  EXPECT_TRUE(pools.stopped());
  EXPECT_EQ(later, 0);
}

}  // namespace
}  // namespace montaro::base
