/*
 * Exercises the strand that guards the download records, first on a single thread and then on a
 * pool. Most tests go through ask, which spawns Downloads::run on an io_context, drives that
 * context until it is idle and returns the answer. The later tests spawn coroutines themselves to
 * observe order, the executor used and mutual exclusion. They use local lambdas as coroutines,
 * which must outlive the coroutines because the captures live in the lambda and not in the
 * coroutine's frame.
 */
#include "app/core/downloads.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/test_support.hpp"

namespace montaro::core {

namespace {

namespace asio = boost::asio;

StopFlag new_flag() { return std::make_shared<std::atomic<bool>>(false); }

// `fn(records)` run on the service's strand over `context`, which runs until it is done.
template <class Fn>
auto ask(asio::io_context& context, Downloads& downloads, Fn fn) {
  auto answer = asio::co_spawn(context, downloads.run(std::move(fn)), asio::use_future);
  // A context that ran out of work stays stopped, and run would return at once; this lets ask be
  // called repeatedly on the same one.
  context.restart();
  context.run();
  // run has returned with no work left, so the future is ready and get does not block.
  return answer.get();
}

TEST(DownloadsTest, StartsWithNothingRunningAndNotStopping) {
  asio::io_context context;
  Downloads downloads(context.get_executor());
  EXPECT_TRUE(
      ask(context, downloads, [](DownloadRecords& records) { return records.running.empty(); }));
  EXPECT_FALSE(ask(context, downloads, [](DownloadRecords& records) { return records.stopping; }));
}

TEST(DownloadsTest, StoppingStartsClearAndStaysSet) {
  asio::io_context context;
  Downloads downloads(context.get_executor());
  auto stopping = [](DownloadRecords& records) { return records.stopping; };
  EXPECT_FALSE(ask(context, downloads, stopping));
  ask(context, downloads, [](DownloadRecords& records) { records.stopping = true; });
  EXPECT_TRUE(ask(context, downloads, stopping));
  EXPECT_TRUE(ask(context, downloads, stopping));
}

TEST(DownloadsTest, RunningDownloadsShareTheirStopFlags) {
  asio::io_context context;
  Downloads downloads(context.get_executor());
  StopFlag flag = new_flag();
  // The map holds a copy of the shared pointer, so setting the flag through the records is seen by
  // the test's own handle.
  ask(context, downloads,
      [&](DownloadRecords& records) { records.running.emplace(PullId{7}, flag); });
  ask(context, downloads, [](DownloadRecords& records) {
    for (auto& [id, stop] : records.running) stop->store(true);
  });
  EXPECT_TRUE(flag->load());
  ask(context, downloads, [](DownloadRecords& records) { records.running.erase(PullId{7}); });
  EXPECT_TRUE(
      ask(context, downloads, [](DownloadRecords& records) { return records.running.empty(); }));
}

TEST(DownloadsTest, RunsInTheOrderAsked) {
  asio::io_context context;
  Downloads downloads(context.get_executor());
  std::vector<int> order;
  auto task = [&](int n) -> asio::awaitable<void> {
    auto record = [&order, n](DownloadRecords&) { order.push_back(n); };
    co_await downloads.run(std::move(record));
  };
  for (int n = 0; n < 5; ++n) asio::co_spawn(context, task(n), asio::detached);
  // co_spawn only queues the coroutines; nothing runs until someone drives the context.
  EXPECT_TRUE(order.empty());
  context.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// The records are changed on the service's own executor, never on the caller's; the caller goes
// on on its own executor with the answer.
TEST(DownloadsTest, RunsOnItsOwnStrandAndResumesTheCallerOnItsExecutor) {
  asio::io_context service_context;
  asio::io_context caller_context;
  Downloads downloads(service_context.get_executor());
  bool ran = false;
  std::optional<std::size_t> answer;
  auto caller = [&]() -> asio::awaitable<void> {
    auto add = [&ran](DownloadRecords& records) {
      ran = true;
      records.running[PullId{3}] = new_flag();
      return records.running.size();
    };
    answer = co_await downloads.run(std::move(add));
  };
  asio::co_spawn(caller_context, caller(), asio::detached);
  // Takes the caller up to its co_await, which hands the function over to the other context. That
  // one hasn't been driven yet, so ran is still false.
  caller_context.poll();
  EXPECT_FALSE(ran);
  service_context.poll();
  EXPECT_TRUE(ran);
  // The function is done, but the answer waits for the caller's own context to be driven again.
  EXPECT_EQ(answer, std::nullopt);
  // Clears the stopped state that the earlier poll leaves if it found no work remaining.
  caller_context.restart();
  caller_context.poll();
  EXPECT_EQ(answer, 1u);
}

TEST(DownloadsTest, RunsOneAtATimeAcrossThreads) {
  asio::thread_pool pool(4);
  Downloads downloads(pool.get_executor());
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> finished{0};
  auto task = [&](int n) -> asio::awaitable<void> {
    auto add = [&, n](DownloadRecords& records) {
      // fetch_add returns the value before the addition: 0 for a function that is alone, 1 or more
      // if another is still inside.
      if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
      records.running[PullId{n}] = new_flag();
      // Long enough for a second thread to come in, were it let in.
      for (int turn = 0; turn < 100; ++turn) std::this_thread::yield();
      inside.fetch_sub(1);
    };
    co_await downloads.run(std::move(add));
    finished.fetch_add(1);
  };
  constexpr int k_tasks = 40;
  for (int n = 0; n < k_tasks; ++n) asio::co_spawn(pool, task(n), asio::detached);
  // Waits for the coroutines to finish and not just to be spawned, so the counters are final when
  // read.
  ASSERT_TRUE(test::wait_for([&] { return finished.load() == k_tasks; }));
  EXPECT_EQ(overlaps.load(), 0);
  std::size_t runs = 0;
  auto count = [&]() -> asio::awaitable<void> {
    auto read = [](DownloadRecords& records) { return records.running.size(); };
    // A plain variable written on a pool thread; the atomic increment after it lets the test read
    // it once it has seen the new count.
    runs = co_await downloads.run(std::move(read));
    finished.fetch_add(1);
  };
  asio::co_spawn(pool, count(), asio::detached);
  ASSERT_TRUE(test::wait_for([&] { return finished.load() == k_tasks + 1; }));
  pool.join();
  // Each task uses its own id, so 40 entries mean that no insertion was lost.
  EXPECT_EQ(runs, static_cast<std::size_t>(k_tasks));
}

}  // namespace
}  // namespace montaro::core
