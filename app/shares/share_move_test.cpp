/*
 * Runs `locate_share` and `move_shared_folder` on real folders and compares error texts, database
 * rows, live entries, links, activity and events. The fixture's `share` writes a row and its
 * entry, a test then changes the disk, and `done` blocks the test's thread until the coroutine has
 * ended on the runtime. Afterwards `row` reads the database, `entry` the share table and
 * `watched_at` the watcher, so a change that reached only one of them shows. The helpers hold the
 * database or the share table for short scopes only, so that the coroutines can take them in turn.
 */
#include "app/shares/share_move.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/share_db.hpp"
#include "app/shares/watch_share.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "json/records.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "tests/support/test_state.hpp"
#include "tests/support/held_shares.hpp"

namespace montaro::shares {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// A folder on /dev/shm (tmpfs), so a move from there to the work disk crosses file systems;
// the work disk itself when /dev/shm is missing or not a file system of its own.
class OtherDisk {
 public:
  // Device numbers decide: a folder under /dev/shm counts only when its `st_dev` differs from the
  // fallback's. The fallback must exist already, or its `stat` fails and the work disk is used.
  explicit OtherDisk(const fs::path& fallback) {
    const fs::path shm = fs::path("/dev/shm") / ("montaro-share-move-" + platform::random_hex(6));
    std::error_code ec;
    struct stat a {}, b {};
    if (fs::create_directories(shm, ec) && ::stat(shm.c_str(), &a) == 0 &&
        ::stat(fallback.c_str(), &b) == 0 && a.st_dev != b.st_dev) {
      path_ = shm;
      own_ = true;
    } else {
      // Reached also when the folder was made but lies on the same device, so it has to go again.
      fs::remove_all(shm, ec);
      path_ = fallback / "other";
      fs::create_directories(path_);
    }
  }
  ~OtherDisk() {
    std::error_code ec;
    // Only the folder under /dev/shm is removed here; the fallback lies inside the caller's folder
    // and is left to it.
    if (own_) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  bool crosses() const { return own_; }

 private:
  fs::path path_;
  bool own_ = false;
};

// What the database holds for a share; `Seen` below is the same share in the live table, and the
// two can differ.
struct Row {
  std::string folder;
  std::vector<std::string> former;
};

class ShareMoveTest : public ::testing::Test {
 protected:
  ShareMoveTest() { app.install_state(t.state); }

