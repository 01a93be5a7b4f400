/*
 * Checks the span rules and the row readers against a real database from the test state. Helpers
 * write observations or raw rows and read the tables back, and the tests compare whole rows, so an
 * unexpected change to a neighbouring span shows up too. Each helper takes the database lock
 * itself, so a test that needs the connection directly holds it in an inner block, or takes it
 * after its last helper call.
 */
#include "app/obs/recordings.hpp"

#include <gtest/gtest.h>

#include "app/core/app_state.hpp"
#include "app/core/database.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::obs {
namespace {

// One stored run including its `open` flag. Runs without flags matter here, and the summary would
// leave those out.
struct RunRow {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool open = false;
  bool operator==(const RunRow&) const = default;
};

class RecordingsTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper, not the
  // test that called it.
  void exec(const char* sql) {
    auto connection = t.state->lock_database();
    ASSERT_TRUE(connection->db.exec(sql)) << sql;
  }
  // Rows come in the order of their ids, so expected lists follow insertion, not start time.
  std::vector<RunRow> runs() {
    auto connection = t.state->lock_database();
    auto statement =
        connection->db.query("SELECT wall_start, wall_end, open FROM stream_runs ORDER BY id")
            .value();
    std::vector<RunRow> out;
    while (statement.step().value()) {
      out.push_back({statement.column_int(0).value(), statement.column_int(1).value(),
                     statement.column_int(2).value() != 0});
    }
    return out;
  }
  // Goes through load_rec_files, so expected lists are sorted by start, whatever the insertion
  // order.
  std::vector<RecFile> files() {
    auto connection = t.state->lock_database();
    return load_rec_files(connection->db).value();
  }
  void stream(std::int64_t start, std::int64_t end) {
    auto connection = t.state->lock_database();
    ASSERT_TRUE(note_stream_run(connection->db, start, end));
  }
  void record(std::string_view file, std::int64_t start, std::int64_t end) {
    auto connection = t.state->lock_database();
    ASSERT_TRUE(note_rec_file(connection->db, file, start, end));
  }
  test::TestState t;
};

TEST_F(RecordingsTest, AStreamRunIsExtendedWithinFiveSecondsOfItsStartAndReplacedBeyond) {
  stream(100000, 101000);
  EXPECT_EQ(runs(), (std::vector<RunRow>{{100000, 101000, true}}));
  // The end is set to the given one, not the larger.
  stream(105000, 100500);
  EXPECT_EQ(runs(), (std::vector<RunRow>{{100000, 100500, true}}));
  // The distance counts in both directions: 95000 is exactly 5000 before the stored start. The run
  // is extended and keeps 100000 as its start.
  stream(95000, 102000);
  EXPECT_EQ(runs(), (std::vector<RunRow>{{100000, 102000, true}}));
  // 5001 ms away: a new stream; the old one is closed and its end cut back to the new start.
  stream(105001, 106000);
  // The old end of 102000 already lies before 105001, so MIN keeps it and only the open flag
  // changes.
  EXPECT_EQ(runs(), (std::vector<RunRow>{{100000, 102000, false}, {105001, 106000, true}}));
  {
    auto connection = t.state->lock_database();
    EXPECT_EQ(newest_open_run_start(connection->db).value(), std::optional<std::int64_t>(105001));
  }
}

TEST_F(RecordingsTest, ANewStreamCutsEveryRunAndStreamVideoThatCrossesItsStart) {
  // Both runs are already closed, so only an end beyond the new start can select them for cutting.
  exec("INSERT INTO stream_runs (wall_start, wall_end, open) VALUES (1000, 9000, 0), (2000, 3000, 0)");
  exec("INSERT INTO rec_files (file, wall_start, wall_end, vod) VALUES "
       "('/v/crossing.mp4', 1000, 9000, 1), ('/v/before.mp4', 1000, 4000, 1), "
       "('/r/recording.mkv', 1000, 9000, 0)");
  stream(5000, 6000);
  // The run ending at 9000 is cut to 5000. The one ending at 3000 was over before the new stream
  // and keeps its end.
  EXPECT_EQ(runs(), (std::vector<RunRow>{{1000, 5000, false}, {2000, 3000, false},
                                         {5000, 6000, true}}));
  // The recording spans the same time as the crossing video but has `vod` 0, so a new stream
  // doesn't touch it.
  EXPECT_EQ(files(), (std::vector<RecFile>{{"/v/crossing.mp4", 1000, 5000},
                                           {"/v/before.mp4", 1000, 4000},
                                           {"/r/recording.mkv", 1000, 9000}}));
}

