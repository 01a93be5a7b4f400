// Saving a flag: the chapter of a live recording moment, the row, the counters, the sentence,
// the activity line and the page's event.

#include <gtest/gtest.h>

#include "app/obs/flags.hpp"
#include "app/obs/testing/flag_fixture.hpp"

namespace montaro::obs {
namespace {

using testing::FlagFixture;
using testing::SentRequest;

// Both cases fail while the position is being worked out. add_flag returns there, before it
// counts, stores, logs or announces anything, so every trace checked below must be missing.
TEST(AddFlag, AFailedPositionSavesNothing) {
  struct Case {
    const char* what;
    bool connected;
    std::string sentence;
  };
  const Case cases[] = {
      {"not connected", false, "Flag not saved: Montaro isn't connected to OBS. Is OBS running?"},
      {"neither recording nor streaming", true,
       "Flag not saved: OBS isn't recording or streaming."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlagFixture f;
    if (c.connected) f.connected_not_recording();
    f.obs->answer("GetStreamStatus", testing::stream_status(false, 0));
    auto saved = f.run(add_flag(f.app, "Flag", "Red", std::nullopt));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.sentence);
    EXPECT_TRUE(f.flags().empty());
    // One sum covers both counters, since it doesn't matter which of them a failed flag might have
    // raised.
    EXPECT_EQ(f.link().flags_this_recording + f.link().flags_this_stream, 0u);
    EXPECT_FALSE(f.link().last_flag.has_value());
    EXPECT_TRUE(f.flag_activity().empty());
    EXPECT_EQ(f.obs_changed(), 0);
  }
}

TEST(AddFlag, ALiveRecordingMomentBecomesANumberedChapterAndARow) {
  FlagFixture f;
  f.recording("/home/ana/Rec/Show.mkv");
  // OBS reports 723,142 ms, but the row below expects 723,400. The 258 ms are already in the
  // moment that locate_moment hands over, as add_flag only caps the offset. 723.4 seconds then
  // read as 12:03.4.
  f.obs->answer("GetRecordStatus", testing::record_status(723'142));
  f.obs->answer("CreateRecordChapter", json::Value());
  // Taken before the first flag is saved and compared with its row, so this relies on the
  // fixture's clock staying within the same second.
  const std::int64_t created = base::unix_seconds(f.clock);

  auto first = f.run(add_flag(f.app, "Flag", "Red", std::nullopt));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "Flag at 12:03.4 in Show.mkv");
  // A failed chapter (an OBS without chapters) still saves the flag.
  f.obs->answer("CreateRecordChapter", base::fail(base::Error("CreateRecordChapter failed")));
  // The label and color differ from the first flag's, so the checks below can tell the two rows
  // apart.
  auto second = f.run(add_flag(f.app, "Highlight", "Green", std::nullopt));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, "Highlight at 12:03.4 in Show.mkv");

  // Each flag asks for the position before it creates its chapter. The number is the recording's
  // counter after it was raised, so the second chapter is 2, and its request is sent even though
  // the answer is a failure.
  EXPECT_EQ(f.obs->sent(), (std::vector<SentRequest>{
                               {"GetRecordStatus", "{}"},
                               {"CreateRecordChapter", R"({"chapterName":"Montaro 1: Flag"})"},
                               {"GetRecordStatus", "{}"},
                               {"CreateRecordChapter", R"({"chapterName":"Montaro 2: Highlight"})"},
                           }));
  const auto rows = f.flags();
  ASSERT_EQ(rows.size(), 2u);
  // The id is copied from the row itself because the database hands it out; only the order of the
  // ids is checked, further down.
  EXPECT_EQ(rows[0], (ObsFlag{rows[0].id, "/home/ana/Rec/Show.mkv", 723'400, created, "Flag", "Red",
                              std::nullopt, std::nullopt}));
  EXPECT_EQ(rows[1].label, "Highlight");
  EXPECT_EQ(rows[1].color, "Green");
  EXPECT_GT(rows[1].id, rows[0].id);
  EXPECT_EQ(f.link().flags_this_recording, 2u);
  EXPECT_EQ(f.link().flags_this_stream, 0u);
  EXPECT_EQ(f.link().last_flag, "Highlight at 12:03.4 in Show.mkv");
  EXPECT_EQ(f.flag_activity(), (std::vector<std::string>{"Flag at 12:03.4 in Show.mkv",
                                                         "Highlight at 12:03.4 in Show.mkv"}));
  // One event for each saved flag: the failed chapter doesn't hold back the second.
  EXPECT_EQ(f.obs_changed(), 2);
}

TEST(AddFlag, AStreamMomentMakesNoChapterAndCountsInTheStream) {
  FlagFixture f;
  f.connected_not_recording();
  // Adding the 258 ms seen with recordings gives 3,727,000 ms, which reads 1:02:07.
  f.obs->answer("GetStreamStatus", testing::stream_status(true, 3'726'742));
  auto saved = f.run(add_flag(f.app, "Highlight", "Green", std::nullopt));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, "Highlight at 1:02:07 in the stream");
  // The link is connected here, so it is the stream moment itself that keeps the chapter request
  // from being sent.
  EXPECT_EQ(f.obs->sent(), (std::vector<SentRequest>{{"GetStreamStatus", "{}"}}));
  const auto rows = f.flags();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].file, std::nullopt);
  // The start is the current time less the duration exactly as OBS reported it, without the 258
  // ms.
  EXPECT_EQ(rows[0].stream_start, f.now_ms() - 3'726'742);
  // The flag carries the same start as the stored stream run, so the two can be matched by that
  // value.
  EXPECT_EQ(rows[0].stream_start, f.count("SELECT wall_start FROM stream_runs"));
  EXPECT_EQ(f.link().flags_this_stream, 1u);
  EXPECT_EQ(f.link().flags_this_recording, 0u);
}

