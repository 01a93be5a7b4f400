// The task of one running download with the engine's fetch stood in for: the work folder it
// picks, what a success records (row, received files, activity, events in order), "done" held
// back for a download that fails its check, the re-queue while quitting, and a finish that the
// database refuses.

#include "app/pulls/run_fetch.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "app/pulls/pull_run.hpp"
#include "app/pulls/testing/pull_fixture.hpp"
#include "engine/blobs/transfer_error.hpp"
#include "tests/support/held_engine.hpp"
#include "tests/support/running_downloads.hpp"
#include "tests/support/held_shares.hpp"

namespace montaro::pulls {
namespace {

namespace fs = std::filesystem;
using engine::blobs::FetchEvent;
namespace event = engine::blobs::event;

// Only `drive` is listed as a fixed drive, so the sibling folder `network` stands for a place off
// the drives, though both lie in the same temporary folder. Nothing exists for id 4 at first, so
// the first two calls are decided by the drive list alone.
TEST(WorkFolder, IsThePartialFolderOnADriveAndTheWorkingFolderElsewhere) {
  test::TempDir here;
  const fs::path data = here / "data";
  const fs::path drive = here / "drive";
  const fs::path network = here / "network";
  fs::create_directories(drive);
  fs::create_directories(network);
  const std::vector<platform::DriveInfo> drives = {{drive.string(), "", 100, 50}};
  const std::string on_drive = (drive / "Media" / "Show").string();
  const std::string elsewhere = (network / "Show").string();
  EXPECT_EQ(choose_work_folder(on_drive, 4, data, drives), pull_partial_path(on_drive, 4));
  EXPECT_EQ(choose_work_folder(elsewhere, 4, data, drives), pull_working_path(data, 4));
  // A later attempt keeps the one that exists, the partial folder first.
  fs::create_directories(pull_working_path(data, 4));
  // `on_drive` has no partial folder, so the working folder just made wins although its drive is
  // listed. For `elsewhere` both folders then exist, and the partial one is taken.
  EXPECT_EQ(choose_work_folder(on_drive, 4, data, drives), pull_working_path(data, 4));
  fs::create_directories(pull_partial_path(elsewhere, 4));
  EXPECT_EQ(choose_work_folder(elsewhere, 4, data, drives), pull_partial_path(elsewhere, 4));
}

TEST(RelayDuration, ReadsInSecondsMinutesOrHours) {
  // The cases sit on either side of each change of unit: 59.4 stays at 59 seconds while 59.6
  // rounds to 60 and moves to minutes, and 3599.5 rounds to a full hour. A negative time reads as
  // zero.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.4, "0 s"},          {-3, "0 s"},           {12.5, "13 s"},        {59.4, "59 s"},
      {59.6, "1 min 0 s"},   {61, "1 min 1 s"},     {3599.4, "59 min 59 s"}, {3599.5, "1 h 0 min"},
      {7322, "2 h 2 min"},
  };
  for (const auto& [secs, text] : cases) EXPECT_EQ(relay_duration_text(secs), text) << secs;
}

// A report for a fetch that passed its check: `mismatched` and `missing` stay empty, so
// `finish_pull` stores it as verified. 100 bytes count as here already, so `bytes` must be at
// least 100 or the unsigned payload wraps; 12,300,000 gives a payload of 12,299,900.
engine::blobs::FetchReport report_of(std::uint64_t bytes, engine::blobs::Route route) {
  engine::blobs::FetchReport r;
  r.files = 2;
  r.bytes_requested = bytes;
  r.already_local = 100;
  r.payload_bytes = bytes - 100;
  r.secs = 1.5;
  r.route = route;
  r.verify.matched = 2;
  return r;
}

// Runs the real `run_fetch` over the fixture's database with a scripted fetch. `started` lays down
// a running row and its entry in the running records, `fetching` builds hooks that replay events
// and return a chosen result, and `fetch` drives the task to its end. The readers below then look
// at what it left: emitted events, `received` rows and the measurement columns.
class RunFetch : public testing::PullFixture {
 public:
  // `run_fetch` asks for a running engine before it calls the fetch hook; without this one the
  // scripted fetch would never be reached.
  RunFetch() {
    EXPECT_TRUE(t.state->set_engine(std::make_shared<test::HeldEngine>(t.dir / "store")));
  }
  // A running download of a shared folder, with its expected SHA-256 map.
  std::int64_t started(const std::string& dest) {
    auto id = insert(dest);
    {
      auto connection = t.state->lock_database();
      EXPECT_TRUE(set_pull_source(connection->db, id, 4, "share:1:2",
                                  {{"a.mov", "b1"}, {"Day 1/b.wav", "b2"}}, std::string("p9"),
                                  {{"a.mov", "s1"}, {"Day 1/b.wav", "s2"}}));
    }
    set_running(id, 1);
    stop = std::make_shared<std::atomic<bool>>(false);
    test::with_downloads(app, [&](core::DownloadRecords& records) {
      records.running.emplace(core::PullId{id}, stop);
    });
    return id;
  }
  void fetch(std::int64_t id, const std::string& dest, PullHooks h) {
    run(run_fetch(app, FetchRequest{id, "ticket", dest, std::nullopt, std::nullopt, 1, stop}, h));
  }
  // A stand-in fetch that reports `events` and then ends with `result`.
  PullHooks fetching(std::vector<FetchEvent> events,
                     base::Result<engine::blobs::FetchReport> result) {
    auto h = hooks();
    // `events` and `result` are captured by copy because the hook runs after this function has
    // returned. The call is kept in `seen_call` so a test can check what `run_fetch` handed over.
    h.fetch = [this, events, result](core::AppState&, const FetchCall& call) {
      seen_call = call;
      for (const auto& e : events) call.report(e);
      return result;
    };
    return h;
  }
  // The kinds of the pull-events and "pulls-changed", in the order emitted.
  std::vector<std::string> emitted() {
    std::vector<std::string> kinds;
    static const std::regex kind(R"re("event":\{"event":"([a-z]+)")re");
    for (const auto& [name, payload] : t.events->events()) {
      std::smatch m;
      if (name == "pull-event" && std::regex_search(payload, m, kind)) kinds.push_back(m[1]);
      if (name == "pulls-changed") kinds.push_back(name);
    }
    return kinds;
  }
  // The rates of the progress events, in the order emitted.
  std::vector<std::string> rates() {
    std::vector<std::string> out;
    // Captures whatever stands before the next comma, so a progress without a rate comes out as
    // the text "null".
    static const std::regex rate(R"re("event":"progress".*"mbytesPerSec":([^,]+),)re");
    for (const auto& [name, payload] : t.events->events()) {
      std::smatch m;
      if (name == "pull-event" && std::regex_search(payload, m, rate)) out.push_back(m[1]);
    }
    return out;
  }
  std::vector<std::string> received() {
    auto connection = t.state->lock_database();
    // Uppercase sorts before lowercase in SQLite's default byte order, so "Day 1/b.wav" comes
    // ahead of "a.mov".
    auto q = connection->db.query(
        "SELECT workspace_id || ' ' || doc_id || ' ' || path || ' ' || sha256 FROM received "
        "ORDER BY path");
    std::vector<std::string> rows;
    while (*q->step()) rows.push_back(*q->column_text(0));
    return rows;
  }
  // Joining with a NULL gives NULL in SQL, so one unset measurement turns the whole text into
  // "NULL"; that is how a row that was never finished shows. `error` is wrapped in `IFNULL`
  // because it is NULL after a success. "none" means that no row was read.
  std::string finish_columns(std::int64_t id) {
    auto connection = t.state->lock_database();
    auto q = connection->db.query(
        "SELECT files || ' ' || bytes || ' ' || already_local || ' ' || payload_bytes || ' ' || "
        "secs || ' ' || route || ' ' || verified_ok || ' ' || IFNULL(error, 'NULL') FROM pulls "
        "WHERE id = ?1",
        id);
    if (!q || !*q->step()) return "none";
    auto text = q->column_text(0);
    return text ? *text : "NULL";
  }

