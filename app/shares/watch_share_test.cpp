/*
 * Checks the entry that watch_share puts into the table and the two ways of asking for a publish.
 * Tests write a row with add_row, call watch() and look at the result through seen(), which copies
 * what it needs in one hold of the table. Where a test changes an entry by hand, it does so in a
 * block of its own, so that the hold ends before the next coroutine needs the table. Watchers run
 * on real temporary folders.
 */
#include "app/shares/watch_share.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/due_shares.hpp"
#include "app/shares/share_list.hpp"
#include "json/records.hpp"
#include "tests/support/test_state.hpp"
#include "tests/support/held_shares.hpp"

namespace montaro::shares {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Holds one file, which is the count the share rows must show; its root also serves as the
// announced root in the last test.
const engine::blobs::Snapshot k_stored{
    std::string(64, 'c'), "blobt", {{"a.mov", 5, 9, "", ""}}, {}, {1, 5, 0, 0, 3}};

class WatchShareTest : public ::testing::Test {
 protected:
  WatchShareTest() { app.install_state(t.state); }

  // Waits for the coroutine to end and throws again what it threw, so the checks after it see the
  // finished state.
  void run(asio::awaitable<void> work) {
    asio::co_spawn(runtime::io_context(runtime), std::move(work), asio::use_future).get();
  }
  // Workspace 8 and project "p1" are passed whatever the row says: the entry takes both from the
  // arguments, not from the database.
  void watch(std::int64_t id, const fs::path& path) {
    run(watch_share(app, id, path.string(), 8, "p1"));
  }
  // The database lock ends with the method, before watch() needs it.
  void add_row(std::int64_t id, const fs::path& path, std::optional<std::string> snapshot,
               std::int64_t auto_flag = 0) {
    auto db = t.state->lock_database();
    // One folder may be shared once per workspace: each row has its own.
    auto added = db->db.run("INSERT INTO shares (id, folder, created_at, workspace_id, snapshot, auto) "
                            "VALUES (?1, ?2, 0, ?1, ?3, ?4)",
                            id, path.string(), snapshot, auto_flag);
    ASSERT_TRUE(added) << added.error().full_text();
  }
  // A copy of what the test needs of one entry, taken in one hold of the table.
  struct Seen {
    bool present = false;
    std::size_t entries = 0;
    core::ShareStatus status{};
    bool published = false, force = false, auto_share = false, watcher = false, last_publish = false;
    std::optional<engine::blobs::Snapshot> snapshot;
    std::optional<std::string> error;
    // Shared, not copied: it keeps a WatchState reachable after its entry has been replaced, so a
    // test can still look at the old one.
    std::shared_ptr<core::WatchState> watch;
  };
  Seen seen(std::int64_t id) {
    Seen s;
    auto held = test::hold_shares(app);
    // Filled before the lookup, so the number of entries is right also for an id that isn't there.
    s.entries = held->size();
    auto it = held->find(id);
    if (it == held->end()) return s;
    const core::ShareEntry& e = it->second;
    // Filled by position: the order here has to follow the fields of Seen.
    s = {true, held->size(), e.status, e.published, e.force, e.auto_share, e.watcher != nullptr,
         e.last_publish.has_value(), e.snapshot, e.error, e.watch};
    return s;
  }
  std::vector<ShareView> run_rows() {
    return asio::co_spawn(runtime::io_context(runtime), share_rows(app, *t.state), asio::use_future)
        .get();
  }
  int shares_changed() {
    int n = 0;
    for (const auto& e : t.events->events()) n += e.first == "shares-changed";
    return n;
  }

