// The status map on its own: entries made by a step before their job, joining or starting a
// clip's job, and forgetting everything unless a clip is working.

#include "app/media/prepare_status_map.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace montaro::media::prepare_status_map_tests {
namespace {

// A progress report may arrive for a key without an entry. The two setters go through `change`, so
// each must leave the other's field as it was.
TEST(StatusMap, AStepBeforeItsJobMakesTheDefaultEntryAndSetsOnlyItsField) {
  PrepareStatusMap map;
  map.set_percent("k", 40);
  const auto entry = map.lookup("k");
  ASSERT_TRUE(entry);
  PrepareStatus expected;
  expected.percent = 40;
  EXPECT_EQ(*entry, expected);
  map.set_step("k", "Making thumbnails");
  EXPECT_EQ(map.lookup("k")->percent, 40u);
  EXPECT_EQ(map.lookup("k")->step, "Making thumbnails");
  // The status stays empty, which is none of the named states, so such an entry neither counts as
  // pending nor keeps a job from starting.
  EXPECT_EQ(map.lookup("k")->status, "");
  EXPECT_FALSE(map.lookup("other"));
}

// Each row stores at most one entry in a fresh map and makes one call, so no mark from an earlier
// row can affect the answer.
TEST(StatusMap, JoinsARunningJobAndStartsOtherwise) {
  struct Case {
    const char* name;
    std::optional<PrepareStatus> entry;
    bool again;
    bool starts;
  };
  PrepareStatus failed = status_of("failed", 30, "Making thumbnails");
  failed.error = "FFmpeg stopped: no reason given";
  // Only "failed" depends on `again`: waiting and working are joined even with it set, while
  // "done" and the empty status start without it.
  const std::vector<Case> cases{
      {"no entry", std::nullopt, false, true},
      {"waiting", waiting_status(), true, false},
      {"working", status_of("working", 60, "Making a review copy"), true, false},
      {"failed", failed, false, false},
      {"failed, asked again", failed, true, true},
      {"done without its record", status_of("done", 100), false, true},
      {"made by a step", status_of("", 20), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrepareStatusMap map;
    if (c.entry) map.replace("k", *c.entry);
    auto joined = map.join_or_start("k", c.again);
    ASSERT_EQ(std::holds_alternative<PrepareStatusMap::Start>(joined), c.starts);
    // A joined caller gets the whole stored entry, including the percent, step and error text.
    if (!c.starts) {
      EXPECT_EQ(std::get<PrepareStatus>(joined), *c.entry);
    }
  }
}

TEST(StatusMap, OneCallerStartsAClipWhileOthersAreToldItWaits) {
  PrepareStatusMap map;
  {
    // `first` holds the mark until the end of this block, so the calls below run while the clip is
    // being started.
    auto first = map.join_or_start("k", false);
    ASSERT_TRUE(std::holds_alternative<PrepareStatusMap::Start>(first));
    // Asking again does not get past the mark; with no entry stored, the answer is built by
    // `waiting_status`.
    auto second = map.join_or_start("k", true);
    ASSERT_TRUE(std::holds_alternative<PrepareStatus>(second));
    EXPECT_EQ(std::get<PrepareStatus>(second), waiting_status());
    EXPECT_FALSE(map.lookup("k")) << "nothing stored yet";
    // Other clips are not held up.
    EXPECT_TRUE(std::holds_alternative<PrepareStatusMap::Start>(map.join_or_start("other", false)));
  }
  // Dropped without storing: the next call starts the clip.
  auto again = map.join_or_start("k", false);
  ASSERT_TRUE(std::holds_alternative<PrepareStatusMap::Start>(again));
  // From here the stored entry, no longer the mark, makes the next call join.
  std::get<PrepareStatusMap::Start>(again).store(waiting_status());
  EXPECT_EQ(map.lookup("k"), waiting_status());
  EXPECT_TRUE(std::holds_alternative<PrepareStatus>(map.join_or_start("k", false)));
}

// One working clip protects every entry, including the waiting "a". Once "b" is done, the waiting
// entry alone does not stop the clearing and both are forgotten.
TEST(StatusMap, ForgetsEverythingUnlessAClipWorks) {
  PrepareStatusMap map;
  map.replace("a", waiting_status());
  map.replace("b", status_of("working", 10));
  EXPECT_TRUE(map.any_working());
  EXPECT_FALSE(map.clear_unless_working());
  EXPECT_TRUE(map.lookup("a"));
  map.replace("b", status_of("done", 100));
  EXPECT_FALSE(map.any_working());
  EXPECT_TRUE(map.clear_unless_working());
  EXPECT_FALSE(map.lookup("a"));
  EXPECT_FALSE(map.lookup("b"));
}

}  // namespace
}  // namespace montaro::media::prepare_status_map_tests