  // A share row whose snapshot lists the folder's files as they are now, and its live entry.
  void share(std::int64_t id, const fs::path& folder, std::optional<std::int64_t> workspace = 7,
             std::optional<std::string> project = "p1", bool watched = true) {
    // Size and SHA-256 come from the disk because `locate_share` compares them; the run of b's is
    // the same for each file. A folder that doesn't exist yet gives an empty snapshot.
    engine::blobs::Snapshot snapshot;
    std::error_code ec;
    // The path "/" has no relative part, so the share of the root skips this walk instead of
    // hashing the whole disk.
    if (folder.has_relative_path() && fs::is_directory(folder, ec)) {
      for (auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        snapshot.files.push_back({e.path().lexically_relative(folder).generic_string(),
                                  e.file_size(), 0, std::string(64, 'b'),
                                  *engine::blobs::sha256_file_hex(e.path())});
      }
    }
    {
      auto db = t.state->lock_database();
      auto added = db->db.run(
          "INSERT INTO shares (id, folder, created_at, workspace_id, project, snapshot) VALUES (?1, ?2, 0, ?3, ?4, ?5)",
          id, folder.string(), workspace, project, json::to_json(snapshot));
      // A failed ASSERT leaves this helper only; the test calling it runs on.
      ASSERT_TRUE(added) << added.error().full_text();
    }
    if (watched) {
      // `get` blocks the test's thread until the coroutine has ended on the runtime's threads, and
      // throws again what it threw.
      asio::co_spawn(runtime::io_context(runtime),
                     watch_share(app, id, folder.string(), workspace, project), asio::use_future)
          .get();
    } else {
      // Without watching, the entry is filled by hand and gets no watch state from here. The
      // snapshot can be moved because its JSON is already in the row.
      auto held = test::hold_shares(app);
      core::ShareEntry& entry = (*held)[id];
      entry.folder = folder.string();
      entry.workspace_id = workspace;
      entry.project = project;
      entry.snapshot = std::move(snapshot);
    }
  }
  Row row(std::int64_t id) {
    auto db = t.state->lock_database();
    auto query = db->db.query("SELECT folder FROM shares WHERE id = ?1", id);
    // The step inside the check is also what brings the query onto the row that the next line
    // reads.
    EXPECT_TRUE(query && *query->step());
    return {*query->column_text(0), *share_former_paths(db->db, id)};
  }
  // A copy of the entry's fields, so the table is free again when a test looks at them. The shared
  // pointer keeps the watch state alive even if the entry is replaced.
  struct Seen {
    bool present = false;
    std::string folder;
    bool force = false;
    std::shared_ptr<core::WatchState> watch;
  };
  Seen entry(std::int64_t id) {
    auto held = test::hold_shares(app);
    auto it = held->find(id);
    // An unknown share gives `present` false and no watch state, and `watched_at` then answers
    // false.
    if (it == held->end()) return {};
    return {true, it->second.folder, it->second.force, it->second.watch};
  }
  // An edit in the folder reaches the share's watch state.
  bool watched_at(std::int64_t id, const fs::path& folder) {
    // The watch state is fetched once, so call this after the move has put the final entry in
    // place. Each call leaves one more file in the folder; counts and sizes have to be checked
    // before it.
    auto watch = entry(id).watch;
    if (!watch) return false;
    {
      std::lock_guard lock(watch->mutex);
      // Earlier writes may have set the flag already, and then it would prove nothing. The lock
      // ends with this block so that the watcher can set the flag while the file is written.
      watch->changed = false;
    }
    test::put_file(folder / ("edit-" + platform::random_hex(4) + ".txt"), "edit");
    return test::wait_for([&] {
      std::lock_guard lock(watch->mutex);
      return watch->changed;
    });
  }
  std::vector<core::Activity> activity() {
    auto db = t.state->lock_database();
    return core::recent_activity(*db, std::nullopt, 10).value();
  }
  // Counts from the start of the test, so events emitted during its setup are included.
  int emitted(std::string_view name) {
    int n = 0;
    for (const auto& e : t.events->events()) n += e.first == name;
    return n;
  }
  // A success becomes "(none)", so an unexpected one fails as a readable text mismatch instead of
  // reading an error that isn't there.
  std::string error_of(const base::Result<FolderMatch>& r) { return r ? "(none)" : r.error().full_text(); }
  std::string error_of(const base::Result<core::MoveSummary>& r) { return r ? "(none)" : r.error().full_text(); }
  // The test's thread waits for a locate or move to end (its answer has no empty state to start from).
  template <class T>
  static asio::awaitable<std::optional<T>> held(asio::awaitable<T> work) {
    co_return co_await std::move(work);
  }
  // Call the coroutine within the argument when its hooks are left out: the default is a temporary
  // held by reference, and it lives to the end of the full expression, which then includes the
  // wait.
  template <class T>
  T done(asio::awaitable<T> work) {
    return *runtime::wait_for_coroutine(runtime, held(std::move(work)));
  }
  template <class T>
  std::string error_of(asio::awaitable<base::Result<T>> work) {
    return error_of(done(std::move(work)));
  }

