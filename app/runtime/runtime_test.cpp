/*
 * Tests the runtime with real threads, and its timer waits in virtual time: which pool runs which
 * work, where a coroutine resumes after blocking work, how a timer wait ends and what a shutdown
 * releases. The test thread polls atomics through test::wait_for and reads the other results only
 * after they show that the work is done.
 */
#include "app/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/runtime/runtime_asio.hpp"
#include "app/runtime/testing/manual_timers.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::runtime {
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
  // Each of the 20 rounds hands one piece of work to each pool, so 40 means that both sets are
  // complete.
  ASSERT_TRUE(test::wait_for([&] { return done == 40; }));
  std::lock_guard lock(mutex);
  for (auto id : task_threads) EXPECT_EQ(blocking_threads.count(id), 0u);
  EXPECT_EQ(task_threads.count(std::this_thread::get_id()), 0u);
}

// The pool's only blocking thread spins until release is set, so the task can run only if it has a
// thread of its own.
TEST(Runtime, BlockedPoolDoesNotStallTasks) {
  Runtime runtime(1, 1);
  std::atomic<bool> release{false}, task_ran{false};
  runtime.spawn_blocking([&] {
    while (!release) std::this_thread::yield();
  });
  runtime.spawn([&] { task_ran = true; });
  EXPECT_TRUE(test::wait_for([&] { return task_ran.load(); }));
  // The check above is an EXPECT and not an ASSERT so that this line runs even when it fails: the
  // destructor joins the spinning thread, which must be let go first.
  release = true;
}

TEST(Runtime, OnlyTaskWorkersSayTheyAre) {
  Runtime runtime(1, 1);
  // -1 means not run yet; the answers are stored as 0 or 1, so the wait below can tell a false
  // answer from a missing one.
  std::atomic<int> task{-1}, blocking{-1};
  runtime.spawn([&] { task = on_task_worker(); });
  runtime.spawn_blocking([&] { blocking = on_task_worker(); });
  ASSERT_TRUE(test::wait_for([&] { return task >= 0 && blocking >= 0; }));
  EXPECT_EQ(task, 1);
  EXPECT_EQ(blocking, 0);
  EXPECT_FALSE(on_task_worker());
}

namespace asio = boost::asio;
using Strand = asio::strand<asio::io_context::executor_type>;

// Filled in by use_the_pool on the runtime's threads and read by the test. Only done is atomic: it
// is set last, so once it reads true the plain fields before it are complete and visible.
struct Seen {
  bool started_on_worker = false;
  int value = 0;               // what the blocking work answered
  bool back_on_strand = false;
  std::string fault;           // what the throwing work threw
  std::atomic<bool> done{false};
};

asio::awaitable<void> use_the_pool(Runtime& runtime, const Strand& strand, Seen& seen) {
  seen.started_on_worker = on_task_worker();
  // The answer tells where the work ran: 7 on a thread that is no task worker, -1 on a task
  // worker.
  auto work = [] { return on_task_worker() ? -1 : 7; };
  seen.value = co_await spawn_blocking(runtime, std::move(work));
  // Checked after the co_await, when the coroutine has been away on the pool: it must be back on
  // its strand, not go on in the thread that did the work.
  seen.back_on_strand = strand.running_in_this_thread() && on_task_worker();
  auto throwing = []() -> int { throw std::runtime_error("no disk"); };
  try {
    (void)co_await spawn_blocking(runtime, std::move(throwing));
  } catch (const std::runtime_error& fault) {
    seen.fault = fault.what();
  }
  seen.done = true;
}

TEST(Runtime, CoroutinesBlockOnThePoolAndResumeOnTheirStrand) {
  Runtime runtime(2, 1);
  Strand strand = asio::make_strand(io_context(runtime));
  Seen seen;
  asio::co_spawn(strand, use_the_pool(runtime, strand, seen), asio::detached);
  ASSERT_TRUE(test::wait_for([&] { return seen.done.load(); }));
  EXPECT_TRUE(seen.started_on_worker);
  EXPECT_EQ(seen.value, 7);
  EXPECT_TRUE(seen.back_on_strand);
  EXPECT_EQ(seen.fault, "no disk");
}

// Both waits use one timer, so the second also shows that a timer which has fired can be started
// again. An outcome is stored before done goes up, which lets the test read the vector once done
// is 2.
asio::awaitable<void> wait_twice(Timer& timer, std::vector<bool>& outcomes, std::atomic<int>& done) {
  outcomes.push_back(co_await wait(timer, std::chrono::seconds(30)));
  ++done;
  outcomes.push_back(co_await wait(timer, std::chrono::seconds(30)));
  ++done;
}

TEST(Runtime, TimerWaitsEndWhenTheyFireOrAreCancelled) {
  Runtime runtime(1, 1);
  testing::ManualTimers timers;
  auto timer = timers.make();
  std::vector<bool> outcomes;
  std::atomic<int> done{0};
  asio::co_spawn(io_context(runtime), wait_twice(*timer, outcomes, done), asio::detached);
  ASSERT_TRUE(test::wait_for([&] { return timers.pending().size() == 1u; }));
  // At 29 of the 30 seconds the first wait is still pending; one more second fires it and gives
  // the true in outcomes. The second wait then starts with its full 30 seconds and is cancelled,
  // which gives the false.
  timers.advance(std::chrono::seconds(29));
  EXPECT_EQ(done, 0);
  timers.advance(std::chrono::seconds(1));
  // done alone isn't enough: it goes up before the second wait has started its timer, and a cancel
  // in that gap would find nothing to cancel.
  ASSERT_TRUE(test::wait_for([&] { return done == 1 && timers.pending().size() == 1u; }));
  timer->cancel();
  ASSERT_TRUE(test::wait_for([&] { return done == 2; }));
  EXPECT_EQ(outcomes, (std::vector<bool>{true, false}));
}

// A task parked when the program stops, holding what it uses.
asio::awaitable<void> park(std::shared_ptr<int> kept, std::atomic<bool>& parked) {
  // An expiry at the end of the clock's range keeps the coroutine suspended until the shutdown,
  // with kept alive in its frame.
  asio::steady_timer never(co_await asio::this_coro::executor,
                           asio::steady_timer::time_point::max());
  parked = true;
  boost::system::error_code ignored;
  co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  (void)kept;
}

// What a parked task holds goes with the shutdown, while the application that owns it still
// exists, not later with the runtime's contexts.
TEST(Runtime, ShutdownLetsGoOfWhatAParkedTaskHolds) {
  Runtime runtime(1, 1);
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;
  std::atomic<bool> parked{false};
  asio::co_spawn(io_context(runtime), park(held, parked), asio::detached);
  ASSERT_TRUE(test::wait_for([&] { return parked.load(); }));
  // Leaves the parked coroutine as the only owner, so watch expires only when its frame is
  // destroyed.
  held.reset();
  runtime.shutdown();
  EXPECT_TRUE(watch.expired()) << watch.use_count() << " still held";
}

}  // namespace
}  // namespace montaro::runtime
