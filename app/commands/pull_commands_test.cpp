// The download list commands over a real database, real folders and the state's running
// downloads, called the way a window calls them.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/app_state.hpp"
#include "app/pulls/pull_run.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/running_downloads.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

// Sets up rows in the pulls table by hand, calls the list commands by name and checks the reply,
// the row and the number of pulls-changed events. The insert and sql helpers prepare rows, while
// run enters a stop flag among the running downloads without starting a real task. That entry is
// what pausing, resuming and forgetting look at first, so a test can choose between the running
// and the stored case. Where a task would act on its flag, the test does that step itself.
class PullCommands : public ::testing::Test {
 protected:
  // The new id is read under the same database lock as the insert, so no other insert can come
  // between them.
  std::int64_t insert(const std::string& status, const std::string& dest = "/home/me/Footage") {
    auto connection = core.t.state->lock_database();
    auto done = connection->db.run(
        "INSERT INTO pulls (ticket, dest, paths, status, created_at, updated_at, label) "
        "VALUES ('blobticket', ?1, NULL, ?2, 100, 100, 'Footage')",
        dest, status);
    EXPECT_TRUE(done) << done.error().full_text();
    return connection->db.last_insert_rowid();
  }
  void sql(const std::string& statement) {
    auto connection = core.t.state->lock_database();
    auto done = connection->db.exec(statement);
    ASSERT_TRUE(done) << statement << ": " << done.error().full_text();
  }
  // "status attempts next_try_at error" of the row, or "none".
  std::string row(std::int64_t id) {
    auto connection = core.t.state->lock_database();
    auto query = connection->db.query(
        "SELECT status || ' ' || attempts || ' ' || next_try_at || ' ' || IFNULL(error, 'NULL') "
        "FROM pulls WHERE id = ?1",
        id);
    EXPECT_TRUE(query);
    // A step that finds no row gives false, which is how a forgotten or unknown id reads as none.
    if (!*query->step()) return "none";
    return *query->column_text(0);
  }
  // The test keeps a pointer to the same flag that the records hold, so it can see whether a
  // command has set it.
  core::StopFlag run(std::int64_t id) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    test::with_downloads(core.app, [&](core::DownloadRecords& records) {
      records.running.emplace(core::PullId{id}, flag);
    });
    return flag;
  }
  test::Answer call(const std::string& name, std::int64_t id) {
    return core.call(name, "{\"id\":" + std::to_string(id) + "}");
  }
  int changed() { return core.count("pulls-changed"); }

  test::CommandCore core{std::nullopt};
};

TEST_F(PullCommands, ListWithNoRowsIsAnEmptyList) {
  test::Answer answer = core.call("list_pulls");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "[]");
}

// The ids 1, 2 and 3 in the statements count on a new database numbering rows in insert order.
// Every row has the same created_at, so that column alone can't put them in order.
TEST_F(PullCommands, ListMatchesTheGoldenFileNewestFirst) {
  // Only what every new row has, nothing chosen.
  insert("queued");
  sql("UPDATE pulls SET paths = '[]', label = NULL WHERE id = 1");
  // A finished download of a workspace's shared folder with every figure.
  insert("done");
  sql("UPDATE pulls SET paths = '[\"Day 1/A001.mov\",\"notes \\\"v2\\\".txt\"]', "
      "updated_at = 160, files = 2, bytes = 1500012, already_local = 12, payload_bytes = 1500000, "
      "secs = 2.25, route = 'relay', verified_ok = 1, attempts = 2, note = 'It went direct.', "
      "workspace_id = 8, doc_id = 'share:4:3', expected = '{}', detail = 'not listed' WHERE id = "
      "2");
  // A waiting one whose check failed before, with a path list that can't be read.
  insert("waiting");
  sql("UPDATE pulls SET paths = 'oops', verified_ok = 0, secs = 3.0, error = 'The other PC is "
      "off.', "
      "next_try_at = 400 WHERE id = 3");

  test::Answer answer = core.call("list_pulls");
  ASSERT_TRUE(answer.ok) << answer.json;
  std::string golden =
      test::read_file(fs::path(MONTARO_SOURCE_DIR) / "app/commands/testdata/list_pulls.json");
  // The reply is a single line, so the line breaks are taken out of the golden file before
  // comparing.
  std::erase(golden, '\n');
  EXPECT_EQ(answer.json, golden);
}