  // Members are built in this order and destroyed in reverse: `app` is made from `runtime`, so
  // `runtime` has to come first and outlive it.
  runtime::Runtime runtime{2, 2};
  core::App app{runtime};
  test::TestState t;
  test::TempDir dir;
};

// Each refusal has to leave row, former paths, activity and events as they were, which the end of
// the test checks. The order on disk matters: Old stays in place until the refusal for a folder
// still visible has been seen.
TEST_F(ShareMoveTest, LocateRefusesWhatIsNoPlaceForTheShare) {
  test::put_file(dir / "Old" / "a.txt", "aaa");
  test::put_file(dir / "Old" / "b.txt", "bbb");
  // The snapshot is taken now, with both files there, and gives the "2 files" in the later text.
  // Other and Never don't exist at this point, so shares 2 and 3 list no files.
  share(1, dir / "Old", 7, "p1", false);
  share(2, dir / "Other", 7, "p1", false);
  share(3, dir / "Never", 7, "p1", false);  // never published: no files
  fs::create_directories(dir / "Other");
  fs::create_directories(dir / "Empty");
  fs::create_directories(dir / "other");
  test::put_file(dir / "file.txt", "x");

  const std::string choose = "Choose a folder on this PC.";
  for (const std::string& path : {std::string(), std::string("  "), std::string("relative/Empty"),
                                  (dir / "Missing").string(), (dir / "file.txt").string()}) {
    EXPECT_EQ(error_of(locate_share(app, 1, path)), choose) << path;
  }
  EXPECT_EQ(error_of(locate_share(app, 99, (dir / "Empty").string())), "That folder is no longer shared.");
  // Still there: refused, even though the chosen folder would match.
  fs::copy(dir / "Old", dir / "Copy");
  // The copy holds the same two files, so only the check of the recorded folder can refuse it.
  EXPECT_EQ(error_of(locate_share(app, 1, (dir / "Copy").string())),
            "Montaro can still see this folder at " + (dir / "Old").string() + ".");
  // With the recorded folder gone, the calls below get past that check and reach the later ones.
  fs::rename(dir / "Old", dir / "Moved");
  EXPECT_EQ(error_of(locate_share(app, 1, (dir / "Other").string())), "That folder is already shared on its own.");
  // The trailing slash must not hide that this is the folder of share 2.
  EXPECT_EQ(error_of(locate_share(app, 1, (dir / "Other/").string())), "That folder is already shared on its own.");
  // Another spelling is another folder here.
  EXPECT_EQ(error_of(locate_share(app, 1, (dir / "other").string())),
            "None of the 2 files of " + (dir / "Old").string() + " are in that folder (checked with SHA-256).");
  // An empty snapshot can't match at all: 0 of 0 files is a refusal, not a full match.
  EXPECT_EQ(error_of(locate_share(app, 3, (dir / "Empty").string())),
            "None of the 0 files of " + (dir / "Never").string() + " are in that folder (checked with SHA-256).");
  EXPECT_EQ(row(1).folder, (dir / "Old").string());
  EXPECT_TRUE(row(1).former.empty());
  EXPECT_TRUE(activity().empty());
  EXPECT_EQ(emitted("shares-changed"), 0);
}

// Of three files, a.mov and Sub/b.mov match and c.wav differs, which gives matched 2, total 3,
// differ 1.
TEST_F(ShareMoveTest, LocateRepointsTheShareToACopiedFolder) {
  const fs::path old_folder = dir / "Footage";
  test::put_file(old_folder / "a.mov", "first clip");
  test::put_file(old_folder / "Sub" / "b.mov", "second clip");
  test::put_file(old_folder / "c.wav", "sound");
  share(1, old_folder);
  // Another workspace and no project: being carried along depends on the folder alone.
  share(2, old_folder / "Sub", 8, std::nullopt);  // carried along
  fs::create_directory_symlink(old_folder / "Sub", dir / "link");
  {
    auto db = t.state->lock_database();
    // The link exists on disk and as a row with its target; the reply counts it in `links`, and it
    // must lead to the new Sub afterwards.
    ASSERT_TRUE(db->db.run("INSERT INTO links (link, target, at) VALUES (?1, ?2, 0)", (dir / "link").string(),
                           (old_folder / "Sub").string()));
  }
  const fs::path found = dir / "Elsewhere" / "Footage";
  fs::create_directories(found.parent_path());
  fs::copy(old_folder, found, fs::copy_options::recursive);
  // Both texts have 5 bytes, so the size agrees and only the SHA-256 tells them apart.
  test::put_file(found / "c.wav", "SOUND");  // same size, other contents
  // Must come before `locate_share`, which refuses while the recorded folder is still there.
  fs::remove_all(old_folder);

  std::vector<std::pair<std::string, std::string>> relinked;
  ShareMoveHooks hooks;
  // Runs while the test's thread is blocked in `done`, so `relinked` can be captured by reference
  // and read afterwards without a lock.
  hooks.relink_library_projects = [&](core::App&, core::AppState&, std::string from,
                                      std::string to) -> boost::asio::awaitable<RelinkSummary> {
    relinked.emplace_back(from, to);
    co_return RelinkSummary{1, {"Cut (locked)"}};
  };
  // The space, slash and newline around the path must be gone from the stored folder, which is
  // compared with plain `found` below.
  auto match = done(locate_share(app, 1, " " + found.string() + "/\n", hooks));
  ASSERT_TRUE(match) << match.error().full_text();
  EXPECT_EQ(write_folder_match(*match),
            R"j({"matched":2,"total":3,"differ":1,"links":1,"resolve":{"projects":1,"stuck":["Cut (locked)"]}})j");
  EXPECT_EQ(relinked, (std::vector<std::pair<std::string, std::string>>{{old_folder.string(), found.string()}}));
  EXPECT_EQ(fs::read_symlink(dir / "link"), found / "Sub");

  EXPECT_EQ(row(1).folder, found.string());
  EXPECT_EQ(row(1).former, std::vector<std::string>{old_folder.string()});
  EXPECT_EQ(row(2).folder, (found / "Sub").string());
  // Each share keeps its own old path, so the inner one records the old Sub and not the outer
  // folder.
  EXPECT_EQ(row(2).former, std::vector<std::string>{(old_folder / "Sub").string()});
  Seen moved = entry(1);
  EXPECT_EQ(moved.folder, found.string());
  // `force` is how the entry asks to be published from scratch.
  EXPECT_TRUE(moved.force);
  EXPECT_EQ(entry(2).folder, (found / "Sub").string());
  EXPECT_TRUE(watched_at(1, found));
  // Needs its own check: the edit for share 1 lies outside Sub, and each entry has its own watch
  // state.
  EXPECT_TRUE(watched_at(2, found / "Sub"));

  auto log = activity();
  // One entry for the whole find, although two shares changed their folder.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, "structure");
  EXPECT_EQ(log[0].text, "Found " + old_folder.filename().string() + " on this PC: 2 of 3 files");
  EXPECT_EQ(log[0].workspace, 7);
  EXPECT_EQ(log[0].project, "p1");
  EXPECT_GE(emitted("shares-changed"), 1);
  EXPECT_EQ(emitted("access-changed"), 1);
}

// Each case has to fail before files move or the entry is lost; the file, the entry and the empty
// activity are checked after all of them.
TEST_F(ShareMoveTest, MoveRefusesBeforeTouchingAnything) {
  test::put_file(dir / "Parent" / "Footage" / "a.mov", "clip");
  test::put_file(dir / "Full" / "Footage" / "x", "x");
  fs::create_directories(dir / "Elsewhere");
  share(1, dir / "Parent" / "Footage", 7, "p1", false);
  // The root has no name of its own to take into another folder, hence "bad folder" below.
  share(2, "/", 7, "p1", false);
  share(3, dir / "Auto", 7, "p1", false);
  {
    // With `auto_share` set, the share is answered like an unknown id, the same text as for 99.
    auto held = test::hold_shares(app);
    (*held)[3].auto_share = true;
  }
  test::put_file(dir / "file.txt", "x");
  const std::string choose = "Choose a folder on a drive of this PC.";
  // The last case has Full/Footage with a file in it, so the name the share would take is in use.
  // The slash after Parent must not get round the check for the present parent.
  struct Case {
    std::int64_t id;
    std::string parent;
    std::string error;
  } cases[] = {
      {1, "", choose},
      {1, "Elsewhere", choose},
      {1, (dir / "Missing").string(), choose},
      {1, (dir / "file.txt").string(), choose},
      {99, (dir / "Elsewhere").string(), "That folder is no longer shared."},
      {3, (dir / "Elsewhere").string(), "That folder is no longer shared."},
      {1, (dir / "Parent").string(), "It is in that folder already."},
      {1, (dir / "Parent/").string(), "It is in that folder already."},
      {2, (dir / "Elsewhere").string(), "bad folder"},
      {1, (dir / "Full").string(), (dir / "Full" / "Footage").string() + " already exists and isn't empty."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(move_shared_folder(app, c.id, c.parent)), c.error) << c.id << " " << c.parent;
  }
  EXPECT_EQ(test::read_file(dir / "Parent" / "Footage" / "a.mov"), "clip");
  EXPECT_TRUE(entry(1).present);
  EXPECT_TRUE(activity().empty());
}

TEST_F(ShareMoveTest, MoveIsRefusedWhileResolveRuns) {
  // Makes the sleep process started below count as Resolve. The upper case shows that the name is
  // compared without regard to case.
  test::EnvGuard name("MONTARO_RESOLVE_PROCESS", "SLEEP");
  auto sleeper = platform::start_process({.program = "sleep", .arguments = {"600"}});
  ASSERT_TRUE(sleeper) << sleeper.error().full_text();
  test::put_file(dir / "Footage" / "a.mov", "clip");
  share(1, dir / "Footage", 7, "p1", false);
  fs::create_directories(dir / "Archive");
  // Refused before the share is even looked up.
  EXPECT_EQ(error_of(move_shared_folder(app, 99, (dir / "Archive").string())),
            "Close DaVinci Resolve first: it may be using these files.");
  EXPECT_EQ(error_of(move_shared_folder(app, 1, (dir / "Archive").string())),
            "Close DaVinci Resolve first: it may be using these files.");
  // A bad parent is reported even while Resolve runs, so that check comes first.
  EXPECT_EQ(error_of(move_shared_folder(app, 1, (dir / "Missing").string())), "Choose a folder on a drive of this PC.");
  // `is_directory` follows links, so the second half is needed to show that no link has taken the
  // folder's place.
  EXPECT_TRUE(fs::is_directory(dir / "Footage") && !fs::is_symlink(dir / "Footage"));
  (void)sleeper->kill();
}

TEST_F(ShareMoveTest, MovingAShareCarriesTheSharesInsideItAlong) {
  OtherDisk other(dir.path());
  const fs::path x = other.path() / "x";
  test::put_file(x / "Footage" / "a.mov", "first clip");
  test::put_file(x / "Footage" / "Day1" / "b.mov", "second clip");
  // Two near misses: Footage2 merely starts with the moved folder's name, and footage differs in
  // case. A plain prefix test or one ignoring case would carry them along.
  test::put_file(x / "Footage2" / "c.mov", "third");
  test::put_file(x / "footage" / "Day1" / "d.mov", "fourth");
  share(1, x / "Footage");
  share(2, x / "Footage" / "Day1", 8, std::nullopt);
  share(3, x / "Footage2");
  share(4, x / "footage" / "Day1");
  const fs::path archive = dir / "Archive";
  fs::create_directories(archive);
  // Cleared after the shares are set up, so that finding it true later is the move's doing.
  t.state->services().holdings_changed = false;

  auto moved = done(move_shared_folder(app, 1, archive.string()));
  ASSERT_TRUE(moved) << moved.error().full_text();
  // 21 bytes are the 10 of "first clip" and the 11 of "second clip".
  EXPECT_EQ(core::move_summary_json(*moved),
            R"({"folders":1,"files":2,"bytes":21,"resolve":{"projects":0,"stuck":[]}})");
  const fs::path now = archive / "Footage";
  EXPECT_EQ(test::read_file(now / "Day1" / "b.mov"), "second clip");
  EXPECT_EQ(fs::read_symlink(x / "Footage"), now);

  EXPECT_EQ(row(1).folder, now.string());
  EXPECT_EQ(row(1).former, std::vector<std::string>{(x / "Footage").string()});
  EXPECT_EQ(row(2).folder, (now / "Day1").string());
  EXPECT_EQ(row(2).former, std::vector<std::string>{(x / "Footage" / "Day1").string()});
  EXPECT_EQ(row(3).folder, (x / "Footage2").string());
  EXPECT_EQ(row(4).folder, (x / "footage" / "Day1").string());
  EXPECT_TRUE(row(3).former.empty() && row(4).former.empty());
  EXPECT_EQ(entry(1).folder, now.string());
  EXPECT_TRUE(entry(1).force);
  EXPECT_EQ(entry(2).folder, (now / "Day1").string());
  EXPECT_EQ(entry(3).folder, (x / "Footage2").string());
  EXPECT_TRUE(watched_at(1, now));
  EXPECT_TRUE(watched_at(2, now / "Day1"));

  {
    auto db = t.state->lock_database();
    auto links = db->db.query("SELECT link, target, temporary FROM links");
    ASSERT_TRUE(links && *links->step());
    EXPECT_EQ(*links->column_text(0), (x / "Footage").string());
    EXPECT_EQ(*links->column_text(1), now.string());
    EXPECT_EQ(*links->column_int(2), 1);
    // The second step finds no row: the move records one link, for the share's own folder and none
    // for Day1.
    EXPECT_FALSE(*links->step());
  }
  auto log = activity();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, "structure");
  EXPECT_EQ(log[0].text, "Moved Footage to " + archive.filename().string() + ", every file verified");
  EXPECT_EQ(log[0].workspace, 7);
  // The entry names the workspace but no project, although share 1 has p1; the entry of a find
  // does carry it.
  EXPECT_EQ(log[0].project, std::nullopt);
  EXPECT_TRUE(t.state->services().holdings_changed);
  EXPECT_GE(emitted("shares-changed"), 1);

