// The clip check against the stand-in Twitch over a real montaro.db: when it asks, from when, how
// far it pages, what it keeps of what it read, and what a failing page leaves behind.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/twitch/clip_check.hpp"
#include "app/twitch/place_clips.hpp"
#include "app/twitch/testing/twitch_fixture.hpp"
#include "app/twitch/twitch_api.hpp"
#include "app/twitch/twitch_state.hpp"

namespace montaro::twitch {
namespace {

using test::ScriptedReply;
using test::twitch_clip;
using test::TwitchRequest;
using test::TwitchRoute;

constexpr std::int64_t k_at_10_00_30_5 = 1714557630500;  // 2024-05-01T10:00:30.500Z
constexpr std::int64_t k_at_12 = 1714564800000;          // 2024-05-01T12:00:00Z
// Two hours after `k_at_12`, so a run counts as recent when it ended after 08:00 on the same day.
constexpr std::int64_t k_at_14 = 1714572000000;          // the check's time
constexpr std::int64_t k_hour = 3'600'000;
constexpr std::int64_t k_six_hours = 21'600'000;
// Far from the clock's time, so a test can tell a check that noted its time from one that left the
// old value.
constexpr std::int64_t k_earlier_check = 1234;
constexpr const char* k_in_run = "2024-05-01T12:30:00Z";
constexpr const char* k_before_runs = "2024-04-01T12:00:00Z";  // no run holds it

ScriptedReply page_reply(nlohmann::json clips, std::optional<std::string> cursor = std::nullopt) {
  // The pagination object is there even without a cursor; left empty, it marks the last page.
  nlohmann::json body = {{"data", std::move(clips)}, {"pagination", nlohmann::json::object()}};
  if (cursor) body["pagination"]["cursor"] = *cursor;
  return ScriptedReply::with(200, body.dump());
}

// Linked as "4/2", the clock at 14:00 UTC, an earlier check noted.
struct Checker : testing::TwitchFixture {
  Checker() {
    sign_in();
    // The slash makes the id one that must be encoded in the query.
    app.setting("twitch_user_id", "4/2");
    app.clock.set_system(std::chrono::system_clock::time_point(std::chrono::milliseconds(k_at_14)));
    update_twitch_state(*app.state, [](TwitchState& s) { s.last_check = k_earlier_check; });
  }

