/*
 * Checks that a resume posts its handler to the right executor and that a parked coroutine wakes
 * on its strand. The first three tests drive an io_context by hand on the test's own thread, so
 * nothing posted can run before io.run(). The last one runs the context on a second thread and
 * completes the wait from a third, in a separate pool.
 */
#include "base/resume_on.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/test_support.hpp"

namespace montaro::base {
namespace {

namespace asio = boost::asio;
using Strand = asio::strand<asio::io_context::executor_type>;

TEST(ResumeOn, RunsTheHandlerOnItsExecutorNeverInline) {
  asio::io_context io;
  Strand strand = asio::make_strand(io);
  bool ran = false;
  bool on_strand = false;
  std::string got;
  auto resume = resume_on<std::string>(strand, [&](std::string value) {
    ran = true;
    on_strand = strand.running_in_this_thread();
    got = std::move(value);
  });
  resume("ticket");
  // The handler is only queued at this point; had it been called inline, ran would already be
  // true.
  EXPECT_FALSE(ran) << "the waiter runs only on its executor, not in the completer's call";
  io.run();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(on_strand);
  EXPECT_EQ(got, "ticket");
}

TEST(ResumeOn, TakesMoveOnlyHandlersAndValues) {
  asio::io_context io;
  auto kept = std::make_unique<int>(5);
  int sum = 0;
  // The lambda owns a unique_ptr and so can't be copied, while std::function needs a copyable
  // target; resume_on bridges this by keeping the handler in a shared_ptr.
  auto resume = resume_on<std::unique_ptr<int>>(
      io.get_executor(), [kept = std::move(kept), &sum](std::unique_ptr<int> value) { sum = *kept + *value; });
  // Both copies share that one handler, and calling it moves from it, so only one of them may be
  // called. The sum is 5 + 2 = 7.
  Resume<std::unique_ptr<int>> copy = resume;  // copyable, to be kept in a list of waiters
  copy(std::make_unique<int>(2));
  io.run();
  EXPECT_EQ(sum, 7);
}

TEST(ResumeOn, FindsTheHandlersOwnExecutor) {
  asio::io_context io;
  Strand strand = asio::make_strand(io);
  bool on_strand = false;
  // No executor is passed, so this takes the overload that asks the handler for its associated
  // one, here the strand given to bind_executor.
  auto resume = resume_on<>(asio::bind_executor(strand, [&] { on_strand = strand.running_in_this_thread(); }));
  resume();
  io.run();
  EXPECT_TRUE(on_strand);
}

// A coroutine parked on its strand, completed from a thread of another pool, wakes on its strand
// with what the completer gave.
TEST(AsyncPark, WakesTheCoroutineOnItsStrandWithTheValue) {
  asio::io_context io;
  asio::thread_pool other(1);
  Strand strand = asio::make_strand(io);
  struct Seen {
    int value = 0;
    bool on_strand = false;
    bool at_once_on_strand = false;
    // The only field read while the coroutine may still be writing; the plain ones are read after
    // the runner thread is joined.
    std::atomic<bool> done{false};
  } seen;
  auto parked = [&]() -> asio::awaitable<void> {
    auto from_other = [&other](Resume<int> resume) { asio::post(other, [resume] { resume(41); }); };
    seen.value = co_await async_park<int>(asio::use_awaitable, from_other);
    seen.on_strand = strand.running_in_this_thread();
    // Resumed at once by the initiation itself: still posted, still on the strand.
    auto at_once = [](Resume<int> resume) { resume(1); };
    // Adds 1 to the 41 from the first wait, giving the 42 checked below.
    seen.value += co_await async_park<int>(asio::use_awaitable, at_once);
    seen.at_once_on_strand = strand.running_in_this_thread();
    seen.done = true;
  };
  asio::co_spawn(strand, parked, asio::detached);
  // Keeps io.run() from returning for lack of queued handlers while the value is on its way from
  // the other pool.
  auto work = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  // The deadline only ends a test that has gone wrong.
  const bool done = test::wait_for([&] { return seen.done.load(); }, std::chrono::seconds(30));
  work.reset();
  // Makes run() return even if the coroutine is still parked after the deadline, so that the join
  // can finish.
  io.stop();
  runner.join();
  other.join();
  // Asserted only after the joins: a failed ASSERT returns from the test, and destroying a
  // joinable std::thread would end the process.
  ASSERT_TRUE(done);
  EXPECT_EQ(seen.value, 42);
  EXPECT_TRUE(seen.on_strand);
  EXPECT_TRUE(seen.at_once_on_strand);
}

}  // namespace
}  // namespace montaro::base