TEST_F(PullCommands, ListAnswersAnUnreadableTableWithItsErrorText) {
  insert("queued");
  // SQLite keeps text that isn't a number as text even in an integer column, so the row can be
  // stored but not read back as a download.
  sql("UPDATE pulls SET files = 'many'");
  test::Answer answer = core.call("list_pulls");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, "\"column files holds text, expected integer\"");
  EXPECT_EQ(changed(), 0);
}

// Writing the paused status and telling the page are left to the download's task. There is no task
// here, so the row still says running and no event is sent.
TEST_F(PullCommands, PausingARunningDownloadOnlyAsksItToStop) {
  const auto id = insert("running");
  auto flag = run(id);
  test::Answer answer = call("pause_pull", id);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(row(id), "running 0 0 NULL");
  EXPECT_EQ(changed(), 0);
}

// Pausing clears the error but keeps the attempts and next_try_at, 3 and 500. Resuming then sets
// next_try_at to 0, so the download needn't wait for its old retry time, and still keeps the 3
// attempts.
TEST_F(PullCommands, PauseAndResumeWriteEveryRowThatIsNotRunning) {
  struct Case {
    std::string status;
    std::string paused;
    std::string resumed;
  };
  const std::vector<Case> cases = {
      {"done", "paused 3 500 NULL", "queued 3 0 NULL"},
      {"failed", "paused 3 500 NULL", "queued 3 0 NULL"},
      {"waiting", "paused 3 500 NULL", "queued 3 0 NULL"},
      {"queued", "paused 3 500 NULL", "queued 3 0 NULL"},
  };
  // Counts on through all the cases: one event for each pause and one for each resume, 8 after the
  // four statuses.
  int events = 0;
  for (const auto& c : cases) {
    const auto id = insert(c.status);
    sql("UPDATE pulls SET attempts = 3, next_try_at = 500, error = 'why' WHERE id = " +
        std::to_string(id));
    EXPECT_EQ(call("pause_pull", id).json, "null");
    EXPECT_EQ(row(id), c.paused) << c.status;
    EXPECT_EQ(changed(), ++events);
    EXPECT_EQ(call("resume_pull", id).json, "null");
    EXPECT_EQ(row(id), c.resumed) << c.status;
    EXPECT_EQ(changed(), ++events);
  }
}

TEST_F(PullCommands, AnIdWithNoRowIsAnErrorAndNothingIsWrittenOrTold) {
  // A row that does exist shows that a wrong id doesn't touch the others.
  const auto kept = insert("done");
  for (const char* command : {"pause_pull", "resume_pull", "forget_pull"}) {
    test::Answer answer = call(command, 99);
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.json, "\"That download is no longer in the list.\"") << command;
  }
  EXPECT_EQ(changed(), 0);
  EXPECT_EQ(row(99), "none");
  EXPECT_EQ(row(kept), "done 0 0 NULL");
}

TEST_F(PullCommands, ARunningDownloadIsNeitherResumedNorForgotten) {
  const auto id = insert("running");
  // The entry among the running downloads decides this, not the row's status: the commands look
  // for the flag before they touch the database.
  auto flag = run(id);
  test::Answer resumed = call("resume_pull", id);
  EXPECT_FALSE(resumed.ok);
  EXPECT_EQ(resumed.json, "\"that download is already running\"");
  test::Answer forgotten = call("forget_pull", id);
  EXPECT_FALSE(forgotten.ok);
  EXPECT_EQ(forgotten.json, "\"pause it first\"");
  EXPECT_EQ(row(id), "running 0 0 NULL");
  // A refused resume or forget must not stop the download by the way.
  EXPECT_FALSE(flag->load());
  EXPECT_EQ(changed(), 0);
}

TEST_F(PullCommands, ADownloadPausedWhileRunningResumesWithItsAttempts) {
  const auto id = insert("running");
  sql("UPDATE pulls SET attempts = 2");
  auto flag = run(id);
  EXPECT_EQ(call("pause_pull", id).json, "null");
  ASSERT_TRUE(flag->load());
  // What its task does once it sees the flag.
  test::with_downloads(
      core.app, [&](core::DownloadRecords& records) { records.running.erase(core::PullId{id}); });
  sql("UPDATE pulls SET status = 'paused'");
  EXPECT_EQ(call("resume_pull", id).json, "null");
  // The 2 attempts from before the pause are kept, and the retry time is 0.
  EXPECT_EQ(row(id), "queued 2 0 NULL");
}