  void add_run(std::int64_t start, std::int64_t end) {
    auto connection = app.state->lock_database();
    auto ran = connection->db.run(
        "INSERT INTO stream_runs (wall_start, wall_end, open) VALUES (?1, ?2, 0)", start, end);
    // ASSERT_TRUE needs a function that returns void and leaves only this helper, so the test
    // itself runs on after a failed insert.
    ASSERT_TRUE(ran) << ran.error().full_text();
  }
  // The placing sweep only runs for a PC signed in to the service.
  void signed_in_to_service() { app.setting("server_device_id", "device-1"); }
  // Drives the coroutine to its end, so the rows, requests and state can be read straight after
  // it.
  base::Status check() { return app.run(check_twitch_clips(app.app)); }
  std::vector<TwitchClip> stored() {
    auto connection = app.state->lock_database();
    return load_twitch_clips(*connection).value();
  }
  std::optional<TwitchClip> stored(const std::string& id) {
    // Reads the whole table and returns a copy of the row. The temporary list lives until the loop
    // ends.
    for (TwitchClip& clip : stored()) {
      if (clip.id == id) return clip;
    }
    return std::nullopt;
  }
  std::vector<TwitchRequest> queries() { return twitch.requests(TwitchRoute::clips); }
  std::optional<std::int64_t> last_check() { return copy_twitch_state(*app.state).last_check; }
};

// Both sides of the six-hour limit, plus stored times at the ends of the integer range.
TEST(ClipCheck, AsksOnlyWhenARunEndedUnderSixHoursAgo) {
  constexpr std::int64_t k_min = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    bool asks;
  };
  // At 14:00 a run that ended at 08:00 is exactly 21,600,000 ms old and no longer counts; one that
  // ended 1 ms later is 21,599,999 ms old and does. For the smallest time the difference overflows
  // and is clamped to the largest value, so it counts as old. The largest time gives a negative
  // difference, so it counts as recent.
  const Case cases[] = {
      {{}, false},
      {{{k_at_14 - 2 * k_six_hours, k_at_14 - k_six_hours}}, false},
      {{{k_at_14 - 2 * k_six_hours, k_at_14 - k_six_hours + 1}}, true},
      {{{k_min, k_min}}, false},  // a difference beyond the range still compares right
      {{{k_max, k_max}}, true},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, so the runs and requests of one don't count in the next.
    Checker f;
    for (auto [start, end] : c.runs) f.add_run(start, end);
    auto checked = f.check();
    ASSERT_TRUE(checked) << checked.error().full_text();
    EXPECT_EQ(f.queries().size(), c.asks ? 1u : 0u) << ::testing::PrintToString(c.runs);
    // A check with nothing to ask succeeds too, but it leaves the time of the earlier check in
    // place.
    EXPECT_EQ(f.last_check(), c.asks ? k_at_14 : k_earlier_check);
  }
}

TEST(ClipCheck, AsksFromAMinuteBeforeTheEarliestRecentRun) {
  Checker f;
  // This run started at 00:00:30.5, before the others, so it would set the start time if it were
  // counted.
  f.add_run(k_at_10_00_30_5 - 10 * k_hour, k_at_14 - k_six_hours);  // too old to count
  f.add_run(k_at_12, k_at_12 + k_hour);
  // Added after the 12:00 run although it began earlier, so taking the first row instead of the
  // smallest start would fail.
  f.add_run(k_at_10_00_30_5, k_at_10_00_30_5 + k_hour);
  auto checked = f.check();
  ASSERT_TRUE(checked) << checked.error().full_text();
  auto sent = f.queries();
  ASSERT_EQ(sent.size(), 1u);
  // 10:00:30.500 less a minute is 09:59:30.500, and the query time drops the half second. "/" and
  // ":" are sent as %2F and %3A; query_field() below gives them decoded.
  EXPECT_EQ(sent[0].query, "broadcaster_id=4%2F2&first=100&started_at=2024-05-01T09%3A59%3A30Z");
  EXPECT_EQ(sent[0].query_field("started_at"), "2024-05-01T09:59:30Z");
  EXPECT_EQ(sent[0].query_field("broadcaster_id"), "4/2");
}

TEST(ClipCheck, WithoutAUserIdAsksNothing) {
  Checker f;
  // A recent run is present, so only the missing user id can keep the check from asking.
  f.add_run(k_at_12, k_at_14);
  {
    auto connection = f.app.state->lock_database();
    // The block gives the database lock back before check(), which takes it itself.
    ASSERT_TRUE(core::delete_setting(*connection, "twitch_user_id"));
  }
  auto checked = f.check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(base::error_text(checked.error()), k_connect_first);
  EXPECT_TRUE(f.queries().empty());
}

TEST(ClipCheck, KeepsWhatEachCheckReadsByTheUpsertRules) {
  Checker f;
  f.add_run(k_at_12, k_at_14);
  auto answer = [&f](nlohmann::json clips) {
    // Replaces the handler of the step before, so every check gets one page without a cursor. The
    // handler holds its own copy of the clips because it is called after this statement.
    f.twitch.set_handler(TwitchRoute::clips,
                         [clips](const TwitchRequest&) { return page_reply(clips); });
    auto checked = f.check();
    ASSERT_TRUE(checked) << checked.error().full_text();
  };

  // A missing duration and one written as text both fall back to 30 s, while the number 30.5 gives
  // 30500 ms.
  nlohmann::json no_duration = twitch_clip("b", k_in_run);
  no_duration.erase("duration");
  nlohmann::json text_duration = twitch_clip("c", k_in_run);
  text_duration["duration"] = "30.5";
  nlohmann::json float_offset = twitch_clip("d", k_in_run);
  float_offset["vod_offset"] = 95.0;
  answer({twitch_clip("a", k_in_run, std::nullopt, "First", 30.5), no_duration, text_duration,
          float_offset});
  TwitchClip a = f.stored("a").value();
  EXPECT_EQ(a.title, "First");
  EXPECT_EQ(a.creator, "Viewer");
  EXPECT_EQ(a.url, "https://clips.twitch.tv/a");
  EXPECT_EQ(a.duration_ms, 30500);
  // 12:30 is half an hour, 1,800,000 ms, after `k_at_12`.
  EXPECT_EQ(a.created_ms, k_at_12 + k_hour / 2);
  EXPECT_EQ(a.vod_offset, std::nullopt);
  EXPECT_EQ(f.stored("b")->duration_ms, 30000);
  EXPECT_EQ(f.stored("c")->duration_ms, 30000);
  EXPECT_EQ(f.stored("d")->vod_offset, std::nullopt);  // 95.0 is no integer

  {
    auto connection = f.app.state->lock_database();
    // A placement is saved between two checks, so the comparisons below would notice an upsert
    // that wiped it.
    ASSERT_TRUE(save_clip_placement(*connection, "a", "note-a", 7, false, "/rec/a.mkv", 1800000));
  }
  a = f.stored("a").value();

  // Seen again with a new title, an offset and other values that are kept from the first time.
  nlohmann::json changed = twitch_clip("a", "2024-05-01T12:40:00Z", 95, "Second", 12);
  changed["creator_name"] = "Someone else";
  changed["url"] = "https://elsewhere/a";
  answer({changed});
  // Built from the stored row, so comparing whole clips shows that only the title and offset
  // changed. Creator, address, duration, creation time and placement stay, although the reply
  // brings 12:40 and 12 s.
  TwitchClip expected = a;
  expected.title = "Second";
  expected.vod_offset = 95;
  EXPECT_EQ(f.stored("a"), expected);

  answer({twitch_clip("a", k_in_run, std::nullopt, "Third")});
  expected.title = "Third";
  EXPECT_EQ(f.stored("a"), expected);  // a later check without an offset keeps 95

  nlohmann::json float_again = twitch_clip("a", k_in_run, std::nullopt, "Third");
  // A float reads as no offset, so it must leave the stored 95 alone and not clear it.
  float_again["vod_offset"] = 95.0;
  answer({float_again});
  EXPECT_EQ(f.stored("a"), expected);
  // Clip "a" came four times but still has one row, next to "b", "c" and "d".
  EXPECT_EQ(f.stored().size(), 4u);
}

TEST(ClipCheck, ACursorOnEveryPageStopsAfterTenRequests) {
  Checker f;
  f.signed_in_to_service();
  f.add_run(k_at_12, k_at_14);
  // Twelve pages are ready and each names a next one, so only the limit of ten requests can end
  // the paging.
  for (int i = 1; i <= 12; ++i) {
    f.twitch.add_clip_page(
        nlohmann::json::array({twitch_clip("p" + std::to_string(i), k_before_runs)}),
        "cursor " + std::to_string(i));
  }
  auto checked = f.check();
  ASSERT_TRUE(checked) << checked.error().full_text();
  auto sent = f.queries();
  ASSERT_EQ(sent.size(), 10u);
  EXPECT_EQ(sent[0].query_field("after"), std::nullopt);
  for (std::size_t i = 1; i < sent.size(); ++i) {
    // Each request carries the cursor of the page before it: the second sends "cursor 1", the
    // tenth "cursor 9".
    EXPECT_EQ(sent[i].query_field("after"), "cursor " + std::to_string(i));
  }
  EXPECT_NE(sent[9].query.find("&after=cursor+9"), std::string::npos);
  EXPECT_EQ(f.stored().size(), 10u);
  // Reaching the limit counts as a complete check, so the time is noted even though a next page
  // was offered.
  EXPECT_EQ(f.last_check(), k_at_14);
  // The sweep ran: a clip made outside every run got its reason.
  EXPECT_EQ(f.stored("p1")->reason, k_no_stream_reason);
}

TEST(ClipCheck, AFailingPageKeepsEarlierPagesAndNotesNoCheck) {
  Checker f;
  // With this setting the sweep could run, so the missing reasons at the end come from the failed
  // check alone.
  f.signed_in_to_service();
  f.add_run(k_at_12, k_at_14);
  // Answers by cursor: no cursor gives page one, "c1" gives page two, and the third request is
  // refused.
  f.twitch.set_handler(TwitchRoute::clips, [](const TwitchRequest& request) {
    const auto after = request.query_field("after");
    if (!after) return page_reply({twitch_clip("one", k_before_runs)}, "c1");
    if (after == "c1") return page_reply({twitch_clip("two", k_before_runs)}, "c2");
    return test::twitch_refusal(429, "Too Many Requests");
  });
  auto checked = f.check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(base::error_text(checked.error()), k_slow_down);
  // Two pages and the refusal: the refused page isn't asked for again within the same check.
  EXPECT_EQ(f.queries().size(), 3u);
  auto rows = f.stored();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "one");
  EXPECT_EQ(rows[1].id, "two");
  EXPECT_EQ(f.last_check(), k_earlier_check);
  for (const TwitchClip& clip : rows) EXPECT_EQ(clip.reason, std::nullopt);  // no sweep
}

}  // namespace
}  // namespace montaro::twitch
