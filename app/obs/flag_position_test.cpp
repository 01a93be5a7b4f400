// Where "now" falls, as OBS answers it: recording moments from the record status and the link's
// file, stream moments from the stream status and the open stream run.

#include <gtest/gtest.h>

#include "app/obs/flags.hpp"
#include "app/obs/testing/flag_fixture.hpp"

namespace montaro::obs {
namespace {

using testing::FlagFixture;
using testing::SentRequest;

// The "Not saved: " lead is put on by flag_position through refusal_text; locate_moment supplies
// just the words after it.
constexpr std::string_view k_not_connected =
    "Not saved: Montaro isn't connected to OBS. Is OBS running?";

// The fixture starts without a connection here, so locate_moment refuses before it builds a
// request, and the empty sent list shows that OBS was not asked.
TEST(FlagPosition, WithoutAConnectionNothingIsAsked) {
  FlagFixture f;
  auto moment = f.run(flag_position(f.app));
  ASSERT_FALSE(moment);
  EXPECT_EQ(moment.error(), k_not_connected);
  EXPECT_TRUE(f.obs->sent().empty());
}

// The offset is OBS's duration less the link's file base, held at 0 when the base is larger, plus
// the fixed 258 ms. After a split, 70'000 - 60'000 + 258 gives 10'258, while a duration of 5'000
// against the same base gives 0 + 258. A duration that isn't an unsigned integer is refused, never
// converted.
TEST(FlagPosition, RecordingMomentsComeFromTheRecordStatusAndTheLinksFile) {
  struct Case {
    const char* what;
    base::Result<json::Value> reply;
    // None means the link knows no file name; the moment is still given, without a file.
    std::optional<std::string> file;
    // The recording's total duration, in ms, at which the current file began; 0 for the first
    // file.
    std::uint64_t base;
    base::Expected<Moment, std::string> expected;
  };
  using testing::object_of;
  using testing::record_status;
  const std::string didnt_say = "Not saved: OBS didn't say how long it has been recording.";
  const Case cases[] = {
      {"first file", record_status(10'000), "/home/ana/Videos/Show.mkv", 0,
       Moment{"/home/ana/Videos/Show.mkv", 10'258, std::nullopt}},
      {"after a split", record_status(70'000), "/v/b.mkv", 60'000,
       Moment{"/v/b.mkv", 10'258, std::nullopt}},
      {"duration below the file's base", record_status(5'000), "/v/b.mkv", 60'000,
       Moment{"/v/b.mkv", 258, std::nullopt}},
      {"no file known", record_status(1'000), std::nullopt, 0,
       Moment{std::nullopt, 1'258, std::nullopt}},
      {"inactive output is not examined",
       object_of({{"outputActive", json::Value::make_bool(false)},
                  {"outputDuration", json::Value::make_uint(0)}}),
       "/v/a.mkv", 0, Moment{"/v/a.mkv", 258, std::nullopt}},
      {"no duration", object_of({{"outputActive", json::Value::make_bool(true)}}), "/v/a.mkv", 0,
       base::Failure<std::string>{didnt_say}},
      {"negative duration", object_of({{"outputDuration", json::Value::make_int(-5)}}), "/v/a.mkv",
       0, base::Failure<std::string>{didnt_say}},
      {"fractional duration", object_of({{"outputDuration", json::Value::make_float(1.5)}}),
       "/v/a.mkv", 0, base::Failure<std::string>{didnt_say}},
      {"text duration", object_of({{"outputDuration", json::Value::make_string("5")}}), "/v/a.mkv",
       0, base::Failure<std::string>{didnt_say}},
      {"not an object", json::Value(), "/v/a.mkv", 0, base::Failure<std::string>{didnt_say}},
      {"failed request",
       base::fail(base::Error("GetRecordStatus failed: code 500 busy").caused_by("try later")),
       "/v/a.mkv", 0,
       base::Failure<std::string>{"Not saved: GetRecordStatus failed: code 500 busy: try later"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlagFixture f;
    f.recording(c.file, c.base);
    f.obs->answer("GetRecordStatus", c.reply);
    // The stream is made active as well, so a wrong turn to the stream path would find an answer
    // and show up in the moment and in the list of sent requests.
    f.obs->answer("GetStreamStatus", testing::stream_status(true, 1'000));
    auto moment = f.run(flag_position(f.app));
    // Compared with ASSERT, because the branches below read the value or the error of both sides
    // and need them to agree.
    ASSERT_EQ(moment.ok(), c.expected.ok());
    if (moment) {
      EXPECT_EQ(*moment, *c.expected);
    } else {
      EXPECT_EQ(moment.error(), c.expected.error());
    }
    // While recording the stream is never considered, and nothing is written.
    EXPECT_EQ(f.obs->sent(), (std::vector<SentRequest>{{"GetRecordStatus", "{}"}}));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM stream_runs"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM obs_flags"), 0);
    EXPECT_FALSE(f.link().streaming);
  }
}

// The output's activity is checked before its duration, so an answer that isn't an object reads as
// "isn't recording or streaming" here, where the recording path would complain about the duration.
// Each refusal returns before a run is noted or the link is marked as streaming, which is why both
// stay untouched.
TEST(FlagPosition, WithoutARecordingOnlyAnActiveStreamGivesAMoment) {
  struct Case {
    const char* what;
    base::Result<json::Value> reply;
    std::string sentence;
  };
  using testing::stream_status;
  const Case cases[] = {
      {"stream off (a recording the link hasn't noticed yet)", stream_status(false, 5'000),
       "Not saved: OBS isn't recording or streaming."},
      {"no outputActive", testing::object_of({{"outputDuration", json::Value::make_uint(1)}}),
       "Not saved: OBS isn't recording or streaming."},
      {"not an object", json::Value::make_array(), "Not saved: OBS isn't recording or streaming."},
      {"active without a duration", stream_status(true, std::nullopt),
       "Not saved: OBS didn't say how long it has been streaming."},
      {"failed request", base::fail(base::Error("OBS didn't answer GetStreamStatus")),
       "Not saved: OBS didn't answer GetStreamStatus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlagFixture f;
    f.connected_not_recording();
    f.obs->answer("GetStreamStatus", c.reply);
    auto moment = f.run(flag_position(f.app));
    ASSERT_FALSE(moment);
    EXPECT_EQ(moment.error(), c.sentence);
    EXPECT_EQ(f.obs->sent(), (std::vector<SentRequest>{{"GetStreamStatus", "{}"}}));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM stream_runs"), 0);
    EXPECT_FALSE(f.link().streaming);
  }
}

// The first moment opens a run at now minus OBS's duration; later ones measure from that stored
// start and not from a freshly computed one, so flags of one stream share the same start even when
// OBS's duration drifts from the clock.
TEST(FlagPosition, StreamMomentsCarryTheOpenRunsStart) {
  FlagFixture f;
  f.connected_not_recording();
  // Matches the 10'000 ms that OBS reports below, so the computed start is exactly this.
  const std::int64_t started = f.now_ms() - 10'000;
  f.obs->answer("GetStreamStatus", testing::stream_status(true, 10'000));
  auto first = f.run(flag_position(f.app));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (Moment{std::nullopt, 10'258, started}));
  EXPECT_TRUE(f.link().streaming);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM stream_runs WHERE open = 1"), 1);
  EXPECT_EQ(f.count("SELECT wall_start FROM stream_runs"), started);

  // A minute later OBS's duration puts the start 4.5 s later; the run's start still counts.
  f.clock.advance(std::chrono::seconds(60));
  // Now is started + 70'000, so this duration computes a start of started + 4'500. The moment must
  // still be 70'000 + 258 = 70'258 from the first start.
  f.obs->answer("GetStreamStatus", testing::stream_status(true, 65'500));
  auto later = f.run(flag_position(f.app));
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(*later, (Moment{std::nullopt, 70'258, started}));
  // The second answer extends the open run up to now and adds no second one.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM stream_runs"), 1);
  EXPECT_EQ(f.count("SELECT wall_end FROM stream_runs"), f.now_ms());
}

// Without the table, noting the run fails first and is ignored; reading the open run then fails
// and ends the call. That refusal has not_saved false, so refusal_text returns the reason without
// a lead.
TEST(FlagPosition, ADatabaseFailureReadingTheOpenRunIsTheErrorsOwnText) {
  FlagFixture f;
  f.connected_not_recording();
  f.obs->answer("GetStreamStatus", testing::stream_status(true, 1'000));
  {
    // The block releases the database before flag_position locks it for itself.
    auto connection = f.state->lock_database();
    ASSERT_TRUE(connection->db.exec("DROP TABLE stream_runs"));
  }
  auto moment = f.run(flag_position(f.app));
  ASSERT_FALSE(moment);
  // With position 0, rfind matches only at the very start of the text, so this checks that the
  // lead is absent there.
  EXPECT_EQ(moment.error().rfind("Not saved", 0), std::string::npos) << moment.error();
  EXPECT_NE(moment.error().find("stream_runs"), std::string::npos) << moment.error();
  // The link is marked as streaming only after the open run was read.
  EXPECT_FALSE(f.link().streaming);
  // Placing a flag shows the same text: it is no "Not saved" sentence to reword.
  auto saved = f.run(add_flag(f.app, "Flag", "Red", std::nullopt));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), moment.error());
}

}  // namespace
}  // namespace montaro::obs
