/*
 * Tests the background checker's timing and announcements, the minute rule of UpdateState and the
 * JSON form of UpdateInfo. The Checker fixture drives the real loop with manual timers and
 * scripted outcomes, so hours pass without waiting. The loop and the check run on the runtime's
 * threads, so a test advances the clock and then waits in rests_after before it looks at the
 * results.
 */
#include "app/updater/update_check_task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "app/runtime/runtime.hpp"
#include "app/runtime/testing/manual_timers.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::updater {
namespace {

using namespace std::chrono_literals;
using Outcome = base::Result<std::optional<FoundUpdate>>;

FoundUpdate found_update(std::string version, std::string notes) {
  return FoundUpdate{std::move(version), "0.4.8",       std::move(notes),
                     "2026-12-01",       "https://h/l", "s"};
}

// Starts the checker with a check that takes the next scripted outcome. Outcomes are best queued
// before start(), as a round that finds the queue empty reports no update.
class Checker : public ::testing::Test {
 protected:
  void start() {
    CheckerParts parts{timers_, state_,
                       [this]() -> Outcome {
                         std::lock_guard hold(mutex_);
                         ++checks_;
                         if (outcomes_.empty()) return std::optional<FoundUpdate>();
                         Outcome next = std::move(outcomes_.front());
                         outcomes_.pop_front();
                         return next;
                       },
                       [this] { ++changes_; }};
    // Returning before the 3 s wait is pending would let a test advance the clock too early, and
    // the wait would then count from the later time.
    start_update_checker(runtime_, std::move(parts));
    // The loop's first wait begins on its strand.
    ASSERT_TRUE(test::wait_for([&] { return timers_.pending() == std::vector{3000ms}; }));
  }
  void script(Outcome outcome) {
    std::lock_guard hold(mutex_);
    outcomes_.push_back(std::move(outcome));
  }
  int checks() {
    std::lock_guard hold(mutex_);
    return checks_;
  }
  // `n` checks have run and the checker rests for its period again.
  bool rests_after(int n) {
    // The count alone isn't enough, because it rises while the check is still running. The pending
    // 1,800 s wait shows that the round has also stored its result and made its announcement, so
    // changes_ and state_ can be compared without a race.
    return test::wait_for([&] {
      return checks() == n &&
             timers_.pending() == std::vector<std::chrono::milliseconds>{k_check_every};
    });
  }

