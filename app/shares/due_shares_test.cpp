/*
 * Checks the rules that make a share due, first on single entries and then on a table. Times are
 * offsets from one fixed moment passed in as the current time, so no test sleeps or depends on the
 * real clock.
 */
#include "app/shares/due_shares.hpp"

#include <gtest/gtest.h>

namespace montaro::shares {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Clock::time_point k_now = Clock::time_point(100'000s);

TEST(DueShares, TheFirstRuleThatHoldsMakesAShareDue) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> attempt_ago;  // none: never attempted
    bool changed;
    std::chrono::milliseconds event_ago;
    bool pending;
    bool due;
  } cases[] = {
      {"new in the table", std::nullopt, false, 0ms, false, true},
      {"quiet for 5 s after a change", 1s, true, 5s, false, true},
      {"changed 4.9 s ago: whole seconds", 1s, true, 4900ms, false, false},
      {"change dated in the future (postponed)", 1s, true, -25s, false, false},
      {"pending files, 20 s after the attempt", 20s, false, 0ms, true, true},
      {"pending files, 19.9 s after", 19900ms, false, 0ms, true, false},
      {"nothing pending, 599 s after", 599s, false, 0ms, false, false},
      {"600 s after the attempt", 600s, false, 0ms, false, true},
      {"attempt dated in the future", -30s, false, 0ms, true, false},
  };
  for (const Case& c : cases) {
    core::ShareEntry entry;
    // The watch state is built with the time of its last event. A negative offset puts that in the
    // future: minus 25 seconds gives 25 seconds after k_now, which counts as 0 elapsed.
    entry.watch = std::make_shared<core::WatchState>(k_now - c.event_ago);
    entry.watch->changed = c.changed;
    if (c.attempt_ago) entry.last_publish = k_now - *c.attempt_ago;
    if (c.pending) {
      // The snapshot stays unset unless the case has pending files, so the other cases also cover
      // an entry without one.
      entry.snapshot.emplace();
      entry.snapshot->pending = {"clip.mov"};
    }
    EXPECT_EQ(is_due(entry, k_now), c.due) << c.name;
  }
}

TEST(DueShares, ListsTheDueIdsOnly) {
  core::ShareTable::Map entries;
  for (std::int64_t id : {3, 5, 8}) {
    core::ShareEntry entry;
    entry.watch = std::make_shared<core::WatchState>(k_now);
    // Shares 3 and 8 were tried 1 second ago, below each limit, while 5 has no attempt and is due
    // at once.
    if (id != 5) entry.last_publish = k_now - 1s;
    entries[id] = std::move(entry);
  }
  EXPECT_EQ(due_shares(entries, k_now), std::vector<std::int64_t>{5});
  EXPECT_TRUE(due_shares({}, k_now).empty());
  // Being published already, a share isn't taken again, however due it is.
  entries.at(5).publishing = true;
  EXPECT_TRUE(due_shares(entries, k_now).empty());
}

}  // namespace
}  // namespace montaro::shares