TEST_F(PullCommands, ForgettingADoneDownloadKeepsItsFilesAndRemovesOnlyItsPartialData) {
  test::TempDir dir;
  const fs::path dest = dir / "Footage";
  // A second row with the same dest: its partial data lies beside the other's and is told apart by
  // id alone, so a removal by folder would be caught here.
  const auto other = insert("queued", dest.string());
  const auto id = insert("done", dest.string());
  sql("INSERT INTO folder_places (workspace_id, doc_id, dest, how, at) "
      "VALUES (8, 'share:4:3', '" +
      dest.string() + "', 'download', 1)");
  sql("INSERT INTO received (workspace_id, doc_id, path, sha256) VALUES (8, 'share:4:3', 'a.mov', "
      "'h')");
  const fs::path data = core.t.state->data_folder();
  // A file the download has already placed, which must outlive the row.
  test::put_file(dest / "a.mov", "placed");
  test::put_file(pulls::pull_partial_path(dest.string(), id) / "store.db", "x");
  test::put_file(pulls::pull_partial_path(dest.string(), other) / "store.db", "y");
  test::put_file(pulls::pull_working_path(data, id) / "store.db", "x");
  test::put_file(pulls::pull_working_path(data, other) / "store.db", "y");

  test::Answer answer = call("forget_pull", id);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
  EXPECT_EQ(row(id), "none");
  EXPECT_EQ(changed(), 1);
  // The reply comes before the removal has ended, so the test waits until both the partial data in
  // dest and the working data are gone.
  EXPECT_TRUE(test::wait_for([&] {
    return !fs::exists(pulls::pull_partial_path(dest.string(), id)) &&
           !fs::exists(pulls::pull_working_path(data, id));
  }));
  EXPECT_EQ(test::read_file(dest / "a.mov"), "placed");
  EXPECT_EQ(test::read_file(pulls::pull_partial_path(dest.string(), other) / "store.db"), "y");
  EXPECT_EQ(test::read_file(pulls::pull_working_path(data, other) / "store.db"), "y");
  EXPECT_EQ(row(other), "queued 0 0 NULL");
  // The lock is taken only now because row above takes it for itself.
  auto connection = core.t.state->lock_database();
  EXPECT_EQ(*connection->db.query_int("SELECT COUNT(*) FROM folder_places"), 1);
  EXPECT_EQ(*connection->db.query_int("SELECT COUNT(*) FROM received"), 1);
}

TEST_F(PullCommands, ForgettingAnIdWithoutARowStartsNoRemoval) {
  const fs::path data = core.t.state->data_folder();
  // Data for id 5 without a row: the command must stop at the missing row, before it starts a
  // removal.
  test::put_file(pulls::pull_working_path(data, 5) / "store.db", "x");
  EXPECT_EQ(call("forget_pull", 5).json, "\"That download is no longer in the list.\"");
  EXPECT_EQ(changed(), 0);
  // A removal started later has ended well before this check: the first never began.
  test::TempDir dir;
  // This row gets id 1 in the new database, so its working folder isn't the one for id 5.
  const auto id = insert("failed", (dir / "Footage").string());
  test::put_file(pulls::pull_working_path(data, id) / "store.db", "x");
  EXPECT_EQ(call("forget_pull", id).json, "null");
  EXPECT_TRUE(test::wait_for([&] { return !fs::exists(pulls::pull_working_path(data, id)); }));
  EXPECT_TRUE(fs::exists(pulls::pull_working_path(data, 5) / "store.db"));
}

TEST_F(PullCommands, AnIdThatIsNoIntegerIsRefused) {
  // A missing id, a number sent as text and a fraction. The call helper can't send these, since it
  // writes an integer.
  for (const char* args : {R"({})", R"({"id":"5"})", R"({"id":1.5})"}) {
    for (const char* name : {"pause_pull", "resume_pull", "forget_pull"}) {
      EXPECT_FALSE(core.call(name, args).ok) << name << " " << args;
    }
  }
  // The refusals come while the arguments are read, before a handler could tell the page anything.
  EXPECT_EQ(changed(), 0);
}

}  // namespace
}  // namespace montaro::commands
