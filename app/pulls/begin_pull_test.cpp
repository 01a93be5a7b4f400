// The start of a due download over a real database, runtime and folders, with the service's
// announcement and the engine's fetch stood in for: what a bare ticket and a shared folder write
// and start with, waiting for chosen files and for the service, a folder no longer shared, the
// changed note, and an older copy set aside before the fetch.

#include "app/pulls/begin_pull.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>

#include "app/pulls/testing/pull_fixture.hpp"
#include "app/server/request_error.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "engine/blobs/transfer_error.hpp"
#include "tests/support/held_engine.hpp"
#include "tests/support/running_downloads.hpp"

namespace montaro::pulls {
namespace {

namespace fs = std::filesystem;

// Runs the real begin_pull with a fetch that only records its call. The fetch runs apart from the
// test's own thread, so `calls` is touched only under the mutex, and tests wait for a call through
// fetched() instead of reading the list directly.
class BeginPull : public testing::PullFixture {
 public:
  BeginPull() {
    EXPECT_TRUE(t.state->set_engine(std::make_shared<test::HeldEngine>(t.dir / "store")));
  }
  // Fetches record what they were given and succeed.
  PullHooks starting() {
    // Starts from the fixture's hooks and replaces just the fetch, so announcements still come
    // from what the test has set. An empty report counts as success, which lets the row reach
    // "done".
    auto h = hooks();
    h.fetch = [this](core::AppState&,
                     const FetchCall& call) -> base::Result<engine::blobs::FetchReport> {
      std::lock_guard lock(mutex);
      calls.push_back(call);
      return engine::blobs::FetchReport{};
    };
    return h;
  }
  // Reads the row as it stands now, so changes a test made through SQL are in what begin_pull
  // gets.
  core::PullRow pull_row(std::int64_t id) {
    auto connection = t.state->lock_database();
    auto rows = query_pulls(connection->db,
                            std::string("SELECT ") + std::string(core::k_pull_columns) +
                                " FROM pulls WHERE id = ?1",
                            id);
    EXPECT_TRUE(rows && rows->size() == 1);
    return rows->at(0);
  }
  // The row is read first and its database lock released, as begin_pull takes that lock itself.
  void begin(std::int64_t id, PullHooks h) { run(begin_pull(app, pull_row(id), std::move(h))); }
  // A row with a stored source: workspace 4 and document "share:1:2", which the rows inserted by
  // hand in the tests below must match. `expected` stands for the versions at the time of
  // choosing.
  std::int64_t shared_pull(const std::string& dest, const std::optional<std::string>& paths,
                           HashMap expected = {}) {
    auto id = insert(dest, paths);
    auto connection = t.state->lock_database();
    EXPECT_TRUE(set_pull_source(connection->db, id, 4, "share:1:2", expected, std::nullopt, {}));
    return id;
  }
  // Waits for a recorded call and gives the latest one; empty when none came in time, so tests
  // assert on it before using it.
  std::optional<FetchCall> fetched() {
    std::optional<FetchCall> call;
    test::wait_for([&] {
      std::lock_guard lock(mutex);
      if (calls.empty()) return false;
      call = calls.back();
      return true;
    });
    return call;
  }
  // Tells the cases apart in the text: 'NULL' for a null column, "none" when there is no row or
  // the query fails, "?" when the text can't be read.
  std::string column(std::int64_t id, const std::string& name) {
    auto connection = t.state->lock_database();
    auto q = connection->db.query("SELECT IFNULL(" + name + ", 'NULL') FROM pulls WHERE id = ?1", id);
    if (!q || !*q->step()) return "none";
    auto text = q->column_text(0);
    return text ? *text : "?";
  }
  // The ticket differs from any stored one, so a test can see which of the two was used.
  shares::ShareAnnouncement catalog(std::vector<shares::CatalogItem> items) {
    shares::ShareAnnouncement a;
    a.ticket = "fresh-ticket";
    a.project = "p1";
    a.catalog = std::move(items);
    return a;
  }

