// The clip-time rule, the query's start time and path, and one page of the clip list as read.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "app/twitch/clip_check.hpp"
#include "json/parse.hpp"

namespace montaro::twitch {
namespace {

constexpr std::int64_t k_noon = 1714564800000;  // 2024-05-01T12:00:00Z
constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t k_min = std::numeric_limits<std::int64_t>::min();

json::Value clip_reply(std::string_view text) {
  // A text that doesn't parse marks the test as failed, but an empty value is still returned,
  // since ASSERT can't be used in a function with a result.
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value{};
}

// Covers zones, fractions, loose forms that are accepted, failures and overflow.
TEST(ClipTime, ReadsTheRuleStepByStep) {
  struct Case {
    const char* text;
    std::int64_t expected;
  };
  // The zone's offset is subtracted: 14:00+02:00 is 12:00 UTC, and 12:00:00.5+02:00 is 10:00:00.5,
  // so 7,200,000 ms less and 500 more than noon. Digits past the third of a fraction are cut, so
  // .123456 adds 123. At the upper end, 9223372036854775.807 s is exactly the largest value in ms,
  // and .808 is one too many. The epoch's own 0 looks the same as a failure.
  const Case cases[] = {
      {"2024-05-01T12:00:00Z", k_noon},
      {"2024-05-01T14:00:00+02:00", k_noon},
      {"2024-05-01T07:00:00-05:00", k_noon},
      {"2024-05-01T12:00:00.5Z", k_noon + 500},
      {"2024-05-01T12:00:00.25Z", k_noon + 250},
      {"2024-05-01T12:00:00.123456Z", k_noon + 123},
      {"2024-05-01T12:00:00.5+02:00", k_noon - 7200000 + 500},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1000},
      {"2000-02-29T00:00:00Z", 951782400000},
      {"0000-03-01T00:00:00Z", -62162035200000},
      {"+2024-+05-01T12:00:00Z", k_noon},      // a leading "+" is allowed on every number
      {"2024-05-01-07T12:00:00:99Z", k_noon},  // further pieces are ignored
      {"2024-04-31T12:00:00Z", k_noon},        // no range test: the 31st of April is May 1st
      {"2024-05-01T11:60:00Z", k_noon},
      // Failures give 0.
      {"2024-05-01 12:00:00Z", 0},        // no "T"
      {"2024-05-01T12:00:00", 0},         // no zone
      {"2024-05-01T12:00:00+0200", 0},    // a zone without ":"
      {"2024-05-01T12:00:00+02:-30", 0},  // the last sign starts the zone
      {"2024-05T12:00:00Z", 0},
      {"2024-05-01T12:00Z", 0},
      {"2024-05-01TZ", 0},
      {"2024-05-01T", 0},
      {"T", 0},
      {"", 0},
      {"2024-05-01T12:00:00.5xZ", 0},
      {"2024-05-01T12:00:00.Z", k_noon},  // an empty fraction
      {"2024-5-01T12:00: 00Z", 0},
      {"2024--01T12:00:00Z", 0},
      {"+-2024-05-01T12:00:00Z", 0},
      {"2024-05-01T12:00:00+02:00Z", 0},
      {"2024-05-01T12:00:00z", 0},
      // Overflow anywhere fails rather than wrapping.
      {"9223372036854775808-05-01T12:00:00Z", 0},
      {"9223372036854775807-05-01T12:00:00Z", 0},
      {"-9223372036854775808-01-01T00:00:00Z", 0},
      {"2024-01-9223372036854775807T00:00:00Z", 0},
      {"1970-01-01T2562047788015216:00:00Z", 0},
      {"1970-01-01T00:00:00+-9223372036854775808:00", 0},
      {"1970-01-01T00:00:9223372036854776Z", 0},
      {"1970-01-01T00:00:9223372036854775.808Z", 0},
      {"1970-01-01T00:00:9223372036854775.807Z", k_max},
  };
  for (const Case& c : cases) EXPECT_EQ(clip_time_ms(c.text), c.expected) << c.text;
}

// Checks the direction of rounding and years outside the usual four digits.
TEST(ClipTime, QueryTimeIsUtcFlooredToTheSecond) {
  struct Case {
    std::int64_t ms;
    const char* expected;
  };
  // Rounding goes down, not toward zero: -1 ms belongs to 23:59:59 of the day before. Years are
  // padded to four digits and grow beyond that when needed, with a "-" in front below zero. Year 0
  // is a leap year, so the moment before its 1 March is 29 February.
  const Case cases[] = {
      {k_noon, "2024-05-01T12:00:00Z"},
      {k_noon + 999, "2024-05-01T12:00:00Z"},
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {951782400000, "2000-02-29T00:00:00Z"},
      {-62162035200000, "0000-03-01T00:00:00Z"},
      {-62162035200001, "0000-02-29T23:59:59Z"},
      {-62198755200000, "-0001-01-01T00:00:00Z"},
      {253402300800000, "10000-01-01T00:00:00Z"},
      {k_max, "292278994-08-17T07:12:55Z"},
      {k_min, "-292275055-05-16T16:47:04Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(clip_query_time(c.ms), c.expected) << c.ms;
}

TEST(ClipTime, RuleAndQueryTimeAgreeOnWholeSeconds) {
  // Years before 1 are written with a "-" the rule reads as a separator, so they don't come back.
  for (std::int64_t ms : {std::int64_t{0}, k_noon, std::int64_t{-62162035200000},
                          std::int64_t{253402300800000}, std::int64_t{-86400000}}) {
    // Holds for whole seconds only, as the query time drops the rest: noon plus 999 ms would come
    // back as noon.
    EXPECT_EQ(clip_time_ms(clip_query_time(ms)), ms) << ms;
  }
}

TEST(ClipQuery, EncodesEveryValue) {
  // The colons of the time are encoded too, and without a cursor the path has no "after".
  EXPECT_EQ(clip_query_path("12345", 1714557570000, std::nullopt),
            "/helix/clips?broadcaster_id=12345&first=100&started_at=2024-05-01T09%3A59%3A30Z");
  // The 999 ms vanish from the start time. A space becomes "+" and a real "+" becomes %2B, so the
  // two stay distinct; "&" and "=" are encoded so that they remain part of the id.
  EXPECT_EQ(clip_query_path("1 2&x=3", 1714557570999, std::string("ey J+/=")),
            "/helix/clips?broadcaster_id=1+2%26x%3D3&first=100&started_at="
            "2024-05-01T09%3A59%3A30Z&after=ey+J%2B%2F%3D");
}

TEST(ClipPage, ReadsEachMemberByItsRule) {
  // Clip "a" is well formed; the others each bend some members by type, size or absence while
  // keeping a valid id and time.
  const ClipPage page = read_clip_page(clip_reply(R"({"data":[
    {"id":"a","title":"T","creator_name":"C","url":"https://u","duration":30.5,
     "created_at":"2024-05-01T12:00:00Z","vod_offset":95},
    {"id":"b","title":7,"creator_name":null,"duration":"12","created_at":"2024-05-01T12:00:00.5Z",
     "vod_offset":95.0},
    {"id":"c","created_at":"2024-05-01T12:00:00Z","duration":-0.0015,"vod_offset":"95"},
    {"id":"d","created_at":"2024-05-01T12:00:00Z","duration":1e300,"vod_offset":1e2},
    {"id":"e","created_at":"2024-05-01T12:00:00Z","duration":-1e300,
     "vod_offset":-9223372036854775808},
    {"id":"f","created_at":"2024-05-01T12:00:00Z","duration":9007199254740993,
     "vod_offset":9223372036854775808},
    {"id":"g","created_at":"2024-05-01T12:00:00Z","duration":18446744073709551615,
     "vod_offset":9223372036854775807},
    {"id":"h","created_at":"2024-05-01T12:00:00Z","vod_offset":null}
  ]})"));
  struct Expected {
    const char* id;
    const char* title;
    const char* creator;
    const char* url;
    std::int64_t duration_ms;
    std::int64_t created_ms;
    std::optional<std::int64_t> vod_offset;
  };
  // For "c", -0.0015 s is -1.5 ms, cut toward zero to -1. The durations of "d", "e" and "g" lie
  // beyond the range and take its nearest limit. For "f" the seconds are rounded to
  // 9007199254740992 as a double before being multiplied by 1000. Offsets are kept at both ends of
  // the range, but 1e2, 95.0 and 9223372036854775808 count as none.
  const Expected expected[] = {
      {"a", "T", "C", "https://u", 30500, k_noon, 95},
      {"b", "", "", "", 30000, k_noon + 500, std::nullopt},
      {"c", "", "", "", -1, k_noon, std::nullopt},
      {"d", "", "", "", k_max, k_noon, std::nullopt},
      {"e", "", "", "", k_min, k_noon, k_min},
      {"f", "", "", "", 9007199254740992000, k_noon, std::nullopt},
      {"g", "", "", "", k_max, k_noon, k_max},
      {"h", "", "", "", 30000, k_noon, std::nullopt},
  };
  // Stops here when the counts differ, because the loop reads both lists by the same index.
  ASSERT_EQ(page.clips.size(), std::size(expected));
  for (std::size_t i = 0; i < page.clips.size(); ++i) {
    const TwitchClip& clip = page.clips[i];
    const Expected& e = expected[i];
    // Starts from a default clip, so the comparison also shows that reading a page leaves the
    // members not set here at their defaults.
    TwitchClip want;
    want.id = e.id;
    want.title = e.title;
    want.creator = e.creator;
    want.url = e.url;
    want.duration_ms = e.duration_ms;
    want.created_ms = e.created_ms;
    want.vod_offset = e.vod_offset;
    EXPECT_EQ(clip, want) << e.id;
  }
  EXPECT_FALSE(page.cursor);
}

TEST(ClipPage, SkipsClipsWithoutIdOrTime) {
  // The epoch reads as 0 and the second before it as -1000, so both fall below the minimum of 1;
  // one millisecond after the epoch is the earliest time kept. A time given as a number counts as
  // no text, and elements that aren't objects are skipped without ending the page.
  const ClipPage page = read_clip_page(clip_reply(R"({"data":[
    {"created_at":"2024-05-01T12:00:00Z"},
    {"id":"","created_at":"2024-05-01T12:00:00Z"},
    {"id":5,"created_at":"2024-05-01T12:00:00Z"},
    {"id":"no-t","created_at":"2024-05-01 12:00:00Z"},
    {"id":"no-zone","created_at":"2024-05-01T12:00:00"},
    {"id":"epoch","created_at":"1970-01-01T00:00:00Z"},
    {"id":"before","created_at":"1969-12-31T23:59:59Z"},
    {"id":"number","created_at":1714564800},
    "a text", 3, null, [],
    {"id":"kept","created_at":"1970-01-01T00:00:00.001Z"}
  ],"pagination":{"cursor":"next"}})"));
  ASSERT_EQ(page.clips.size(), 1u);
  EXPECT_EQ(page.clips[0].id, "kept");
  EXPECT_EQ(page.clips[0].created_ms, 1);
  // The cursor is kept however few clips of the page were, so a page of unusable clips doesn't end
  // the paging.
  EXPECT_EQ(page.cursor, "next");
}

TEST(ClipPage, CursorOnlyAsANonEmptyTextInAnObject) {
  struct Case {
    const char* reply;
    std::optional<std::string> cursor;
    std::size_t clips;
  };
  const std::string clip = R"({"id":"a","created_at":"2024-05-01T12:00:00Z"})";
  // The cursor counts only as a non-empty string inside a `pagination` object of a top-level
  // object. An empty one means the last page, just like a missing one.
  const Case cases[] = {
      {R"({"data":[],"pagination":{"cursor":"c1"}})", "c1", 0},
      {R"({"pagination":{"cursor":"c1"}})", "c1", 0},  // no data: paging goes on
      {R"({"data":{},"pagination":{"cursor":"c1"}})", "c1", 0},
      {R"({"data":[],"pagination":{"cursor":""}})", std::nullopt, 0},
      {R"({"data":[],"pagination":{"cursor":7}})", std::nullopt, 0},
      {R"({"data":[],"pagination":{}})", std::nullopt, 0},
      {R"({"data":[],"pagination":"c1"})", std::nullopt, 0},
      {R"({"data":[],"pagination":[{"cursor":"c1"}]})", std::nullopt, 0},
      {R"({"data":[],"cursor":"c1"})", std::nullopt, 0},
      {R"([{"data":[],"pagination":{"cursor":"c1"}}])", std::nullopt, 0},
      {R"("text")", std::nullopt, 0},
      {"null", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const ClipPage page = read_clip_page(clip_reply(c.reply));
    EXPECT_EQ(page.cursor, c.cursor) << c.reply;
    EXPECT_EQ(page.clips.size(), c.clips) << c.reply;
  }
  // A valid clip directly in a top-level array, without the object and its `data` member around
  // it, is not picked up.
  EXPECT_EQ(read_clip_page(clip_reply(R"([)" + clip + "]")).clips.size(), 0u);
}

}  // namespace
}  // namespace montaro::twitch