  runtime::Runtime runtime{2, 2};
  core::App app{runtime};
  test::TestState t;
  test::TempDir folder;
};

// Compares the JSON texts, so a difference counts only if to_json writes it out.
bool same(const engine::blobs::Snapshot& a, const engine::blobs::Snapshot& b) {
  return json::to_json(a) == json::to_json(b);
}

TEST_F(WatchShareTest, TheStoredSnapshotAndAutoFlagFillTheNewEntry) {
  std::string stored = json::to_json(k_stored);
  // Drops the closing brace and adds one more member, {...} becoming {...,"extra":[1]}. A member
  // the reader doesn't know must not cost the snapshot.
  std::string with_unknown = stored.substr(0, stored.size() - 1) + R"(,"extra":[1])" + "}";
  // Missing fields, text that isn't JSON, anything after the closing brace and a repeated "root"
  // all count as no snapshot. The flag 3 shows that any value but 0 means automatic.
  struct Case {
    std::optional<std::string> column;
    std::int64_t auto_flag;
    bool loaded;
  } cases[] = {
      {stored, 1, true},
      {with_unknown, 0, true},
      {std::nullopt, 3, false},
      {"{}", 0, false},
      {"not json", 0, false},
      {stored + " x", 0, false},
      {R"({"root":"r","ticket":"t","files":[],"pending":[],"root":"s","stats":{"hashed_files":0,)"
       R"("hashed_bytes":0,"reused_files":0,"postponed":0,"millis":0}})",
       0, false},
  };
  std::int64_t id = 1;
  for (const auto& c : cases) {
    add_row(id, folder.path(), c.column, c.auto_flag);
    watch(id, folder.path());
    Seen s = seen(id);
    ASSERT_TRUE(s.present);
    EXPECT_EQ(s.snapshot.has_value(), c.loaded) << id;
    if (c.loaded) {
      EXPECT_TRUE(same(*s.snapshot, k_stored));
    }
    EXPECT_EQ(s.auto_share, c.auto_flag != 0) << id;
    EXPECT_EQ(s.status, core::ShareStatus::waiting);
    EXPECT_FALSE(s.published || s.force || s.last_publish);
    EXPECT_TRUE(s.watcher);
    EXPECT_FALSE(s.error);
    ++id;
  }
  // No row at all: an entry still, with nothing stored.
  watch(99, folder.path());
  EXPECT_FALSE(seen(99).snapshot);
  EXPECT_FALSE(seen(99).auto_share);
  // One event for each watch: 7 cases and the one without a row make 8.
  EXPECT_EQ(shares_changed(), static_cast<int>(std::size(cases)) + 1);
}

TEST_F(WatchShareTest, WatchingAgainStartsTheEntryOverAndSilencesTheFirstWatcher) {
  add_row(5, folder.path(), json::to_json(k_stored));
  watch(5, folder.path());
  std::shared_ptr<core::WatchState> first = seen(5).watch;
  {
    auto held = test::hold_shares(app);
    core::ShareEntry& e = (*held)[5];
    // Set as if a publish had gone through, so that the second watch has something to reset.
    e.published = true;
    e.status = core::ShareStatus::sharing;
    e.last_publish = std::chrono::steady_clock::now();
  }
  watch(5, folder.path());
  Seen again = seen(5);
  EXPECT_EQ(again.entries, 1u);
  EXPECT_EQ(again.status, core::ShareStatus::waiting);
  EXPECT_FALSE(again.published || again.last_publish);
  // The comparison at the end needs two separate states; with one shared state it could not hold.
  ASSERT_NE(again.watch, first);

  test::write_file(folder / "new.mov", "x");
  auto changed = [](core::WatchState& w) {
    std::lock_guard lock(w.mutex);
    return w.changed;
  };
  // Waiting for the new watcher first gives the old one its chance to react. The old one's thread
  // was joined before the second watch() returned, so its flag can't turn true later.
  EXPECT_TRUE(test::wait_for([&] { return changed(*again.watch); }));
  EXPECT_FALSE(changed(*first));
}

TEST_F(WatchShareTest, AFolderThatCannotBeWatchedStillGetsItsEntry) {
  fs::path gone = folder / "not there";
  add_row(2, gone, std::nullopt);
  watch(2, gone);
  Seen s = seen(2);
  ASSERT_TRUE(s.present);
  EXPECT_FALSE(s.watcher);
  // The whole sentence is checked: the reason carries the folder and the system's message, set
  // between the two fixed parts.
  EXPECT_EQ(s.error, "Not watching for changes (can't watch " + gone.string() +
                         ": No such file or directory); Montaro re-checks every 10 minutes instead.");
  EXPECT_TRUE(is_not_watching_text(*s.error));
  auto rows = run_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].missing);
  EXPECT_EQ(rows[0].error, s.error);
}

