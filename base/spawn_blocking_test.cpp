/*
 * Sends five pieces of work through spawn_blocking from one coroutine and records what each
 * brought back. They cover a value, void, a move-only value, and an exception from both the value
 * and the void form. The test thread polls the done flag and only then compares the recorded
 * fields.
 */
#include "base/spawn_blocking.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/thread_pools.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::base {
namespace {

namespace asio = boost::asio;
using Strand = asio::strand<asio::io_context::executor_type>;

// What each kind of work came back with, and whether the coroutine was back on its strand.
struct Seen {
  int value = 0;
  bool void_ran_off_io = false;
  int move_only = 0;
  std::string value_fault;
  std::string void_fault;
  int back_on_strand = 0;  // resumptions that found the coroutine on its strand
  std::atomic<bool> done{false};
};

// The coroutine keeps references to its arguments, so the caller must keep them alive until done
// is set.
asio::awaitable<void> use_the_pool(ThreadPools& pools, const Strand& strand, Seen& seen) {
  // The answer itself tells where the work ran: -1 on an io thread, 7 elsewhere.
  auto answer = [&pools] { return pools.on_io_thread() ? -1 : 7; };
  seen.value = co_await spawn_blocking(pools.blocking(), std::move(answer));
  // The bool counts as 0 or 1; with one addition after each of the five waits, the total must be
  // 5.
  seen.back_on_strand += strand.running_in_this_thread();

  auto nothing = [&pools, &seen] { seen.void_ran_off_io = !pools.on_io_thread(); };
  co_await spawn_blocking(pools.blocking(), std::move(nothing));
  seen.back_on_strand += strand.running_in_this_thread();

  auto owned = [] { return std::make_unique<int>(42); };
  // A unique_ptr can only be moved, so this compiles only if the result is never copied on its way
  // back; the leading star reads the int it owns.
  seen.move_only = *co_await spawn_blocking(pools.blocking(), std::move(owned));
  seen.back_on_strand += strand.running_in_this_thread();

  // The declared int return type selects the form that carries a value, though the lambda only
  // throws; throwing_void below takes the void form.
  auto throwing = []() -> int { throw std::runtime_error("no disk"); };
  try {
    (void)co_await spawn_blocking(pools.blocking(), std::move(throwing));
  } catch (const std::runtime_error& fault) {
    seen.value_fault = fault.what();
  }
  seen.back_on_strand += strand.running_in_this_thread();

  auto throwing_void = [] { throw std::runtime_error("no database"); };
  try {
    co_await spawn_blocking(pools.blocking(), std::move(throwing_void));
  } catch (const std::runtime_error& fault) {
    seen.void_fault = fault.what();
  }
  seen.back_on_strand += strand.running_in_this_thread();
  // Must stay last: once the test thread sees this atomic set, it reads the plain fields without a
  // lock.
  seen.done = true;
}

TEST(SpawnBlocking, AnswersAndFaultsComeBackOnTheCoroutinesStrand) {
  ThreadPools pools("io", 2, 1);
  Strand strand = asio::make_strand(pools.io());
  Seen seen;
  asio::co_spawn(strand, use_the_pool(pools, strand, seen), asio::detached);
  // ASSERT stops here on a timeout, since the fields below may still be changing.
  ASSERT_TRUE(test::wait_for([&] { return seen.done.load(); }));
  EXPECT_EQ(seen.value, 7);
  EXPECT_TRUE(seen.void_ran_off_io);
  EXPECT_EQ(seen.move_only, 42);
  EXPECT_EQ(seen.value_fault, "no disk");
  EXPECT_EQ(seen.void_fault, "no database");
  EXPECT_EQ(seen.back_on_strand, 5);
}

}  // namespace
}  // namespace montaro::base