// A given moment skips both locate_moment and the chapter, but is still counted, stored and put
// into a sentence like a live one.
TEST(AddFlag, AGivenMomentIsUsedUnchangedWithoutOBS) {
  struct Case {
    const char* what;
    Moment moment;
    std::string sentence;
    std::uint32_t recording_flags;
    std::uint32_t stream_flags;
  };
  // The sentence looks at the stream start first, then at the file; with neither it gives only the
  // label and the offset. 61,250 ms read as 1:01.2. The last case has a byte that isn't valid
  // UTF-8, which the sentence shows as one replacement character.
  const Case cases[] = {
      {"recording moment", Moment{"/v/Take 2.mov", 61'250, std::nullopt},
       "Note at 1:01.2 in Take 2.mov", 1, 0},
      {"recording moment without a file", Moment{std::nullopt, 5'000, std::nullopt}, "Note at 0:05",
       1, 0},
      {"stream moment", Moment{std::nullopt, 3'727'000, 1'700'000'000'000},
       "Note at 1:02:07 in the stream", 0, 1},
      {"a file name that isn't valid text", Moment{"/v/a\xff.mkv", 0, std::nullopt},
       "Note at 0:00 in a\xef\xbf\xbd.mkv", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlagFixture f;
    // Even while recording, a given moment needs no answer from OBS and makes no chapter.
    f.recording("/v/live.mkv");
    auto saved = f.run(add_flag(f.app, "Note", "Blue", c.moment));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, c.sentence);
    EXPECT_TRUE(f.obs->sent().empty());
    const auto rows = f.flags();
    ASSERT_EQ(rows.size(), 1u);
    // The row keeps the path's own bytes, the invalid one included; only the sentence gets the
    // replacement character.
    EXPECT_EQ(rows[0].file, c.moment.file);
    EXPECT_EQ(rows[0].at_ms, static_cast<std::int64_t>(c.moment.at_ms));
    EXPECT_EQ(rows[0].stream_start, c.moment.stream_start);
    EXPECT_EQ(rows[0].color, "Blue");
    // The stream start alone picks the counter, so a moment with neither file nor stream start
    // counts for the recording.
    EXPECT_EQ(f.link().flags_this_recording, c.recording_flags);
    EXPECT_EQ(f.link().flags_this_stream, c.stream_flags);
  }
}

TEST(AddFlag, AFailedInsertAnswersTheErrorAndKeepsTheCount) {
  FlagFixture f;
  {
    // The inner block gives the connection back before add_flag runs, because insert_flag locks
    // the database itself.
    auto connection = f.state->lock_database();
    ASSERT_TRUE(connection->db.exec("DROP TABLE obs_flags"));
  }
  // A given moment needs no answer from OBS, so the missing table is the first thing that can
  // fail.
  auto saved = f.run(add_flag(f.app, "Flag", "Red", Moment{std::nullopt, 1, std::nullopt}));
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("obs_flags"), std::string::npos) << saved.error();
  // The counter is raised before the insert and not taken back, so a number once used isn't given
  // to a later chapter.
  EXPECT_EQ(f.link().flags_this_recording, 1u);
  // The last flag and the activity line are written only after a successful insert.
  EXPECT_FALSE(f.link().last_flag.has_value());
  EXPECT_TRUE(f.flag_activity().empty());
}

}  // namespace
}  // namespace montaro::obs