TEST_F(WatchShareTest, MarkingDirtyAsksForAFullPublishOfKnownSharesOnly) {
  add_row(3, folder.path(), std::nullopt);
  watch(3, folder.path());
  {
    auto held = test::hold_shares(app);
    (*held)[3].last_publish = std::chrono::steady_clock::now();
  }
  int events = shares_changed();
  // A lookup that inserts would leave a second, empty entry for 404; the count of 1 rules this
  // out.
  run(mark_share_dirty(app, 404));
  Seen s = seen(3);
  EXPECT_EQ(s.entries, 1u);
  EXPECT_FALSE(s.force);
  EXPECT_TRUE(s.last_publish);

  run(mark_share_dirty(app, 3));
  s = seen(3);
  EXPECT_TRUE(s.force);
  EXPECT_FALSE(s.last_publish);
  // Marking a share emits no "shares-changed", neither for the known id nor for the unknown one.
  EXPECT_EQ(shares_changed(), events);
}

// A version placed by this program is published 5 seconds on, as after a watcher's notice, even
// where no watcher runs to send one.
TEST_F(WatchShareTest, AChangeThisProgramMadeIsDueAsAfterANoticeEvenUnwatched) {
  // The folder doesn't exist, so no watcher runs and the notice can only come from
  // note_share_changed.
  fs::path gone = folder / "not there";
  add_row(4, gone, std::nullopt);
  watch(4, gone);
  auto published = std::chrono::steady_clock::now();
  {
    auto held = test::hold_shares(app);
    (*held)[4].last_publish = published;
  }
  run(note_share_changed(app, 404));
  run(note_share_changed(app, 4));
  auto held = test::hold_shares(app);
  const core::ShareEntry& entry = (*held)[4];
  ASSERT_TRUE(entry.watch);
  std::chrono::steady_clock::time_point noted;
  {
    std::lock_guard lock(entry.watch->mutex);
    EXPECT_TRUE(entry.watch->changed);
    noted = entry.watch->changed_at;
  }
  // Measured from the noted time, not from the test's clock, so the result doesn't depend on how
  // fast the test runs: not due after 4 seconds, due after 5.
  EXPECT_FALSE(is_due(entry, noted + std::chrono::seconds(4)));
  EXPECT_TRUE(is_due(entry, noted + std::chrono::seconds(5)));
  // Unlike mark_share_dirty, a noted change keeps the time of the last publish.
  EXPECT_EQ(entry.last_publish, published);
}

TEST_F(WatchShareTest, RowsWithoutSignInOrEngineHaveNoAnnouncementOrTicket) {
  // Added as 2, then 1, so that finding 1 first below shows the rows don't come in the order they
  // were added.
  for (std::int64_t id : {2, 1}) {
    add_row(id, folder / std::to_string(id), json::to_json(k_stored));
    // Made before watch(), as a missing folder would leave the entry without a watcher.
    fs::create_directory(folder / std::to_string(id));
    watch(id, folder / std::to_string(id));
  }
  {
    auto held = test::hold_shares(app);
    for (auto& [id, e] : *held) {
      e.published = true;
      // Equal to the snapshot's root, so the only thing still lacking for "announced" is the
      // session token, which is set at the end.
      e.announced_root = k_stored.root;
    }
  }
  auto rows = run_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, 1);
  for (const auto& row : rows) {
    EXPECT_FALSE(row.ticket);
    EXPECT_FALSE(row.announced);
    EXPECT_EQ(row.files, 1u);
  }
  t.set("session_token", "tok");
  for (const auto& row : run_rows()) EXPECT_TRUE(row.announced);
}

}  // namespace
}  // namespace montaro::shares
