/*
 * Checks that the slot hands out a check only for its own nonce, only within its life and only
 * once, and that a newer check pushes out the older. The present is passed to take as an argument,
 * so the tests need neither a running clock nor waiting.
 */
#include "app/storage/pending_offload.hpp"

#include <gtest/gtest.h>

namespace montaro::storage {
namespace {

using namespace std::chrono_literals;

// Any fixed instant would do, as take looks only at the difference between it and the time asked.
const std::chrono::steady_clock::time_point k_finished{std::chrono::hours(1000)};

PendingOffload check(std::string nonce) {
  return {std::move(nonce), {{"share:7:1", "a.mov", "ab", 2, "/d/a.mov"}}, "p1", k_finished, 3};
}

TEST(PendingOffloadSlot, OnlyTheLatestCheckOfTheNonceWithinItsLifeIsTaken) {
  struct Case {
    const char* name;
    const char* asked;
    std::chrono::seconds after;
    bool taken;
  };
  // An age equal to the life is too old, hence 599 s against 600 s. The nonce must match as a
  // whole: "17" does not take "17a".
  const Case cases[] = {
      {"at once", "17a", 0s, true},
      {"599 s after", "17a", 599s, true},
      {"600 s after", "17a", 600s, false},
      {"another nonce", "17b", 1s, false},
      {"a nonce that is its prefix", "17", 1s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PendingOffloadSlot slot;
    slot.replace(check("17a"));
    auto taken = slot.take(c.asked, k_finished + c.after);
    EXPECT_EQ(taken.has_value(), c.taken);
    if (taken) {
      EXPECT_EQ(taken->confirmed.size(), 1u);
      EXPECT_EQ(taken->workspace, 3);
      EXPECT_EQ(taken->project, "p1");
    }
    // Used once, whatever the outcome.
    EXPECT_FALSE(slot.take("17a", k_finished));
  }
}

TEST(PendingOffloadSlot, ANewerCheckReplacesTheOlder) {
  PendingOffloadSlot slot;
  slot.replace(check("1"));
  slot.replace(check("2"));
  EXPECT_FALSE(slot.take("1", k_finished));
  // The failed take above emptied the slot, so both checks are put in again before the newer one
  // is asked for.
  slot.replace(check("1"));
  slot.replace(check("2"));
  EXPECT_TRUE(slot.take("2", k_finished));
}

TEST(PendingOffloadSlot, EmptyAtStart) {
  PendingOffloadSlot slot;
  EXPECT_FALSE(slot.take("", k_finished));
}

}  // namespace
}  // namespace montaro::storage