  // The steps in the order the tests expect them to reach the page, `Done` last. The route in the
  // events is direct whatever `r` says.
  std::vector<FetchEvent> all_steps(const engine::blobs::FetchReport& r) {
    return {event::Connected{3, engine::blobs::Route::direct},
            event::Planned{2, r.bytes_requested, 100},
            event::Progress{r.payload_bytes, r.bytes_requested, r.bytes_requested, 1,
                            engine::blobs::Route::direct, 2},
            event::Exported{2, 0},
            event::Verified{r.verify},
            event::Done{r}};
  }

  test::TempDir here;
  core::StopFlag stop;
  std::optional<FetchCall> seen_call;
};

TEST_F(RunFetch, ASuccessIsRecordedDoneWithTheReceivedFilesAndTheEntry) {
  const std::string dest = (here / "Footage").string();
  auto id = started(dest);
  auto r = report_of(12'300'000, engine::blobs::Route::relay);
  fetch(id, dest, fetching(all_steps(r), r));

  EXPECT_EQ(row(id).status, "done");
  // The measurements come from the report, not from the events: the events say direct, yet the row
  // says relay and the entry "slower route". The `bytes` column keeps the requested 12,300,000,
  // while the entry names the 12,299,900 that arrived, shown as 12.3 MB.
  EXPECT_EQ(finish_columns(id), "2 12300000 100 12299900 1.5 relay 1 NULL");
  EXPECT_EQ(received(), (std::vector<std::string>{"4 share:1:2 Day 1/b.wav s2", "4 share:1:2 a.mov s1"}));
  ASSERT_EQ(activity().size(), 1u);
  EXPECT_EQ(activity()[0].kind, "pulled");
  EXPECT_EQ(activity()[0].text, "Downloaded Footage: 12.3 MB, slower route, every file verified");
  EXPECT_EQ(activity()[0].workspace, 4);
  EXPECT_EQ(activity()[0].project, "p9");
  EXPECT_EQ(emitted(), (std::vector<std::string>{"connected", "planned", "progress", "exported",
                                                 "verified", "done", "pulls-changed"}));
  EXPECT_TRUE(test::running(app).empty());
  EXPECT_TRUE(t.state->download_progress().lock()->empty());
  ASSERT_TRUE(seen_call);
  EXPECT_EQ(seen_call->stop, stop);
  EXPECT_EQ(row(id).note, std::nullopt);
}

TEST_F(RunFetch, ATicketDownloadThatWentDirectIsNotedAndWritesNoReceivedRows) {
  const std::string dest = (here / "Footage").string();
  // A row made by `insert` alone has no shared folder recorded, so the insert into `received`
  // selects nothing. No running entry is registered either, and erasing the missing id changes
  // nothing.
  auto id = insert(dest);
  set_running(id, 1);
  stop = std::make_shared<std::atomic<bool>>(false);
  auto r = report_of(999'999, engine::blobs::Route::direct);
  r.direct_after_secs = 59.6;
  fetch(id, dest, fetching({event::Done{r}}, r));
  EXPECT_EQ(row(id).status, "done");
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(row(id).note, "Started through a relay and went p2p after 1 min 0 s.");
  EXPECT_EQ(activity()[0].text, "Downloaded Footage: 999.9 KB, every file verified");
}

// The entry names what arrived; a folder that was here whole already was only checked.
TEST_F(RunFetch, TheEntryNamesTheBytesThatArrivedAndAFolderHereAlreadyWasChecked) {
  struct Case {
    std::uint64_t requested;
    std::uint64_t already;
    std::string kind;
    std::string text;
  } cases[] = {
      {8'400'000, 0, "pulled", "Downloaded Footage: 8.40 MB, every file verified"},
      {8'400'000, 8'000'000, "pulled", "Downloaded Footage: 400.0 KB, every file verified"},
      {8'400'000, 8'400'000, "checked", "Checked Footage: every file was here already, each verified"},
  };
  // The rows and entries pile up in one database over the loop, so each case looks at the newest
  // entry. The second has 8,400,000 - 8,000,000 = 400,000 bytes arrived; the third has 0, which
  // turns the kind to "checked".
  for (const Case& c : cases) {
    const std::string dest = (here / "Footage").string();
    auto id = insert(dest);
    set_running(id, 1);
    stop = std::make_shared<std::atomic<bool>>(false);
    auto r = report_of(c.requested, engine::blobs::Route::direct);
    r.already_local = c.already;
    r.payload_bytes = c.requested - c.already;
    fetch(id, dest, fetching({event::Done{r}}, r));
    ASSERT_FALSE(activity().empty());
    EXPECT_EQ(activity().back().kind, c.kind) << c.text;
    EXPECT_EQ(activity().back().text, c.text);
  }
}

TEST_F(RunFetch, FilesThisPcSharesItselfAreNotRecordedAsReceived) {
  const std::string dest = (here / "Footage").string();
  auto id = started(dest);
  {
    core::ShareEntry entry;
    entry.folder = (here / "Footage" / "Day 1").string();  // not published yet: claims every file
    (*test::hold_shares(app))[3] = std::move(entry);
  }
  auto r = report_of(5000, engine::blobs::Route::direct);
  // Both files were skipped, but only "Day 1/b.wav" lies in the folder shared from here. It is
  // dropped from the stored map before the rows are copied, which leaves "a.mov" alone in both
  // places.
  r.skipped = {"a.mov", "Day 1/b.wav"};
  fetch(id, dest, fetching({}, r));
  EXPECT_EQ(received(), std::vector<std::string>{"4 share:1:2 a.mov s1"});
  auto connection = t.state->lock_database();
  auto q = connection->db.query("SELECT expected_sha256 FROM pulls WHERE id = ?1", id);
  ASSERT_TRUE(*q->step());
  EXPECT_EQ(*q->column_text(0), R"({"a.mov":"s1"})");
}

// The engine reports "done" before its mismatches become the error: the page never hears it.
TEST_F(RunFetch, ADownloadThatFailsItsCheckSendsNoDone) {
  const std::string dest = (here / "Footage").string();
  auto id = started(dest);
  auto r = report_of(5000, engine::blobs::Route::direct);
  r.verify.matched = 1;
  r.verify.mismatched = {"a.mov"};
  auto error =
      engine::blobs::verify_failed_error("SHA-256 check failed: 1 differ (a.mov), 0 missing");
  fetch(id, dest, fetching(all_steps(r), base::fail(error)));
  EXPECT_EQ(emitted(), (std::vector<std::string>{"connected", "planned", "progress", "exported",
                                                 "verified", "pulls-changed"}));
  EXPECT_EQ(row(id).status, "failed");
  EXPECT_TRUE(received().empty());
}

// A transfer that broke off mid-file: the page hears at once that the bytes stopped (the last
// progress without a rate), well before the checks after the break end and the row tells.
TEST_F(RunFetch, ABrokenTransferTellsThePageAtOnceThatBytesStopped) {
  const std::string dest = (here / "Footage").string();
  auto id = started(dest);
  // Stays -1 if the announcement hook is never called, so the check for 2 also proves that the
  // hook ran.
  int rates_before_the_row = -1;
  auto h = fetching({event::Connected{3, engine::blobs::Route::direct}, event::Planned{2, 5000, 0},
                     event::Progress{2500, 2500, 5000, 392.6, engine::blobs::Route::direct, 1}},
                    base::fail(base::Error("transfer failed: connection lost",
                                           engine::blobs::TransferError::interrupted)));
  // The failure handling asks for the announcement after `run_fetch` has settled the watch. The
  // first call counts the rates seen by then: 392.6 from the transfer and the null that marks the
  // stop.
  h.announcement = [&](core::AppState&, std::int64_t, std::string_view)
      -> base::Result<std::optional<shares::ShareAnnouncement>> {
    if (rates_before_the_row < 0) rates_before_the_row = static_cast<int>(rates().size());
    return std::optional<shares::ShareAnnouncement>();
  };
  fetch(id, dest, h);
  EXPECT_EQ(rates(), (std::vector<std::string>{"392.6", "null"}));
  EXPECT_EQ(rates_before_the_row, 2);
  EXPECT_EQ(emitted().back(), "pulls-changed");
  EXPECT_EQ(row(id).status, "waiting");
}

TEST_F(RunFetch, AStopWhileQuittingPutsTheDownloadBackInTheQueueQuietly) {
  const std::string dest = (here / "Footage").string();
  auto id = started(dest);
  // The error is the same as for a pause; this flag alone sends the download down the quitting
  // path, which emits no "pulls-changed" and writes no entry.
  test::with_downloads(app, [](core::DownloadRecords& records) { records.stopping = true; });
  fetch(id, dest, fetching({event::Connected{}}, base::fail(engine::blobs::cancelled_error())));
  auto r = row(id);
  EXPECT_EQ(r.status, "queued");
  EXPECT_EQ(r.next_try_at, 0);
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.detail, std::nullopt);
  EXPECT_EQ(count("pulls-changed"), 0);
  EXPECT_TRUE(activity().empty());
  EXPECT_TRUE(test::running(app).empty());
}

TEST_F(RunFetch, APauseGoesToTheFailureHandling) {
  const std::string dest = (here / "Footage").string();
  auto id = started(dest);
  // `stopping` is unset here, so the same cancelled error reaches `pull_failed`, and the single
  // "pulls-changed" follows it.
  fetch(id, dest, fetching({}, base::fail(engine::blobs::cancelled_error())));
  EXPECT_EQ(row(id).status, "paused");
  EXPECT_EQ(count("pulls-changed"), 1);
}

TEST_F(RunFetch, WithoutTheEngineTheAttemptFailsSayingItStarts) {
  // A second state and app are needed because the fixture's constructor has already given its own
  // state an engine.
  test::TestState other;
  core::App bare{runtime};
  bare.install_state(other.state);
  const std::string dest = (here / "Footage").string();
  std::int64_t id = 0;
  {
    // The block releases the database before `run_fetch` needs the same lock.
    auto connection = other.state->lock_database();
    ASSERT_TRUE(connection->db.run(
        "INSERT INTO pulls (ticket, dest, status, created_at, updated_at, attempts) VALUES "
        "('t', ?1, 'running', 1, 1, 1)",
        dest));
    id = connection->db.last_insert_rowid();
  }
  run(run_fetch(bare, FetchRequest{id, "t", dest, std::nullopt, std::nullopt, 1,
                                   std::make_shared<std::atomic<bool>>(false)},
                hooks()));
  auto connection = other.state->lock_database();
  auto q = connection->db.query("SELECT status, error FROM pulls WHERE id = ?1", id);
  ASSERT_TRUE(*q->step());
  EXPECT_EQ(*q->column_text(0), "failed");
  EXPECT_EQ(*q->column_text(1), "The transfer engine is still starting.");
  EXPECT_TRUE(other.events->saw("pulls-changed"));
}

// A database that refuses the finish leaves nothing of it: the download is queued again, not left
// running and not counted as done.
TEST_F(RunFetch, AFinishTheDatabaseRefusesQueuesTheDownloadAgain) {
  const std::string dest = (here / "Footage").string();
  auto id = started(dest);
  // The trigger fails the last statement of `finish_pull`, after the row was already set to done,
  // so the NULL columns below show that the whole transaction was undone. It fires only because
  // `started` gave the row a workspace, a `doc_id` and a SHA-256 map; otherwise there would be
  // nothing to insert.
  sql("CREATE TRIGGER refuse_received BEFORE INSERT ON received BEGIN SELECT RAISE(ABORT, "
      "'disk I/O error'); END");
  auto r = report_of(5000, engine::blobs::Route::direct);
  fetch(id, dest, fetching(all_steps(r), r));
  auto after = row(id);
  EXPECT_EQ(after.status, "queued");
  EXPECT_EQ(after.next_try_at, 0);
  EXPECT_EQ(finish_columns(id), "NULL");  // files, bytes, ... stay NULL
  EXPECT_TRUE(received().empty());
  EXPECT_TRUE(activity().empty());
  EXPECT_EQ(count("pulls-changed"), 1);
}

}  // namespace
}  // namespace montaro::pulls
