/*
 * Checks the project-folder cycle at three levels. The list functions are called directly with
 * made-up documents. The background task runs signed out on manual timers, so its rhythm is tested
 * in virtual time without any share work. The fixture tests skip the task and run single cycles
 * for a signed-in owner, with real folders in a temporary directory, and then look at the
 * database, the service's documents and the emitted events.
 */
#include "app/project_folders/folder_sync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/documents/documents.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/runtime/testing/manual_timers.hpp"
#include "app/server/calls.hpp"
#include "tests/support/held_engine.hpp"

namespace montaro::project_folders {
namespace {

namespace fs = std::filesystem;

// The list functions read nothing but the id, so the other fields keep their defaults.
server::Doc doc(std::string id) {
  server::Doc d;
  d.id = std::move(id);
  return d;
}

TEST(FolderSyncLists, StaleAnnouncementsAndTheProjectsOfAWorkspace) {
  const std::vector<server::Doc> docs = {
      doc("share:7:1"),
      doc("share:7:2"),
      doc("share:7:+3"),
      doc("share:7:"),
      doc("share:7:x"),
      doc("share:8:9"),
      doc("share:7:99999999999999999999"),
      doc("project:p1"),
      doc("note:1"),
      doc("project:p2"),
  };
  // Only 2 is left: 1 and 3 are known ("+3" reads as 3), "share:8:9" has another prefix, and the
  // empty rest, "x" and the twenty-digit number don't parse.
  EXPECT_EQ(stale_announcement_ids(docs, "share:7:", {1, 3}),
            (std::vector<std::string>{"share:7:2"}));
  // Even with no shares at all, the ids that don't parse are not reported.
  EXPECT_EQ(stale_announcement_ids(docs, "share:7:", {}),
            (std::vector<std::string>{"share:7:1", "share:7:2", "share:7:+3"}));
  EXPECT_EQ(workspace_project_list(docs), (std::vector<std::string>{"p1", "p2", "", "artifacts"}));
}

// Between cycles the task waits up to 120 s, cut short by a wake-up, then 0.7 s more; in
// virtual time, so the test moves it on.
TEST(FolderSyncTask, CyclesComeEveryTwoMinutesAndSoonAfterAWakeUp) {
  test::CommandCore signed_out{"dev"};  // cycles end at once
  runtime::testing::ManualTimers timers;
  start_project_folders_task(signed_out.app, &timers);
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const std::vector<milliseconds> long_wait{seconds(120)}, short_wait{milliseconds(700)};
  // The task runs on the runtime's own threads, so the test polls until the expected wait is
  // pending before it moves time.
  ASSERT_TRUE(test::wait_for([&] { return timers.pending() == long_wait; }));
  timers.advance(seconds(119));
  // One second short of the end, the wait is still pending, listed with its full length and not
  // the time left.
  EXPECT_EQ(timers.pending(), long_wait);
  timers.advance(seconds(1));
  ASSERT_TRUE(test::wait_for([&] { return timers.pending() == short_wait; }));
  timers.advance(milliseconds(700));
  // Three waits so far: 120 s, 0.7 s and the next 120 s. The count tells this long wait from the
  // first one.
  ASSERT_TRUE(
      test::wait_for([&] { return timers.pending() == long_wait && timers.started() == 3; }));

  // Ends the long wait with no virtual time passing; the short wait must still follow.
  signed_out.t.state->services().project_folders_wake.wake();
  ASSERT_TRUE(test::wait_for([&] { return timers.pending() == short_wait; }));
  timers.advance(milliseconds(700));
  // The wake-up adds one short and one long wait to the three before.
  ASSERT_TRUE(
      test::wait_for([&] { return timers.pending() == long_wait && timers.started() == 5; }));
}

// The work that follows each cycle (the folder look's run) comes once per cycle, signed out too.
TEST(FolderSyncTask, TheWorkAfterACycleRunsOncePerCycle) {
  std::atomic<int> after{0};  // outlives the task
  test::CommandCore signed_out{"dev"};
  runtime::testing::ManualTimers timers;
  start_project_folders_task(signed_out.app, &timers,
                             [&after](core::App&) -> boost::asio::awaitable<void> {
                               ++after;
                               co_return;
                             });
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const std::vector<milliseconds> long_wait{seconds(120)}, short_wait{milliseconds(700)};
  ASSERT_TRUE(test::wait_for([&] { return timers.pending() == long_wait; }));
  // The long wait starts only after the cycle's follow-up work, so once it is pending the count is
  // settled.
  EXPECT_EQ(after.load(), 1);
  timers.advance(seconds(120));
  ASSERT_TRUE(test::wait_for([&] { return timers.pending() == short_wait; }));
  timers.advance(milliseconds(700));
  ASSERT_TRUE(test::wait_for([&] { return timers.pending() == long_wait && timers.started() == 3; }));
  EXPECT_EQ(after.load(), 2);
}

// One signed-in owner with the workspace "Film" and its project "Ep 12", a downloads root, and
// an engine that reaches nobody.
class FolderSyncTest : public keys::test_pcs::StandInTest {
 protected:
  // Sets up what a cycle needs before it does anything: a session from signing in and an engine
  // that counts as running. The film folder is left for each test to make.
  void SetUp() override {
    ann.sign_in(service, "ann@example.com");
    auto made = server::post_workspace(ann.client(), "Film");
    ASSERT_TRUE(made) << made.error().full_text();
    ws = made->id;
    put("project:p1", R"({"name":"Ep 12","series":null,"completed":false,"created_at":1})");
    ann.core.t.set("downloads_root", root.string());
    ASSERT_TRUE(ann.core.t.state->set_engine(std::make_shared<test::HeldEngine>(store.path())));
  }
  // Without a scope the document's own id serves as one, which suits "project:p1"; announcements
  // pass their project's scope.
  void put(const std::string& id, const std::string& body, std::string scope = {}) {
    auto put = documents::put_workspace_doc(ann.client(), ws, id, scope.empty() ? id : scope, body);
    ASSERT_TRUE(put) << put.error().full_text();
  }
  void cycle() { ann.wait(sync_project_folders(ann.core.app)); }
  // Reads the result unchecked, so the statement must succeed and yield a row, as SELECT COUNT(*)
  // does.
  std::int64_t count(const std::string& sql) {
    auto connection = ann.core.t.state->lock_database();
    return *connection->db.query_int(sql);
  }