  test::TempDir here;
  std::vector<FetchCall> calls;
};

// With no source stored there is nothing to look up: the announcement is never read, and no
// expected map reaches the fetch.
TEST_F(BeginPull, ABareTicketStartsAtOnceWithItsStoredTicket) {
  const std::string dest = (here / "In").string();
  auto id = insert(dest, std::nullopt, "Footage", "stored-ticket");
  begin(id, starting());
  auto call = fetched();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->ticket, "stored-ticket");
  EXPECT_EQ(call->expected, std::nullopt);
  EXPECT_EQ(call->destination, fs::path(dest));
  EXPECT_EQ(announcement_reads, 0);
  EXPECT_TRUE(test::wait_for([&] { return row(id).status == "done"; }));
  EXPECT_EQ(row(id).attempts, 1);
}

TEST_F(BeginPull, ASharedFolderStartsFromItsCurrentAnnouncement) {
  const std::string dest = (here / "In").string();
  auto id = shared_pull(dest, R"(["a.mov"])");
  // The third value of an item ends up in `expected` and the last in `expected_sha256`. b.mov is
  // announced but wasn't chosen, so it must appear in neither map.
  shared = catalog({{"a.mov", 10, "b-a", 0, "s-a"}, {"b.mov", 5, "b-b", 0, ""}});
  // The fetch is held until the test has looked at the running row.
  std::mutex gate;
  // Taken before the fetch can start. Without it the fetch could finish first, and the row would
  // be "done" with its stop flag gone before the checks below.
  std::unique_lock held(gate);
  auto h = starting();
  auto record = h.fetch;
  h.fetch = [&gate, record](core::AppState& s, const FetchCall& call) {
    // The call is recorded before the gate is waited on, so holding the gate delays only the end
    // of the fetch.
    auto result = record(s, call);
    std::lock_guard wait(gate);
    return result;
  };
  begin(id, h);
  EXPECT_EQ(row(id).status, "running");
  EXPECT_EQ(row(id).attempts, 1);
  EXPECT_TRUE(test::running(app).contains(core::PullId{id}));
  EXPECT_EQ(column(id, "ticket"), "fresh-ticket");
  EXPECT_EQ(column(id, "expected"), R"({"a.mov":"b-a"})");
  EXPECT_EQ(column(id, "expected_sha256"), R"({"a.mov":"s-a"})");
  EXPECT_EQ(column(id, "project"), "p1");
  EXPECT_EQ(row(id).note, std::nullopt);
  EXPECT_GE(count("pulls-changed"), 1);
  // The checks of the running state are over; from here the fetch may finish.
  held.unlock();
  auto call = fetched();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->ticket, "fresh-ticket");
  EXPECT_EQ(call->expected, (std::optional<HashMap>(HashMap{{"a.mov", "b-a"}})));
  EXPECT_EQ(call->chosen, (std::optional<std::vector<std::string>>({"a.mov"})));
  EXPECT_TRUE(test::wait_for([&] { return row(id).status == "done"; }));
}

// Seven files are chosen and only a and b are announced. Of the five missing, m1, m2 and m3 are
// named and m4 and m5 become "2 more".
TEST_F(BeginPull, ChosenFilesNotAnnouncedMakeItWaitHalfAMinute) {
  auto id = shared_pull((here / "In").string(), R"(["a","m1","m2","b","m3","m4","m5"])");
  shared = catalog({{"a", 1, "x", 0, ""}, {"b", 1, "y", 0, ""}});
  begin(id, starting());
  auto r = row(id);
  EXPECT_EQ(r.status, "waiting");
  EXPECT_EQ(r.next_try_at, now() + 30);
  EXPECT_EQ(r.error,
            "Waiting for m1, m2, m3 and 2 more on the other PC: still being written or changed (or "
            "removed).");
  // Waiting for files is no attempt: the count stays at 0 and no stop flag is registered.
  EXPECT_EQ(r.attempts, 0);
  EXPECT_TRUE(test::running(app).empty());
  EXPECT_EQ(count("pulls-changed"), 1);
}