  // The runtime outlives the timers: dropping the pending wait ends the checker on its strand.
  runtime::Runtime runtime_{1, 1};
  runtime::testing::ManualTimers timers_;
  UpdateState state_;
  // Guards outcomes_ and checks_, which the check uses on a pool thread while the test reads or
  // fills them.
  std::mutex mutex_;
  std::deque<Outcome> outcomes_;
  int checks_ = 0;
  std::atomic<int> changes_{0};
};

TEST_F(Checker, FirstChecksThreeSecondsAfterItStartsThenEveryHalfHour) {
  start();
  timers_.advance(2999ms);
  EXPECT_EQ(checks(), 0);
  timers_.advance(1ms);
  ASSERT_TRUE(rests_after(1));
  timers_.advance(k_check_every);
  ASSERT_TRUE(rests_after(2));
  EXPECT_EQ(changes_.load(), 0);  // nothing found, nothing was known
  EXPECT_EQ(state_.known(), std::nullopt);
}

// With no check begun, the request leaves a wake behind. The first pause doesn't use it up, so the
// wait after check one ends at once and check two runs with the clock still at 3 s.
TEST_F(Checker, AWakeBeforeTheFirstCheckGivesASecondRightAfterIt) {
  state_.ask_early_check(timers_.now());  // no check has begun yet
  start();
  timers_.advance(3s);
  ASSERT_TRUE(rests_after(2));
}

// The first check begins at 3 s. A request at 62 s is 59 s later and leaves no wake; one at 63 s
// is a full 60 s later and starts the second check long before the 1,800 s are over.
TEST_F(Checker, AnEarlyCheckComesOnlyAMinuteAfterTheLastBegan) {
  start();
  timers_.advance(3s);
  ASSERT_TRUE(rests_after(1));
  timers_.advance(59s);
  state_.ask_early_check(timers_.now());
  EXPECT_FALSE(state_.wake()->take());  // nothing was asked of the checker
  timers_.advance(1s);
  state_.ask_early_check(timers_.now());
  ASSERT_TRUE(rests_after(2));
}

// Each round takes one outcome, and the announcements add up to 1, 1, 1, 2 and 3: a new version,
// new notes only, a failure, a newer version, then nothing on offer.
TEST_F(Checker, TellsTheWindowsOnlyWhenTheVersionChanges) {
  script(std::optional(found_update("0.5.0", "First notes.")));
  script(std::optional(found_update("0.5.0", "Other notes.")));
  script(base::fail("The update host answered 500."));
  script(std::optional(found_update("0.6.0", "Newer.")));
  script(std::optional<FoundUpdate>());
  start();
  timers_.advance(3s);
  ASSERT_TRUE(rests_after(1));
  EXPECT_EQ(changes_.load(), 1);
  EXPECT_EQ(state_.known(), (UpdateInfo{"0.5.0", "0.4.8", "First notes."}));

  // The same version with other notes: nothing told, the notes replaced.
  timers_.advance(k_check_every);
  ASSERT_TRUE(rests_after(2));
  EXPECT_EQ(changes_.load(), 1);
  EXPECT_EQ(state_.known(), (UpdateInfo{"0.5.0", "0.4.8", "Other notes."}));

  // A failed check leaves what was found and tells nothing.
  timers_.advance(k_check_every);
  ASSERT_TRUE(rests_after(3));
  EXPECT_EQ(changes_.load(), 1);
  EXPECT_EQ(state_.known(), (UpdateInfo{"0.5.0", "0.4.8", "Other notes."}));

  timers_.advance(k_check_every);
  ASSERT_TRUE(rests_after(4));
  EXPECT_EQ(changes_.load(), 2);
  EXPECT_EQ(state_.known()->version, "0.6.0");

  // Nothing found any more: emptied, and told.
  timers_.advance(k_check_every);
  ASSERT_TRUE(rests_after(5));
  EXPECT_EQ(changes_.load(), 3);
  EXPECT_EQ(state_.known(), std::nullopt);
}

TEST(UpdateState, WakesForAnEarlyCheckByTheMinuteRule) {
  using TimePoint = UpdateState::TimePoint;
  const TimePoint began = TimePoint(std::chrono::hours(5));
  struct Case {
    std::optional<TimePoint> last;
    TimePoint asked;
    bool wakes;
  };
  // The limit is inclusive: 59,999 ms after the last check began is too early, 60 s is enough.
  // With no check noted the request wakes at once, and a time one second before the check began
  // counts as too early.
  for (const Case& c :
       {Case{std::nullopt, began, true}, Case{began, began, false}, Case{began, began + 59s, false},
        Case{began, began + 59999ms, false}, Case{began, began + 60s, true},
        Case{began, began + 3600s, true}, Case{began, began - 1s, false}}) {
    UpdateState state;
    if (c.last) state.check_began(*c.last);
    state.ask_early_check(c.asked);
    // take() also clears the wake, so the repeated requests below start from none.
    EXPECT_EQ(state.wake()->take(), c.wakes) << (c.asked - began).count();
    // One wake is remembered, however often it is given.
    state.ask_early_check(c.asked);
    state.ask_early_check(c.asked);
    EXPECT_EQ(state.wake()->take(), c.wakes);
    EXPECT_FALSE(state.wake()->take());
  }
}

// The return value tells whether the version changed, not whether something was stored: the second
// 1.0.0 gives false, yet its current version and notes replace the old ones. Going from nothing to
// nothing is no change, while going from a version to nothing is one.
TEST(UpdateState, TheVersionAloneDecidesAChange) {
  UpdateState state;
  EXPECT_EQ(state.known(), std::nullopt);
  EXPECT_FALSE(state.replace_known(std::nullopt));
  EXPECT_TRUE(state.replace_known(UpdateInfo{"1.0.0", "0.4.8", std::nullopt}));
  EXPECT_FALSE(state.replace_known(UpdateInfo{"1.0.0", "0.4.9", "Notes."}));
  EXPECT_EQ(state.known(), (UpdateInfo{"1.0.0", "0.4.9", "Notes."}));
  EXPECT_TRUE(state.replace_known(UpdateInfo{"1.0.1", "0.4.9", "Notes."}));
  EXPECT_TRUE(state.replace_known(std::nullopt));
  EXPECT_EQ(state.known(), std::nullopt);
}

// Missing notes are written as null, not left out, and an empty optional becomes a bare null.
TEST(UpdateInfo, IsWrittenInItsOrderWithNullNotes) {
  EXPECT_EQ(json::to_json(UpdateInfo{"0.5.0", "0.4.8", std::nullopt}),
            R"({"version":"0.5.0","current":"0.4.8","notes":null})");
  EXPECT_EQ(json::to_json(std::optional<UpdateInfo>()), "null");
}

}  // namespace
}  // namespace montaro::updater