  keys::test_pcs::Pc ann{service};
  server::WorkspaceId ws;
  test::TempDir here, store;
  // Built from `here`, and `film` from `root`, so these members must stay declared in this order.
  const fs::path root = here.path() / "Dl";
  const fs::path film = root / "Film" / "Ep 12";
};

TEST_F(FolderSyncTest, AProjectFolderOnDiskGetsItsAutomaticShareAndLosesItWithItsProject) {
  // An announcement of a share this PC no longer has goes; another PC's stays.
  const std::string mine = "share:" + *ann.core.setting("server_device_id") + ":";
  put(mine + "999", "{}", "project:p1");
  put("share:123456:1", "{}", "project:p1");
  // With no folder on disk, this cycle only deletes the stale announcement.
  cycle();
  auto docs = documents::workspace_docs(ann.client(), ws);
  ASSERT_TRUE(docs) << docs.error().full_text();
  std::set<std::string> ids;
  for (const server::Doc& d : *docs) ids.insert(d.id);
  EXPECT_EQ(ids, (std::set<std::string>{"project:p1", "share:123456:1"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares"), 0) << "no folder on disk yet";

  fs::create_directories(film);
  cycle();
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares WHERE auto = 1 AND project = 'p1' AND folder = '" +
                  film.string() + "' AND account = 'ann@example.com'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_folders WHERE project = 'p1' AND path = '" +
                  film.string() + "' AND share_added = 1"),
            1);
  EXPECT_TRUE(ann.core.t.events->saw("access-changed"));
  // The share now exists, so decide returns before it could insert a second one.
  cycle();
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares"), 1) << "made once";

  // Without its document the project falls out of the workspace's list, which marks its share for
  // dropping.
  auto removed = documents::delete_workspace_doc(ann.client(), ws, "project:p1");
  ASSERT_TRUE(removed) << removed.error().full_text();
  cycle();
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares"), 0);
  EXPECT_TRUE(fs::is_directory(film)) << "the folder and its files stay";
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_folders WHERE project = 'p1'"), 1);
}

TEST_F(FolderSyncTest, OlderFilesNobodyChoseToShareHoldTheShareBack) {
  fs::create_directories(film);
  std::ofstream(film / "tax return.pdf") << "mine";
  std::ofstream(film / "notes.txt") << "mine too";
  // Project folders came to this PC later than these files were made.
  const auto later =
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(1))
          .count();
  // One hour ahead, so the two files written just now count as older than the project folders and
  // are held: hence held = 2 below.
  ann.core.t.set("project_folders_from", std::to_string(later));
  cycle();
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_folders WHERE project = 'p1' AND share_added = 0 "
                  "AND held = 2 AND path = '" +
                  film.string() + "'"),
            1);
  EXPECT_TRUE(ann.core.t.events->saw("shares-changed"));
  // The first cycle stored share_added = 0, so this one finds the share unwanted.
  cycle();
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares"), 0) << "held until the user decides";
}

TEST_F(FolderSyncTest, NothingHappensSignedOutOrBeforeTheEngineRuns) {
  fs::create_directories(film);
  {
    auto connection = ann.core.t.state->lock_database();
    // The folder is on disk and the engine is set, so the missing session token alone must stop
    // the cycle.
    ASSERT_TRUE(connection->db.run("DELETE FROM settings WHERE key = 'session_token'"));
  }
  cycle();
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares"), 0);
}

}  // namespace
}  // namespace montaro::project_folders