TEST_F(BeginPull, AServiceFailureWaitsLongerWithTheAttempts) {
  announcement_error = "connect 10.1.2.3:443: timed out";
  // Stored attempts, seconds and wording. The delay belongs to the next attempt, so 0 gives 30
  // seconds and 3 gives 300; 9 shows that it stays at 300 from there on.
  const std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> cases = {
      {0, 30, "30 s"}, {1, 60, "1 min"}, {2, 120, "2 min"}, {3, 300, "5 min"}, {9, 300, "5 min"}};
  for (const auto& [attempts, secs, words] : cases) {
    auto id = shared_pull((here / "In").string(), std::nullopt);
    sql("UPDATE pulls SET attempts = " + std::to_string(attempts) + " WHERE id = " + std::to_string(id));
    begin(id, starting());
    auto r = row(id);
    EXPECT_EQ(r.status, "waiting");
    EXPECT_EQ(r.next_try_at, now() + secs);
    EXPECT_EQ(r.error, std::string(k_server_unreachable) + " Next try in " + words + ".");
    // The address is blanked out in the detail, while the reason shown to the user carries none of
    // the error's text.
    EXPECT_EQ(r.detail, "connect [address]: timed out");
    EXPECT_EQ(r.attempts, attempts);
  }
}

// Only the service's own signed-out answer is shown as it is; any other failure, whatever its
// words, is the unreachable service's.
TEST_F(BeginPull, ASignedOutSessionIsToldByItsCode) {
  struct Case {
    base::Error error;
    std::string reason;
  };
  for (const Case& c : {
           // The second error contains the words "signed out" but not the code, so it must be told
           // as an unreachable server.
           Case{server::signed_out_error(), "You were signed out. Please sign in again."},
           Case{base::Error("The folder was signed out of the list"), std::string(k_server_unreachable)},
       }) {
    SCOPED_TRACE(c.error.full_text());
    announcement_failure = c.error;
    auto id = shared_pull((here / "In").string(), std::nullopt);
    begin(id, starting());
    auto r = row(id);
    EXPECT_EQ(r.status, "waiting");
    EXPECT_EQ(r.error, c.reason + " Next try in 30 s.");
    EXPECT_EQ(r.detail, c.error.full_text());
  }
}

// `shared` is left unset, so the reading succeeds with no announcement in it, which fails the row
// instead of making it wait.
TEST_F(BeginPull, AFolderNoLongerAnnouncedFails) {
  auto id = shared_pull((here / "In").string(), std::nullopt);
  begin(id, starting());
  EXPECT_EQ(row(id).status, "failed");
  EXPECT_EQ(row(id).error, k_folder_gone);
}

TEST_F(BeginPull, AFileChangedSinceItWasChosenIsNotedAndFetchedAsItIsNow) {
  // Only a.mov's value differs from the catalog's; b.mov has the same one in both and must stay
  // out of the note.
  auto id = shared_pull((here / "In").string(), std::nullopt, {{"a.mov", "old"}, {"b.mov", "b"}});
  shared = catalog({{"a.mov", 1, "new", 0, ""}, {"b.mov", 1, "b", 0, ""}});
  begin(id, starting());
  ASSERT_TRUE(fetched());
  EXPECT_EQ(row(id).note,
            "a.mov changed on the other PC after you chose it; the current version is downloaded.");
}

