/*
 * Checks the activity log from the outside: log_activity writes a row, trims old ones, sends
 * "activity-changed" and, for an entry with a workspace, calls the publish hook; recent_activity
 * reads rows back. The tests take the database lock in short blocks and release it before
 * log_activity, which is given the state and needs the connection itself. The fixture supplies a
 * ready-made state, while the clock test builds its own so it can move time by hand.
 */
#include "app/core/activity.hpp"

#include <gtest/gtest.h>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/database.hpp"
#include "base/clock.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::core {
namespace {

class ActivityTest : public ::testing::Test {
 protected:
  std::int64_t count(const char* sql) {
    auto connection = t.state->lock_database();
    return connection->db.query_int(sql).value();
  }
  test::TestState t;
};

// Rows 1 to 1000 exist, so the new entry gets id 1001 and the row at distance 1000, id 1, goes:
// the lowest left is 2.
TEST_F(ActivityTest, KeepsTheRowsWithinAThousandIdsOfTheNewest) {
  {
    auto connection = t.state->lock_database();
    ASSERT_TRUE(connection->db.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
        "INSERT INTO activity (id, at, kind, text) SELECT i, 0, 'x', 'old' FROM n"));
  }
  log_activity(*t.state, "shared", "Sharing /media/Shoot: 1 files, 1 KB", std::nullopt, std::nullopt);
  EXPECT_EQ(count("SELECT MIN(id) FROM activity"), 2);
  EXPECT_EQ(count("SELECT MAX(id) FROM activity"), 1001);
  // By id distance: a gap below the newest leaves fewer rows.
  {
    auto connection = t.state->lock_database();
    ASSERT_TRUE(connection->db.exec("DELETE FROM activity WHERE id BETWEEN 500 AND 599"));
  }
  log_activity(*t.state, "changed", "again", std::nullopt, std::nullopt);
  // Ids 2 to 1001 less the hundred deleted leave 900; entry 1002 adds one and pushes out id 2, so
  // the count stays 900. Trimming by row count would have kept 901.
  EXPECT_EQ(count("SELECT COUNT(*) FROM activity"), 900);
}

TEST_F(ActivityTest, StoresAddressesHiddenAndReadsBackNewestFirst) {
  log_activity(*t.state, "signin", "Signed in from 10.0.0.7:4433", std::nullopt, std::nullopt);
  log_activity(*t.state, "shared", "Sharing a", 7, std::nullopt);
  log_activity(*t.state, "changed", "Changed b", 7, std::string("series:1-2"));
  log_activity(*t.state, "unshared", "Stopped sharing c", 8, std::string("artifacts"));
  auto connection = t.state->lock_database();
  auto all = recent_activity(*connection, std::nullopt, 20).value();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].kind, "unshared");
  // The port goes with the address, and the oldest of the four entries comes last.
  EXPECT_EQ(all[3].text, "Signed in from [address]");
  EXPECT_EQ(all[3].workspace, std::nullopt);
  // Workspace 7 has two entries; the limit of 1 must keep the later one, so the order is applied
  // before the limit.
  auto seven = recent_activity(*connection, 7, 1).value();
  ASSERT_EQ(seven.size(), 1u);
  EXPECT_EQ(seven[0].text, "Changed b");
  EXPECT_EQ(seven[0].project, "series:1-2");
  EXPECT_TRUE(recent_activity(*connection, 99, 20).value().empty());
}

TEST_F(ActivityTest, AFailedWriteStillTellsTheWindows) {
  {
    auto connection = t.state->lock_database();
    ASSERT_TRUE(connection->db.exec("DROP TABLE activity"));
  }
  log_activity(*t.state, "shared", "lost", std::nullopt, std::nullopt);
  EXPECT_TRUE(t.events->saw("activity-changed"));
  auto connection = t.state->lock_database();
  // The read reports an error here, unlike the empty list that a workspace without entries gives.
  EXPECT_FALSE(recent_activity(*connection, std::nullopt, 20));
}

TEST_F(ActivityTest, AsksForPublishingOncePerEntryWithAWorkspaceAfterTheWrite) {
  struct Seen {
    std::int64_t workspace;
    std::int64_t rows;  // of that workspace, as the hook found them
    bool told;          // "activity-changed" already sent
  };
  std::vector<Seen> seen;
  ASSERT_TRUE(t.state->services().publish_activity_hook.set([&](std::int64_t workspace) {
    // The database lock is free again: the hook may read what was written.
    auto connection = t.state->lock_database();
    auto rows = recent_activity(*connection, workspace, 100);
    // A failed read is recorded as -1, which no row count can be, so it stays apart from an empty
    // result.
    seen.push_back({workspace, rows ? static_cast<std::int64_t>(rows->size()) : -1,
                    t.events->saw("activity-changed")});
  }));
  log_activity(*t.state, "signin", "Signed in", std::nullopt, std::nullopt);
  EXPECT_TRUE(seen.empty());
  log_activity(*t.state, "structure", "one", 7, std::nullopt);
  log_activity(*t.state, "structure", "two", 7, std::string("p1"));
  log_activity(*t.state, "access", "three", 8, std::nullopt);
  // The hook has finished by the time log_activity returns, so nothing waits here. Counts of 1,
  // then 2, for workspace 7 show that the row was in place before the hook ran.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].workspace, 7);
  EXPECT_EQ(seen[0].rows, 1);
  EXPECT_TRUE(seen[0].told);
  EXPECT_EQ(seen[1].workspace, 7);
  EXPECT_EQ(seen[1].rows, 2);
  EXPECT_EQ(seen[2].workspace, 8);
  EXPECT_EQ(seen[2].rows, 1);

  // A write that fails still asks: the run publishes what the table holds.
  {
    auto connection = t.state->lock_database();
    ASSERT_TRUE(connection->db.exec("DROP TABLE activity"));
  }
  log_activity(*t.state, "structure", "lost", 9, std::nullopt);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].workspace, 9);
  EXPECT_EQ(seen[3].rows, -1);
}

TEST(ActivityClock, StampsRowsWithTheApplicationsClock) {
  test::TempDir dir;
  // The services keep referring to this clock, so advancing it after the state is built changes
  // later rows; it is declared first to outlive the state.
  base::ManualClock clock;
  clock.set_system(std::chrono::system_clock::time_point{std::chrono::seconds(1'234'567'890)});
  auto db = open_database(dir.path() / "montaro.db");
  ASSERT_TRUE(db);
  auto protector =
      std::make_shared<SecretProtector>(std::make_unique<FileKeyStore>(dir.path() / "key"));
  AppState state(dir.path(), std::string(64, 'a'), std::nullopt,
                 Database{std::move(db).value(), protector},
                 std::make_shared<test::RecordingEvents>(), std::make_shared<AppServices>(clock));
  log_activity(state, "shared", "Sharing a", std::nullopt, std::nullopt);
  clock.advance(std::chrono::seconds(61));
  log_activity(state, "changed", "Changed a", std::nullopt, std::nullopt);
  auto connection = state.lock_database();
  // Times are stored in whole seconds: 1,234,567,890 for the first row and 61 more, 1,234,567,951,
  // for the second.
  EXPECT_EQ(connection->db.query_int("SELECT MIN(at) FROM activity").value(), 1'234'567'890);
  EXPECT_EQ(connection->db.query_int("SELECT MAX(at) FROM activity").value(), 1'234'567'951);
}

}  // namespace
}  // namespace montaro::core