  // Back again: the link the first move left at the old place doesn't stand in the way.
  auto back = done(move_shared_folder(app, 1, x.string()));
  ASSERT_TRUE(back) << back.error().full_text();
  EXPECT_FALSE(fs::is_symlink(x / "Footage"));
  EXPECT_EQ(row(2).folder, (x / "Footage" / "Day1").string());
  // The place it returned to has left the former paths, since it is the current folder again; only
  // the one in Archive remains.
  EXPECT_EQ(row(1).former, std::vector<std::string>{now.string()});
}

TEST_F(ShareMoveTest, AMoveThatFailsLeavesTheShareWatchedWhereItWas) {
  OtherDisk other(dir.path());
  // The fault below sits at the copying of a file, and a rename within one file system copies
  // none.
  if (!other.crosses()) GTEST_SKIP() << "no second file system: /dev/shm is not a separate tmpfs here";
  const fs::path folder = other.path() / "Footage";
  // f0 to f4 hold ten letters each, from a to e, so f2 is ten times "c".
  for (int i = 0; i < 5; ++i) test::put_file(folder / ("f" + std::to_string(i)), std::string(10, char('a' + i)));
  share(1, folder);
  const auto watch = entry(1).watch;
  fs::create_directories(dir / "Archive");
  ShareMoveHooks hooks;
  int copies = 0;
  hooks.move.at = [&](places::MovePoint point, std::string_view) {
    // The count rises only at copy points. The third one fails, after f0 and f1, which is why the
    // error names f2.
    if (point == places::MovePoint::copy && ++copies == 3)
      return base::Status(base::fail("disk full"));
    return base::Status();
  };
  auto moved = done(move_shared_folder(app, 1, (dir / "Archive").string(), hooks));
  EXPECT_EQ(error_of(moved), "Moving " + folder.string() + " stopped: copy " + (folder / "f2").string() + ": disk full");
  // The two files already copied must not stay behind in the target.
  EXPECT_FALSE(fs::exists(dir / "Archive" / "Footage"));
  EXPECT_FALSE(fs::is_symlink(folder));
  EXPECT_EQ(test::read_file(folder / "f2"), std::string(10, 'c'));
  EXPECT_EQ(row(1).folder, folder.string());
  EXPECT_EQ(entry(1).folder, folder.string());
  // Pointers are compared: a new watch on the same folder would pass the other checks but not this
  // one.
  EXPECT_EQ(entry(1).watch, watch);  // the same entry, put back
  EXPECT_TRUE(watched_at(1, folder));
  EXPECT_TRUE(activity().empty());
}

}  // namespace
}  // namespace montaro::shares