TEST_F(RecordingsTest, ClosingMovesEndsForwardOnly) {
  {
    auto connection = t.state->lock_database();
    // Closing when there is nothing open must succeed, not report an error.
    ASSERT_TRUE(close_stream_runs(connection->db, 5000));
    EXPECT_EQ(newest_open_run_start(connection->db).value(), std::nullopt);
  }
  EXPECT_TRUE(runs().empty());
  exec("INSERT INTO stream_runs (wall_start, wall_end, open) VALUES (1000, 2000, 1), "
       "(3000, 9000, 1), (4000, 4500, 0)");
  {
    auto connection = t.state->lock_database();
    ASSERT_TRUE(close_stream_runs(connection->db, 5000));
  }
  // MAX(2000, 5000) moves the first end forward and MAX(9000, 5000) keeps the second. The third
  // run was closed before the call, so it stays at 4500 although that is earlier than 5000.
  EXPECT_EQ(runs(), (std::vector<RunRow>{{1000, 5000, false}, {3000, 9000, false},
                                         {4000, 4500, false}}));
}

TEST_F(RecordingsTest, ARecordingSpanGrowsWithinFiveSecondsOfItsEndAndIsReplacedBeyond) {
  struct Case {
    const char* name;
    std::int64_t start, end;
    RecFile after;
  };
  // Each case starts from the stored span [10000, 20000].
  const Case cases[] = {
      {"same again", 10000, 20000, {"/r/a.mkv", 10000, 20000}},
      {"earlier start keeps the stored one", 5000, 21000, {"/r/a.mkv", 10000, 21000}},
      {"shorter end keeps the larger", 12000, 15000, {"/r/a.mkv", 10000, 20000}},
      {"5000 ms after the end grows", 25000, 26000, {"/r/a.mkv", 10000, 26000}},
      {"5001 ms after the end replaces", 25001, 26000, {"/r/a.mkv", 25001, 26000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a clean table, a case would build on the span the previous one left under the same
    // file name.
    exec("DELETE FROM rec_files");
    record("/r/a.mkv", 10000, 20000);
    // The second observation of the same file takes the conflict branch of the upsert. For start
    // 12000 and end 15000, MAX(20000, 15000) keeps the end at 20000.
    record("/r/a.mkv", c.start, c.end);
    EXPECT_EQ(files(), std::vector<RecFile>{c.after});
  }
}

TEST_F(RecordingsTest, ANewRecordingCutsOtherRecordingsAtItsStartButNeverStreamVideos) {
  exec("INSERT INTO rec_files (file, wall_start, wall_end, vod) VALUES ('/v/stream.mp4', 0, "
       "50000, 1)");
  // A is noted first and spans 30000, the start of B, so B's arrival has something to cut. The
  // file noted in between starts at 1000, before A begins, so it leaves A alone.
  record("/r/A.mkv", 10000, 40000);
  record("/r/before.mkv", 1000, 9000);
  record("/r/B.mkv", 30000, 35000);
  EXPECT_EQ(files(), (std::vector<RecFile>{{"/v/stream.mp4", 0, 50000},
                                           {"/r/before.mkv", 1000, 9000},
                                           {"/r/A.mkv", 10000, 30000},
                                           {"/r/B.mkv", 30000, 35000}}));
  // The path is exact text: another case is another file.
  record("/r/b.mkv", 32000, 33000);
  EXPECT_EQ(files().back(), (RecFile{"/r/b.mkv", 32000, 33000}));
  // B ran to 35000 and is cut at 32000 by the file whose name differs only in case. A already
  // ended at 30000 and isn't changed again.
  EXPECT_EQ(files()[3], (RecFile{"/r/B.mkv", 30000, 32000}));
}

TEST_F(RecordingsTest, TheSummaryListsFlaggedRunsNewestFirstAtMostThirty) {
  {
    auto connection = t.state->lock_database();
    EXPECT_TRUE(stream_runs_summary(connection->db).value().empty());
    EXPECT_TRUE(load_rec_files(connection->db).value().empty());
  }
  // 40 runs with one waiting flag each, and one without flags that starts last.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
       "INSERT INTO stream_runs (wall_start, wall_end, open) SELECT i * 1000, i * 1000 + 10, 0 "
       "FROM n");
  // The flags are added before the run at 99000 exists, which leaves that run without any.
  exec("INSERT INTO obs_flags (at_ms, created, stream_start) SELECT 5, 1, wall_start FROM "
       "stream_runs");
  exec("INSERT INTO stream_runs (wall_start, wall_end, open, video) VALUES (99000, 99500, 1, NULL)");
  // The newest flagged run: open, with a video, three flags of which two became notes.
  exec("UPDATE stream_runs SET open = 1, video = '/v/forty.mp4' WHERE wall_start = 40000");
  exec("INSERT INTO obs_flags (at_ms, created, stream_start, note_id) VALUES (6, 1, 40000, 'n1'), "
       "(7, 1, 40000, 'n2')");
  // Its only flag becomes a note, so the waiting count must come out as 0 while the run stays in
  // the list.
  exec("UPDATE obs_flags SET note_id = 'n0' WHERE stream_start = 39000");
  auto connection = t.state->lock_database();
  auto summary = stream_runs_summary(connection->db).value();
  ASSERT_EQ(summary.size(), 30u);
  // Three flags belong to this run: the one from the bulk insert still waits, and the other two
  // have notes.
  EXPECT_EQ(summary[0], (StreamRunSummary{40000, 40010, true, 3, 1, "/v/forty.mp4", false}));
  EXPECT_EQ(summary[1], (StreamRunSummary{39000, 39010, false, 1, 0, std::nullopt, false}));
  // Thirty runs counted down from 40000 in steps of 1000 end at 11000. The flagless run at 99000
  // takes up no place.
  EXPECT_EQ(summary.back().start_ms, 11000);
}

TEST_F(RecordingsTest, FlagRowsReadWithDefaultsAndWaitingCountsPerFile) {
  // Waiting by file: rows 1 and 6 give a.mkv two, row 3 gives "" one and row 5 gives b.mkv one,
  // its stream notwithstanding. Row 4 has a note, and row 2 has a stream but no file. The lowest
  // ids 1, 3 and 5 set the order of the groups.
  exec("INSERT INTO obs_flags (id, file, at_ms, created, note_id, label, color, stream_start) "
       "VALUES (1, '/r/a.mkv', 10, 100, NULL, NULL, NULL, NULL), "
       "(2, NULL, 20, 200, NULL, 'Cut', 'Blue', 5000), "
       "(3, NULL, 30, 300, NULL, 'Lost', 'Green', NULL), "
       "(4, '/r/a.mkv', 40, 400, 'note', 'Done', 'Red', NULL), "
       "(5, '/r/b.mkv', 50, 500, NULL, 'B', 'Red', 7000), "
       "(6, '/r/a.mkv', 60, 600, NULL, 'A', 'Red', NULL)");
  auto connection = t.state->lock_database();
  auto statement = connection->db
                       .prepare("SELECT " + std::string(k_obs_flag_columns) +
                                " FROM obs_flags WHERE id <= 2 ORDER BY id")
                       .value();
  // Row 1 has NULL for label and color, so the defaults in k_obs_flag_columns fill them; row 2
  // shows that stored values pass through.
  EXPECT_EQ(query_obs_flags(statement).value(),
            (std::vector<ObsFlag>{
                {1, "/r/a.mkv", 10, 100, "Flagged while recording", "Red", std::nullopt,
                 std::nullopt},
                {2, std::nullopt, 20, 200, "Cut", "Blue", std::nullopt, 5000}}));
  // A flag of a stream without a file waits for its stream video, not for a note.
  EXPECT_EQ(waiting_flags(connection->db).value(),
            (std::vector<WaitingFlags>{{"/r/a.mkv", 2}, {"", 1}, {"/r/b.mkv", 1}}));
  // A bad row fails the whole read.
  ASSERT_TRUE(connection->db.exec("UPDATE obs_flags SET at_ms = 'x' WHERE id = 2"));
  // The statement was read to its end, so it is reset to run again from row 1. That row is still
  // good, and the failure comes from row 2.
  statement.reset();
  EXPECT_FALSE(query_obs_flags(statement));
}

}  // namespace
}  // namespace montaro::obs
