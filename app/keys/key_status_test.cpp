/*
 * Checks that wake-ups are stored, merged and used up as one flag, and that the status slot stays
 * empty until a whole record is put in.
 */
#include "app/keys/key_status.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace montaro::keys {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

TEST(WakeSignal, SeveralWakeUpsCountAsOne) {
  WakeSignal signal;
  signal.wake();
  signal.wake();
  signal.wake();
  EXPECT_TRUE(signal.wait_for(milliseconds(0)));
  // The first wait used up the single flag that all three calls had set, so nothing is left for
  // this one.
  EXPECT_FALSE(signal.wait_for(milliseconds(0)));
}

TEST(WakeSignal, AWakeUpBeforeTheFirstWaitEndsItAtOnce) {
  WakeSignal signal;
  signal.wake();
  // The long timeout makes a lost wake-up plain: the test would hang instead of passing by chance.
  EXPECT_TRUE(signal.wait_for(hours(1)));
}

// Holds whether the wake-up comes before or during the wait. Joining first makes it sound to read
// the plain bool that the other thread wrote.
TEST(WakeSignal, WakesAWaitingThread) {
  WakeSignal signal;
  bool woken = false;
  std::jthread waiter([&] { woken = signal.wait_for(hours(1)); });
  signal.wake();
  waiter.join();
  EXPECT_TRUE(woken);
  EXPECT_FALSE(signal.wait_for(milliseconds(0)));
}

TEST(WakeSignal, TimesOutWithoutAWakeUp) {
  WakeSignal signal;
  EXPECT_FALSE(signal.wait_for(milliseconds(1)));
}

TEST(WakeSignal, TheProcessWideSignalIsOne) {
  EXPECT_EQ(&key_upkeep_signal(), &key_upkeep_signal());
  // The signal is shared by the whole process, so wake-ups left by other code are used up before
  // counting.
  while (key_upkeep_signal().wait_for(milliseconds(0))) {
  }
  wake_key_upkeep();
  wake_key_upkeep();
  EXPECT_TRUE(key_upkeep_signal().wait_for(milliseconds(0)));
  EXPECT_FALSE(key_upkeep_signal().wait_for(milliseconds(0)));
}

TEST(KeyStatusSlot, EmptyUntilTheFirstRoundEnds) {
  KeyStatusSlot slot;
  EXPECT_FALSE(slot.get());
  // Refused, and the next check shows that the attempt did not create a record.
  EXPECT_FALSE(slot.set_error("x"));
  EXPECT_FALSE(slot.get());

  KeyStatus status;
  status.state = "ready";
  status.waiting.push_back(
      KeyRequest{server::WorkspaceId(1), "Studio", server::UserId(2), "a@b.c", "code", "PK"});
  slot.replace(status);
  ASSERT_TRUE(slot.get());
  EXPECT_EQ(slot.get()->state, "ready");
  EXPECT_EQ(slot.get()->waiting.size(), 1u);
  EXPECT_FALSE(slot.get()->recovery);

  // Only the error changes; the waiting request put in before is still there.
  EXPECT_TRUE(slot.set_error("the server answered 500"));
  EXPECT_EQ(slot.get()->error, "the server answered 500");
  EXPECT_EQ(slot.get()->waiting.size(), 1u);

  // Replacing swaps the whole record, so neither the earlier error nor the waiting request carries
  // over.
  slot.replace(KeyStatus{"locked", {}, {}, {}, {}, {}, {}});
  EXPECT_EQ(slot.get()->state, "locked");
  EXPECT_FALSE(slot.get()->error);
  EXPECT_TRUE(slot.get()->waiting.empty());
}

// Holds only while nothing earlier in the same process has filled the shared slot, which is why
// the other slot test uses a local one.
TEST(KeyStatusSlot, TheProcessWideSlotStartsEmpty) { EXPECT_FALSE(last_key_status().get()); }

}  // namespace
}  // namespace montaro::keys
