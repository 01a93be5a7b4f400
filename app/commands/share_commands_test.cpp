/*
 * Drives the share commands as JSON text through a test core and checks each answer against what
 * it left behind: the in-memory share table, the database rows, the activity log and the counts of
 * change events. The list tests fill the table by hand and compare with a golden file. The add,
 * recheck, move, remove and history tests share one fixture with a fake workspace check, and one
 * test also publishes through a real engine. Table and database are each held in a short scope
 * that ends before the next command runs, because the commands work on the same state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <tuple>

#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/due_shares.hpp"
#include "app/shares/publish_snapshot.hpp"
#include "app/shares/share_db.hpp"
#include "app/shares/watch_share.hpp"
#include "engine/transfer_engine.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/held_shares.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;
using core::ShareStatus;

// Built from a compile-time macro, so the lookup doesn't depend on the folder the tests are
// started in.
const fs::path k_golden = fs::path(MONTARO_SOURCE_DIR) / "app/commands/testdata/list_shares.json";

// The running engine as the share service leaves it in the state.
class RunningEngine final : public core::TransferEngine {
 public:
  // The seed is fixed, bytes 1, 2 and 3 followed by 29 zeros, so the key made from it doesn't vary
  // from run to run. The blobs go in the folder the caller names, which has to outlive this
  // object.
  explicit RunningEngine(const fs::path& store)
      : engine_(engine::blobs::NodeKey::from_seed(std::array<std::uint8_t, 32>{1, 2, 3}),
                std::move(engine::blobs::BlobStore::open(store).value())) {
    // Relay name and socket address are both from the ranges reserved for documentation, and both
    // are constants, so nothing here varies with the machine.
    engine_.set_reachable("https://relay.example/",
                          {*engine::blobs::SocketAddress::parse("192.0.2.7:4433")});
  }
  // Points into this object, so it is valid only while some shared_ptr keeps the object alive; the
  // state holds one after set_engine.
  engine::TransferEngine* transfer() override { return &engine_; }

 private:
  engine::TransferEngine engine_;
};

// A two-file snapshot with a chosen root and pending list. The stats are written by hand and agree
// with the files: 2 of them, 1,500,000 + 12 = 1,500,012 bytes. Change a file here and they have to
// change too.
engine::blobs::Snapshot snapshot(std::string root, std::vector<std::string> pending = {}) {
  return {std::move(root),
          "blobstale",
          {{"Day 1/A001.mov", 1'500'000, 1'700'000'000'000, std::string(64, '1'), std::string(64, '2')},
           {"notes.txt", 12, 1'700'000'000'500, std::string(64, '3'), ""}},
          std::move(pending),
          {2, 1'500'012, 0, 1, 840}};
}

// No engine is set and no entry added, so this also fixes the answer's form: an empty array, not
// null and not an error.
TEST(ListShares, AnEmptyTableIsAnEmptyList) {
  test::CommandCore core(std::nullopt);
  EXPECT_EQ(core.call("list_shares").json, "[]");
}

// Four entries in different states are listed and the whole text is compared at once. Two things
// differ between runs, the temporary folder and the seconds since the publish, so both are
// replaced by fixed marks before the comparison.
TEST(ListShares, RowsMatchTheGoldenFile) {
  test::CommandCore core(std::nullopt);
  core::AppState& state = *core.t.state;
  test::TempDir dir;
  fs::create_directories(dir / "Footage");
  fs::create_directories(dir / "Project files");
  state.set_engine(std::make_shared<RunningEngine>(dir / "store"));
  core.t.set("session_token", "tok");
  // One reading of the clock serves all entries, so the offsets below are exact relative to each
  // other.
  auto now = std::chrono::steady_clock::now();
  {
    auto held = test::hold_shares(core.app);
    // Creates the entry through operator[] and returns a reference into the table. Each reference
    // is finished with before the next add, so nothing here relies on it surviving another
    // insertion.
    auto add = [&](std::int64_t id, std::string folder) -> core::ShareEntry& {
      core::ShareEntry& e = (*held)[id];
      e.folder = std::move(folder);
      e.watch = std::make_shared<core::WatchState>(now);
      return e;
    };
    // Published and announced.
    core::ShareEntry& footage = add(3, (dir / "Footage").string());
    footage.workspace_id = 8;
    // The root equals the announced_root set below, so the others have been told of exactly this
    // snapshot. One file is still pending.
    footage.snapshot = snapshot(std::string(64, 'a'), {"Day 1/A002.mov"});
    footage.published = true;
    footage.status = ShareStatus::sharing;
    footage.announced_root = std::string(64, 'a');
    // The extra half second is slack: 42.5 seconds cut to whole seconds gives 42, and stays 42
    // until the command runs 500 ms later.
    footage.last_publish = now - std::chrono::milliseconds(42'500);
    // A project folder's share loaded at start-up, its folder gone: nothing of its snapshot shows.
    core::ShareEntry& gone = add(7, (dir / "Moved away").string());
    gone.workspace_id = 8;
    gone.project = "1-1700000000000000000";
    gone.auto_share = true;
    gone.snapshot = snapshot(std::string(64, 'b'));
    gone.error = "Not watching for changes (can't watch " + (dir / "Moved away").string() +
                 ": No such file or directory); Montaro re-checks every 10 minutes instead.";
    // Never published, its run failed; no workspace, so never announced.
    core::ShareEntry& failed = add(12, (dir / "Project files").string());
    failed.status = ShareStatus::failed;
    failed.error = "can't read Project files/lock.db: Permission denied";
    // Lies 25 seconds ahead of now, so the time since this publish is negative. The golden text
    // fixes what the list makes of that.
    failed.last_publish = now + std::chrono::seconds(25);
    // Published, its announcement failed.
    core::ShareEntry& unannounced = add(15, (dir / "Footage").string());
    unannounced.workspace_id = 9;
    unannounced.project = "2-1700000000000000001";
    // The other roots here are 64 characters long. This one isn't, so the row also covers a root
    // without the usual form.
    unannounced.snapshot = snapshot("not a root");
    unannounced.published = true;
    unannounced.status = ShareStatus::sharing;
    unannounced.announce_error = "This folder has too many files to list for the others";
  }

  auto answer = core.call("list_shares");
  ASSERT_TRUE(answer.ok) << answer.json;
  std::string json = answer.json;
  // Replaces every occurrence, since the path appears in folders and in an error text. The loop
  // ends because the mark doesn't contain the path it replaces.
  for (std::size_t at; (at = json.find(dir.path().string())) != std::string::npos;) {
    json.replace(at, dir.path().string().size(), "$DIR");
  }
  // Whole seconds of a real clock: 42 unless this machine stalled between setting and asking.
  std::smatch ago;
  // Finds the first such field in the answer, which has to be the Footage row's for the bounds
  // below to hold. The comma in the pattern means the field can't be the last of its row.
  ASSERT_TRUE(std::regex_search(json, ago, std::regex(R"("publishedAgoSecs":(\d+),)")));
  int secs = std::stoi(ago[1]);
  EXPECT_GE(secs, 42);
  EXPECT_LE(secs, 60);
  // In a replacement text $$ stands for one dollar sign, so this writes $AGO. Just the first match
  // is replaced; a later row with such a field would be compared by its real number.
  json = std::regex_replace(json, std::regex(R"("publishedAgoSecs":\d+,)"),
                            R"("publishedAgoSecs":$$AGO,)", std::regex_constants::format_first_only);

  std::string golden = test::read_file(k_golden);
  // The answer is a single line, while the golden file may be broken into lines for reading. Line
  // breaks are all that is dropped: indentation in the file would make the comparison fail.
  std::erase(golden, '\n');
  EXPECT_EQ(json, golden);
}

// Adding, checking, moving and removing shares through the commands, over a real database and
// real folders outside the data folder.
class ShareCommands : public ::testing::Test {
 protected:
  // Derived fixtures pass their own hooks in here. The workspace check is added to them before the
  // core is built, so the core sees the full set from the start.
  explicit ShareCommands(CoreServices services = {}) : core(std::nullopt, with_workspaces(std::move(services))) {}

  // The user's workspaces as these tests have them, without a service: 8 and 9, every project
  // in them.
  static CoreServices with_workspaces(CoreServices services) {
    // Replaces whatever check the given services had. The project argument is ignored, so any
    // project passes in 8 and 9, and any other workspace is refused.
    services.shares.check_share_place = [](core::AppState&, std::int64_t workspace,
                                           const std::optional<std::string>&) -> base::Status {
      if (workspace == 8 || workspace == 9) return {};
      return base::fail("That workspace is not available to you.");
    };
    return services;
  }

  // Workspace and project are pasted in as raw JSON, so a project needs its own quotes: \"p1\"
  // gives "project":"p1", and null stays a bare null. The folder is quoted here.
  static std::string args(std::string_view folder, std::string_view workspace = "null",
                          std::string_view project = "null") {
    return "{\"folder\":" + json::quote(folder) + ",\"workspace\":" + std::string(workspace) +
           ",\"project\":" + std::string(project) + "}";
  }
  test::Answer add(const fs::path& folder, std::string_view workspace = "null",
                   std::string_view project = "null") {
    return core.call("add_share", args(folder.string(), workspace, project));
  }
  // The extra text follows the id directly and so must start with a comma: id 1 with
  // ,"project":null gives {"id":1,"project":null}.
  test::Answer by_id(std::string command, std::int64_t id, std::string more = "") {
    return core.call(std::move(command), "{\"id\":" + std::to_string(id) + more + "}");
  }
  // Holds the database for one query and gives it back on return, so it is free when the test's
  // next command needs it.
  std::int64_t count(const std::string& sql) {
    auto connection = core.t.state->lock_database();
    return connection->db.query_int(sql).value();
  }
  // A failed ASSERT leaves this helper but not the calling test, which runs on with the failure
  // recorded.
  void run_sql(const std::string& sql) {
    auto connection = core.t.state->lock_database();
    auto done = connection->db.exec(sql);
    ASSERT_TRUE(done) << done.error().full_text();
  }
  // The tests read rows[0] as the latest thing logged.
  std::vector<core::Activity> activity() {
    auto connection = core.t.state->lock_database();
    return core::recent_activity(*connection, std::nullopt, 10).value();
  }
  // A copy of what a test looks at in one entry; none without an entry.
  struct Seen {
    std::optional<std::int64_t> workspace;
    std::string folder;
    std::optional<std::string> project;
    std::optional<std::string> announced_root;
    // For last_publish just the presence of a time is kept. Tests care whether the share is due,
    // not when it was last published.
    bool force = false, last_publish = false, auto_share = false;
    core::ShareStatus status{};
  };
  // Copies the values so that the table is released before the test checks them. Writing
  // entry(1)->force needs the entry to exist; where that is in question, test the optional first.
  std::optional<Seen> entry(std::int64_t id) {
    auto held = test::hold_shares(core.app);
    auto it = held->find(id);
    if (it == held->end()) return std::nullopt;
    const core::ShareEntry& e = it->second;
    // Filled by position, so the order has to follow the members of Seen. The three flags in a row
    // would trade places without a compile error.
    return Seen{e.workspace_id, e.folder, e.project, e.announced_root,
                e.force, e.last_publish.has_value(), e.auto_share, e.status};
  }
  // A row written the way other parts of the program write theirs, then put in the table.
  void stored_share(std::int64_t id, const fs::path& folder, std::optional<std::int64_t> workspace,
                    std::optional<std::string> project, bool auto_share) {
    {
      // The inner scope gives the database back before the wait below. Writing the row directly
      // also bypasses add_share, so the id is the caller's choice, auto can be 1 and the id
      // counter isn't touched.
      auto connection = core.t.state->lock_database();
      ASSERT_TRUE(connection->db.run(
          "INSERT INTO shares (id, folder, created_at, workspace_id, project, auto) VALUES (?1, ?2, "
          "0, ?3, ?4, ?5)",
          id, folder.string(), workspace, project, auto_share ? 1 : 0));
    }
    // Blocks until the coroutine is done, so the entry is in the table when the helper returns.
    runtime::wait_for_coroutine(
        core.runtime, shares::watch_share(core.app, id, folder.string(), workspace, project));
  }

  // Versions as the publisher leaves them: (path, blake3, first_seen, last_seen) of one share.
  void add_versions(std::int64_t share,
                    std::initializer_list<std::tuple<const char*, const char*, int, int>> rows) {
    auto connection = core.t.state->lock_database();
    for (const auto& [path, blake3, first, last] : rows) {
      // Size and modification time are derived from first_seen, so each version can be told by its
      // numbers: first_seen 200 gives size 2000 and time 200000.
      ASSERT_TRUE(connection->db.run("INSERT INTO file_versions VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                                     share, path, blake3, first * 10, first * 1000, first, last));
    }
  }

  test::CommandCore core;
  test::TempDir dir;  // the shared folders, away from the data folder
};

// A place is folder, workspace and project together; a second share is refused only when all three
// match. The ids trace the counter: 1 for the first add, 2 and 3 lost to refusals, 4 to 7 given
// out, 8 lost again, then 9.
TEST_F(ShareCommands, AddsAShareAndRefusesTheSamePlaceTwiceUsingUpAnId) {
  fs::create_directories(dir / "Footage");
  core.t.set("user_email", "ana@example.com");
  auto first = add(dir / "Footage", "8", "\"p1\"");
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(first.json, "1");
  // The account comes from the user_email setting made above, and auto = 0 marks a share the user
  // added.
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares WHERE id = 1 AND workspace_id = 8 AND project = 'p1' "
                  "AND account = 'ana@example.com' AND created_at > 0 AND auto = 0 AND folder = '" +
                  (dir / "Footage").string() + "'"),
            1);
  auto seen = entry(1);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->workspace, 8);
  EXPECT_EQ(seen->project, "p1");
  EXPECT_EQ(seen->folder, (dir / "Footage").string());
  EXPECT_EQ(seen->status, core::ShareStatus::waiting);
  EXPECT_FALSE(seen->last_publish);  // so the publish loop takes it at once
  EXPECT_EQ(core.count("access-changed"), 1);
  EXPECT_EQ(core.count("shares-changed"), 1);

  const std::string taken =
      "That folder is already shared here. The Folders tab of this place lists every folder shared "
      "in it.";
  struct Case {
    const char* what;
    fs::path folder;
    const char* workspace;
    const char* project;
    std::optional<std::string> id;  // none: refused as taken
  };
  // The order matters: each case runs against the rows left by those before it, and the expected
  // ids count the refusals in between.
  const Case cases[] = {
      {"the same place", dir / "Footage", "8", "\"p1\"", std::nullopt},
      {"with a trailing slash", fs::path((dir / "Footage").string() + "/"), "8", "\"p1\"", std::nullopt},
      {"another project", dir / "Footage", "8", "\"p2\"", "4"},
      {"another workspace", dir / "Footage", "9", "\"p1\"", "5"},
      {"no project", dir / "Footage", "8", "null", "6"},
      // Without a workspace the project is dropped, so both are the one place without either.
      {"no workspace", dir / "Footage", "null", "\"p1\"", "7"},
      {"no workspace again", dir / "Footage", "null", "null", std::nullopt},
  };
  for (const Case& c : cases) {
    auto answer = add(c.folder, c.workspace, c.project);
    if (c.id) {
      EXPECT_TRUE(answer.ok) << c.what << ": " << answer.json;
      EXPECT_EQ(answer.json, *c.id) << c.what;
    } else {
      EXPECT_FALSE(answer.ok) << c.what;
      EXPECT_EQ(answer.json, json::quote(taken)) << c.what;
    }
  }
  // The first add plus the four accepted cases, ids 1, 4, 5, 6 and 7. The refusals left no row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares"), 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares WHERE id = 7 AND workspace_id IS NULL AND project IS NULL"), 1);
  // Each refusal used up an id: the first two 2 and 3, the last one 8.
  EXPECT_EQ(core.setting("last_share_id"), "8");

  // Removing the newest share gives no id back.
  ASSERT_TRUE(by_id("remove_share", 7).ok);
  fs::create_directories(dir / "Stills");
  // The highest id left in the table is 6, so an id worked out from the rows would be 7. Getting 9
  // shows that the stored counter decides.
  EXPECT_EQ(add(dir / "Stills").json, "9");
}

// The data folder may not be shared, nor anything in it, nor any folder that contains it, even
// when reached through a link or a path with dots. The check for a folder has its own text, which
// starts with the path as sent.
TEST_F(ShareCommands, RefusesWhatIsNoFolderAndTheDataFolderWithAllAroundIt) {
  const fs::path data = core.t.state->data_folder();
  fs::create_directories(dir / "Footage");
  // These have to exist, or the cases inside the data folder would be refused as no folder and
  // never show the overlap text.
  fs::create_directories(data / "thumbs" / "3");
  test::write_file(dir / "Footage" / "a.mov", "frames");
  fs::create_directory_symlink(data / "thumbs", dir / "thumbs link");
  fs::create_directory_symlink(data.parent_path(), dir / "parent link");
  fs::create_directory_symlink(dir / "Footage", dir / "footage link");
  const std::string own = "that folder contains, or is inside, Montaro's own data folder";
  struct Case {
    std::string folder;
    std::string text;
  };
  // The empty path gives a text that starts with a space, because the path comes first in it.
  const Case cases[] = {
      {"Footage", "Footage is not a folder"},
      {"", " is not a folder"},
      {(dir / "Footage" / "a.mov").string(), (dir / "Footage" / "a.mov").string() + " is not a folder"},
      {(dir / "Missing").string(), (dir / "Missing").string() + " is not a folder"},
      {data.string(), own},
      {data.string() + "/", own},
      {(data / "thumbs" / "3").string(), own},
      {(data / "thumbs" / ".." / "thumbs").string(), own},
      {data.parent_path().string(), own},
      {"/", own},
      {(dir / "thumbs link").string(), own},
      {(dir / "thumbs link" / "3").string(), own},
      {(dir / "parent link").string(), own},
  };
  for (const Case& c : cases) {
    auto answer = core.call("add_share", args(c.folder, "8"));
    EXPECT_FALSE(answer.ok) << c.folder;
    EXPECT_EQ(answer.json, json::quote(c.text)) << c.folder;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares"), 0);
  // Unlike a refusal as already shared, these come before an id is taken, so the counter has not
  // even been created.
  EXPECT_FALSE(core.setting("last_share_id"));
  EXPECT_EQ(core.count("access-changed"), 0);

  // A name only alike is no overlap, and a link that leads elsewhere is shared as given.
  fs::create_directories(data.string() + " copy");
  // The data folder's path is a plain text prefix of this one, so the overlap has to be judged by
  // whole path components.
  EXPECT_EQ(add(data.string() + " copy").json, "1");
  EXPECT_EQ(add(dir / "footage link").json, "2");
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares WHERE id = 2 AND folder = '" +
                  (dir / "footage link").string() + "'"),
            1);
  // Lies beside the data folder and not in dir, so it is removed by hand.
  fs::remove_all(data.string() + " copy");
}

// A recheck publishes nothing itself. It sets force, which drops the old hashes, and clears
// last_publish, which makes the share due.
TEST_F(ShareCommands, RecheckAsksForAFullPublishOfAShareInTheTable) {
  fs::create_directories(dir / "Footage");
  ASSERT_EQ(add(dir / "Footage").json, "1");
  {
    // A share just added has no last_publish. One is set here so that the check below can see the
    // recheck clear it.
    auto held = test::hold_shares(core.app);
    (*held)[1].last_publish = std::chrono::steady_clock::now();
  }
  const int changed = core.count("shares-changed");
  EXPECT_EQ(by_id("recheck_share", 2).json, json::quote("no such share"));
  auto answer = by_id("recheck_share", 1);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  EXPECT_TRUE(entry(1)->force);
  EXPECT_FALSE(entry(1)->last_publish);
  // The recheck sends no event of its own, for the known id or the unknown one.
  EXPECT_EQ(core.count("shares-changed"), changed);
}

TEST_F(ShareCommands, RemovesAUserShareWithItsRowsAndAnEntry) {
  fs::create_directories(dir / "Footage");
  ASSERT_EQ(add(dir / "Footage", "8", "\"p1\"").json, "1");
  run_sql("INSERT INTO file_versions VALUES (1, 'a.mov', 'h1', 5, 9, 10, 20), (1, 'a.mov', 'h2', 6, 9, 30, 40)");
  // Taken after the add, which sends an event itself.
  const int changed = core.count("shares-changed");
  auto answer = by_id("remove_share", 1);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  EXPECT_FALSE(entry(1));
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_versions"), 0);
  EXPECT_EQ(core.count("shares-changed"), changed + 1);
  auto rows = activity();
  // The only row in the log, so the add before it logged nothing.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, "unshared");
  EXPECT_EQ(rows[0].text, "Stopped sharing Footage");
  EXPECT_EQ(rows[0].workspace, 8);
  EXPECT_EQ(rows[0].project, "p1");
  EXPECT_TRUE(fs::is_directory(dir / "Footage"));  // the folder itself stays
}

// Removing a share with auto set also has to record that added files are no longer shared, in
// project_folders. Share 4 finds a row there to update; share 5 has neither a project nor a row,
// so one is made.
TEST_F(ShareCommands, RemovingAnAutomaticShareStopsSharingTheAddedFilesAndLogsNothing) {
  fs::create_directories(dir / "Project");
  fs::create_directories(dir / "Library");
  // The project's folder row as the project folders keep it, held back for now.
  run_sql("INSERT INTO project_folders (workspace_id, project, path, decided, share_added, held) "
          "VALUES (8, 'p1', '/media/p1', 1, 1, 1)");
  // add_share writes auto = 0, so automatic shares have to be stored directly.
  stored_share(4, dir / "Project", 8, "p1", true);
  stored_share(5, dir / "Library", 8, std::nullopt, true);
  // stored_share doesn't pass the auto flag to watch_share, so this makes sure the entry has it
  // before the removals depend on it.
  ASSERT_TRUE(entry(4)->auto_share);
  ASSERT_TRUE(by_id("remove_share", 4).ok);
  ASSERT_TRUE(by_id("remove_share", 5).ok);
  // share_added and held go from 1 to 0, while path and decided keep their values: the user's
  // choice of folder survives the removal.
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_folders WHERE workspace_id = 8 AND project = 'p1' "
                  "AND path = '/media/p1' AND decided = 1 AND share_added = 0 AND held = 0"),
            1);
  // A share without a project is kept under the empty project name, with no path.
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_folders WHERE workspace_id = 8 AND project = '' "
                  "AND path IS NULL AND share_added = 0 AND held = 0"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares"), 0);
  EXPECT_TRUE(activity().empty());
}

TEST_F(ShareCommands, RemovingARowWithoutAnEntryStillDeletesItAndItsHistory) {
  // Plain SQL puts no entry in the table, so the removal has just the rows to go by. It still
  // succeeds, but logs nothing.
  run_sql("INSERT INTO shares (id, folder, created_at, workspace_id) VALUES (9, '/gone', 0, 8)");
  run_sql("INSERT INTO file_versions VALUES (9, 'a.mov', 'h1', 5, 9, 10, 20)");
  auto answer = by_id("remove_share", 9);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_versions"), 0);
  EXPECT_TRUE(activity().empty());
}

// One existing share is there to show that a wrong id harms neither its entry nor its row.
TEST_F(ShareCommands, RemovingAnIdWithNeitherRowNorEntryIsAnError) {
  fs::create_directories(dir / "Footage");
  ASSERT_EQ(add(dir / "Footage").json, "1");
  auto answer = by_id("remove_share", 2);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, json::quote("That folder is no longer shared."));
  EXPECT_TRUE(entry(1));
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares"), 1);
  EXPECT_TRUE(activity().empty());
}

// Shows the order of a removal: the added files are switched off first, then the entry goes, then
// the rows. A failure in the first step leaves everything; one in the last leaves the row without
// an entry.
TEST_F(ShareCommands, AFailedRemoveSaysWhyAndLeavesWhatItCouldNotUndo) {
  fs::create_directories(dir / "Project");
  fs::create_directories(dir / "Footage");
  // Share 4 is automatic and meets the first trigger. Share 5 isn't, so it skips that step and
  // fails at the delete.
  stored_share(4, dir / "Project", 8, "p1", true);
  stored_share(5, dir / "Footage", 8, "p1", false);
  // RAISE(ABORT) undoes the statement and makes its text the database error, which the command
  // hands on as its answer.
  run_sql("CREATE TRIGGER no_folders BEFORE INSERT ON project_folders BEGIN SELECT RAISE(ABORT, "
          "'project folders are read-only'); END;"
          "CREATE TRIGGER keep_5 BEFORE DELETE ON shares WHEN old.id = 5 BEGIN SELECT RAISE(ABORT, "
          "'share rows are read-only'); END;");
  // Switching the added files off failed: the share stays as it was.
  EXPECT_EQ(by_id("remove_share", 4).json, json::quote("project folders are read-only"));
  EXPECT_TRUE(entry(4));
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares WHERE id = 4"), 1);
  // The rows could not go: the entry is gone all the same, the row waits for the next start.
  EXPECT_EQ(by_id("remove_share", 5).json, json::quote("share rows are read-only"));
  EXPECT_FALSE(entry(5));
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares WHERE id = 5"), 1);
}

// move_share with the access guard's hook counting its calls.
class MoveShare : public ShareCommands {
 protected:
  // The base class is built before synced, so only the counter's address is passed on. The hook
  // must not run until this constructor is done.
  MoveShare() : ShareCommands(counting(&synced)) {}
  static CoreServices counting(std::atomic<int>* calls) {
    CoreServices s;
    // The coroutine reaches calls through the lambda object, so the stored hook has to outlive
    // each run of it.
    s.shares.sync_engine_access = [calls](core::App&) -> boost::asio::awaitable<void> {
      ++*calls;
      co_return;
    };
    return s;
  }
  // Atomic, so the count holds even if the hook runs on another thread than the test.
  std::atomic<int> synced{0};
};

// Each move has to store the project in row and entry, forget the announced root, run the access
// hook once, send one event and log one text.
TEST_F(MoveShare, MovesBetweenLibraryArtifactsAndProjectsWithTheirTexts) {
  fs::create_directories(dir / "Footage");
  ASSERT_EQ(add(dir / "Footage", "8", "\"p1\"").json, "1");
  const std::string folder = "Footage";
  struct Case {
    const char* project;  // as sent
    std::optional<std::string> stored;
    std::string text;
  };
  // Only the exact lowercase word means the artifacts; with a capital A it is an ordinary project
  // name.
  const Case cases[] = {
      {"null", std::nullopt, "Moved " + folder + " to the asset library"},
      {"\"artifacts\"", "artifacts", "Moved " + folder + " to the artifacts"},
      {"\"Artifacts\"", "Artifacts", "Moved " + folder + " into this project"},
      {"\"p2\"", "p2", "Moved " + folder + " into this project"},
  };
  int rounds = 0;
  for (const Case& c : cases) {
    {
      // The move before cleared the root, so it is set again each round. Otherwise later rounds
      // would pass without the move doing anything to it.
      auto held = test::hold_shares(core.app);
      (*held)[1].announced_root = std::string(64, 'a');
    }
    const int changed = core.count("shares-changed");
    auto answer = by_id("move_share", 1, std::string(",\"project\":") + c.project);
    ASSERT_TRUE(answer.ok) << c.project << ": " << answer.json;
    EXPECT_EQ(answer.json, "null");
    // The count has already risen when the answer arrives, so the command waits for the hook.
    EXPECT_EQ(synced.load(), ++rounds);
    EXPECT_EQ(entry(1)->project, c.stored) << c.project;
    EXPECT_FALSE(entry(1)->announced_root) << c.project;
    // In SQL a comparison with = NULL is never true, so a share without a project needs its own
    // query.
    EXPECT_EQ(count(c.stored ? "SELECT COUNT(*) FROM shares WHERE id = 1 AND project = '" + *c.stored + "'"
                             : "SELECT COUNT(*) FROM shares WHERE id = 1 AND project IS NULL"),
              1)
        << c.project;
    EXPECT_EQ(core.count("shares-changed"), changed + 1);
    auto rows = activity();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].kind, "structure");
    EXPECT_EQ(rows[0].text, c.text);
    EXPECT_EQ(rows[0].workspace, 8);
    EXPECT_EQ(rows[0].project, c.stored);
  }
  // A project argument left out is the asset library too.
  EXPECT_TRUE(by_id("move_share", 1).ok);
  EXPECT_FALSE(entry(1)->project);
}

TEST_F(MoveShare, RefusesWhatItCannotMoveAndChangesNothing) {
  fs::create_directories(dir / "Footage");
  ASSERT_EQ(add(dir / "Footage").json, "1");
  ASSERT_EQ(add(dir / "Footage", "8", "\"p1\"").json, "2");
  // Fires only for share 2 and only when project is updated, so share 1 is refused for its missing
  // workspace and not by the trigger.
  run_sql("CREATE TRIGGER frozen BEFORE UPDATE OF project ON shares WHEN old.id = 2 BEGIN SELECT "
          "RAISE(ABORT, 'the disk is full'); END");
  {
    auto held = test::hold_shares(core.app);
    (*held)[2].announced_root = std::string(64, 'a');
  }
  const std::size_t logged = activity().size();
  const int changed = core.count("shares-changed");
  EXPECT_EQ(by_id("move_share", 7, ",\"project\":\"p2\"").json,
            json::quote("That folder is no longer shared."));
  EXPECT_EQ(by_id("move_share", 1, ",\"project\":\"p2\"").json,
            json::quote("Share this folder with a workspace first."));
  // The database refuses before the entry is touched, so project and announced root below are
  // still the old ones and the hook hasn't run.
  EXPECT_EQ(by_id("move_share", 2, ",\"project\":\"p2\"").json, json::quote("the disk is full"));
  EXPECT_FALSE(entry(1)->project);
  EXPECT_EQ(entry(2)->project, "p1");
  EXPECT_EQ(entry(2)->announced_root, std::string(64, 'a'));
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares WHERE project IS NULL"), 1);
  EXPECT_EQ(synced.load(), 0);
  EXPECT_EQ(activity().size(), logged);
  EXPECT_EQ(core.count("shares-changed"), changed);
}

// The publish loop's own two steps, its pick of due shares and one publish, on a real engine: a
// recheck makes the share due and publishes it again from scratch.
TEST_F(ShareCommands, ARecheckedShareIsPublishedAgainWithoutItsOldHashes) {
  fs::create_directories(dir / "Footage");
  // Each file is its first letter 1000 times over, so the three contents, and with them the
  // hashes, differ.
  for (const char* name : {"a.mov", "b.wav", "notes.txt"}) {
    test::write_file(dir / "Footage" / name, std::string(1000, name[0]));
    fs::last_write_time(dir / "Footage" / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  auto running = std::make_shared<RunningEngine>(dir / "store");
  core.t.state->set_engine(running);
  ASSERT_EQ(add(dir / "Footage").json, "1");

  // Whether the loop would take the share now and, when it would, the figures of that publish.
  auto sweep = [&]() -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
    // The ids are copied out in a scope of their own, so that the table is free while the publish
    // stores its snapshot there.
    std::vector<std::int64_t> due;
    {
      auto held = test::hold_shares(core.app);
      due = shares::due_shares(*held, std::chrono::steady_clock::now());
    }
    if (due.empty()) return std::nullopt;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to return
    // one.
    EXPECT_EQ(due, std::vector<std::int64_t>{1});
    runtime::wait_for_coroutine(core.runtime,
                                shares::publish_snapshot(core.app, *running->transfer(), 1));
    auto held = test::hold_shares(core.app);
    const engine::blobs::PublishStats& stats = held->at(1).snapshot.value().stats;
    // Copies both numbers while the table is still held; stats refers into the entry.
    return std::pair(stats.hashed_files, stats.reused_files);
  };
  using Figures = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  // Hashed files first, then reused ones: all three are new. The outer parentheses keep the macro
  // from splitting its arguments at the comma. The next sweep finds nothing due.
  EXPECT_EQ(sweep(), (Figures{{3, 0}}));
  EXPECT_EQ(sweep(), std::nullopt);
  // A change the watcher reported: published again, every hash reused.
  {
    auto held = test::hold_shares(core.app);
    auto& watch = *held->at(1).watch;
    std::lock_guard changed(watch.mutex);
    watch.changed = true;
    // Dated back 6 seconds so that the pick takes the change at once and the test needn't wait.
    watch.changed_at = std::chrono::steady_clock::now() - std::chrono::seconds(6);
  }
  EXPECT_EQ(sweep(), (Figures{{0, 3}}));

  ASSERT_TRUE(by_id("recheck_share", 1).ok);
  // The same unchanged files as in the sweep before, but force makes all three hash again: 3 and 0
  // instead of 0 and 3.
  EXPECT_EQ(sweep(), (Figures{{3, 0}}));
  EXPECT_EQ(sweep(), std::nullopt);
  EXPECT_FALSE(entry(1)->force);
  // Three publishes but one row per file, since the contents never changed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_versions WHERE share_id = 1"), 3);
}

using ShareHistory = ShareCommands;

TEST_F(ShareHistory, ListsFilesWithSeveralVersionsAndMarksTheOffered) {
  fs::create_directories(dir / "Footage");
  ASSERT_EQ(add(dir / "Footage").json, "1");
  add_versions(1,
               {// changed twice: the newest is offered
                {"Day 1/A001.mov", "a1", 100, 150}, {"Day 1/A001.mov", "a3", 300, 400}, {"Day 1/A001.mov", "a2", 200, 250},
                // back to its first content, whose row kept its first_seen
                {"notes.txt", "n1", 100, 400}, {"notes.txt", "n2", 200, 250},
                // another file by letter case only, not in the snapshot
                {"Notes.txt", "N1", 110, 120}, {"Notes.txt", "N2", 130, 140},
                // deleted from the folder
                {"gone.wav", "g1", 100, 200}, {"gone.wav", "g2", 210, 220},
                // one version: no history
                {"single.txt", "s1", 100, 400}});
  // The same path under another share; its two rows must not turn up in share 1's list.
  add_versions(2, {{"notes.txt", "x1", 100, 100}, {"notes.txt", "x2", 200, 200}});
  {
    // Notes.txt is listed here with n1, a hash its own stored versions, N1 and N2, don't have.
    // That puts matching by path and hash together to the test.
    auto held = test::hold_shares(core.app);
    // Loaded at start-up and not yet published again: it counts.
    (*held)[1].snapshot = engine::blobs::Snapshot{std::string(64, 'a'),
                                                  "blob",
                                                  {{"Day 1/A001.mov", 30, 3, "a3", ""},
                                                   {"notes.txt", 10, 1, "n1", ""},
                                                   {"single.txt", 1, 1, "s1", ""},
                                                   {"Notes.txt", 1, 1, "n1", ""}},
                                                  {},
                                                  {}};
  }
  auto answer = by_id("share_history", 1);
  ASSERT_TRUE(answer.ok) << answer.json;
  std::string golden = test::read_file(fs::path(MONTARO_SOURCE_DIR) / "app/commands/testdata/share_history.json");
  std::erase(golden, '\n');
  EXPECT_EQ(answer.json, golden);

  // Without a snapshot nothing is offered; a share without versions has no history.
  {
    auto held = test::hold_shares(core.app);
    (*held)[1].snapshot.reset();
  }
  answer = by_id("share_history", 1);
  EXPECT_EQ(answer.json.find("\"current\":true"), std::string::npos);
  // Each row is one flat object, so counting braces counts rows: 3 for A001.mov and 2 each for
  // notes.txt, Notes.txt and gone.wav. single.txt is left out.
  EXPECT_EQ(std::count(answer.json.begin(), answer.json.end(), '{'), 9);
  // Share 2 has no entry in the table.
  EXPECT_EQ(std::regex_replace(by_id("share_history", 2).json, std::regex(R"("modifiedMs":\d+,)"), ""),
            R"([{"path":"notes.txt","blake3":"x2","size":2000,"firstSeen":200,"lastSeen":200,"current":false},)"
            R"({"path":"notes.txt","blake3":"x1","size":1000,"firstSeen":100,"lastSeen":100,"current":false}])");
  EXPECT_EQ(by_id("share_history", 3).json, "[]");
}

// The limit counts rows, not paths: 500 = 166 × 3 + 2, so f000 to f165 come whole, filling indexes
// 0 to 497, and f166 gets the last two places.
TEST_F(ShareHistory, StopsAtFiveHundredRowsInAllAndFailsOnADatabaseError) {
  {
    auto connection = core.t.state->lock_database();
    // One transaction for all 510 inserts, which spares a commit for each.
    ASSERT_TRUE(connection->db.exec("BEGIN"));
    // 170 paths of three versions each: 510 rows that qualify.
    for (int p = 0; p < 170; ++p) {
      char path[16];
      // Zero-padded so that the order as text is the order of the numbers, f002 before f010.
      std::snprintf(path, sizeof path, "f%03d", p);
      for (int v = 1; v <= 3; ++v) {
        // ?3 serves as first_seen and last_seen, so h3 is the newest version of each path.
        ASSERT_TRUE(connection->db.run("INSERT INTO file_versions VALUES (5, ?1, ?2, 1, 1, ?3, ?3)", path,
                                       "h" + std::to_string(v), v));
      }
    }
    ASSERT_TRUE(connection->db.exec("COMMIT"));
  }
  auto answer = by_id("share_history", 5);
  ASSERT_TRUE(answer.ok) << answer.json;
  auto rows = json::read_text<std::vector<shares::FileVersionRow>>(answer.json);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 500u);
  EXPECT_EQ(rows->front(), (shares::FileVersionRow{"f000", "h3", 1, 1, 3, 3, false}));
  // The last path is cut after its two newest versions.
  EXPECT_EQ(rows->at(498), (shares::FileVersionRow{"f166", "h3", 1, 1, 3, 3, false}));
  EXPECT_EQ(rows->back(), (shares::FileVersionRow{"f166", "h2", 1, 1, 2, 2, false}));

  // A row that doesn't read fails the whole list.
  run_sql("INSERT INTO file_versions VALUES (5, 'f000', 'h9', 'big', 1, 9, 9)");
  auto unreadable = by_id("share_history", 5);
  EXPECT_FALSE(unreadable.ok);
  EXPECT_EQ(unreadable.json.find("f000"), std::string::npos) << unreadable.json;

  // With the table renamed the query itself fails, and the database's own text becomes the answer.
  run_sql("ALTER TABLE file_versions RENAME TO file_versions_old");
  EXPECT_EQ(by_id("share_history", 5).json, json::quote("no such table: file_versions"));
}

}  // namespace
}  // namespace montaro::commands