TEST_F(BeginPull, AnOlderReceivedCopyIsSetAsideBeforeTheNewerArrives) {
  const fs::path dest = here / "In";
  fs::create_directories(dest / "Day 1");
  std::ofstream(dest / "Day 1" / "a.mov") << "version one";
  // The file's real hash goes into `received`, which makes the copy on disk a version this PC is
  // known to have held. The announced hash, 64 times 'b', is a different one, so the copy counts
  // as older.
  auto old_sha = engine::blobs::sha256_file_hex(dest / "Day 1" / "a.mov");
  ASSERT_TRUE(old_sha);
  sql("INSERT INTO received (workspace_id, doc_id, path, sha256) VALUES (4, 'share:1:2', 'Day 1/a.mov', '" +
      *old_sha + "')");
  auto id = shared_pull(dest.string(), std::nullopt, {{"Day 1/a.mov", "old"}});
  shared = catalog({{"Day 1/a.mov", 1, "new", 0, std::string(64, 'b')}});
  begin(id, starting());
  ASSERT_TRUE(fetched());
  // The recording fetch writes no files, so the old path is empty only because the copy was moved.
  EXPECT_FALSE(fs::exists(dest / "Day 1" / "a.mov"));
  // The file also differs from the chosen version, yet the note is the one on the older copy: it
  // replaces the note on the change.
  auto note = row(id).note;
  ASSERT_TRUE(note);
  const std::string prefix = "Newer version of Day 1/a.mov. Your older copy was set aside in ";
  ASSERT_TRUE(note->starts_with(prefix)) << *note;
  // Cuts out the folder between the fixed start of the note and its closing full stop, hence the
  // extra 1.
  fs::path folder = note->substr(prefix.size(), note->size() - prefix.size() - 1);
  EXPECT_EQ(folder.parent_path(), dest / ".montaro-previous");
  // The copy keeps its path relative to the destination, "Day 1/a.mov", inside the folder it was
  // moved to.
  std::ifstream moved(folder / "Day 1" / "a.mov");
  std::string text;
  std::getline(moved, text);
  EXPECT_EQ(text, "version one");
}

// Path a gets "1" from the finished sibling and "3" from the received file, and b gets "2". The
// "9" belongs to workspace 5, though with the same document id, and "own" to the row being
// started, so both stay out.
TEST_F(BeginPull, KnownVersionsComeFromFinishedSiblingsAndReceivedFiles) {
  auto id = shared_pull("/x", std::nullopt);
  auto sibling = shared_pull("/x", std::nullopt);
  auto other_folder = insert("/x");
  sql("UPDATE pulls SET status = 'done', expected_sha256 = '{\"a\":\"1\",\"b\":\"2\"}' WHERE id = " +
      std::to_string(sibling));
  sql("UPDATE pulls SET status = 'done', expected_sha256 = '{\"a\":\"9\"}', workspace_id = 5, "
      "doc_id = 'share:1:2' WHERE id = " + std::to_string(other_folder));
  sql("UPDATE pulls SET status = 'done', expected_sha256 = '{\"a\":\"own\"}' WHERE id = " +
      std::to_string(id));
  sql("INSERT INTO received (workspace_id, doc_id, path, sha256) VALUES (4, 'share:1:2', 'a', '3')");
  // known_versions expects its caller to hold the database lock, so it is kept for both calls and
  // the update between them.
  auto connection = t.state->lock_database();
  EXPECT_EQ(known_versions(connection->db, 4, "share:1:2", id),
            (KnownVersions{{"a", {"1", "3"}}, {"b", {"2"}}}));
  // An unreadable map is passed over.
  ASSERT_TRUE(connection->db.exec("UPDATE pulls SET expected_sha256 = '[1]' WHERE id = " +
                                  std::to_string(sibling)));
  // '[1]' is valid JSON but no map of paths. Just the sibling's versions disappear; the received
  // one is still found, so the reading as a whole didn't fail.
  EXPECT_EQ(known_versions(connection->db, 4, "share:1:2", id), (KnownVersions{{"a", {"3"}}}));
}

}  // namespace
}  // namespace montaro::pulls
