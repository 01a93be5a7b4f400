/*
 * Runs move_project_folder against real files, a real database and a small second file system, so
 * that the move has to copy between drives. The fixture lays out one project folder with shares
 * and a download inside it, and the tests compare files, rows, the share table and the left link
 * after a success, after failures at chosen points and after a refused transaction. The checks in
 * change_project_folder aren't run here, as the tests build the request themselves.
 */
#include "app/project_folders/change_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/places/folder_links.hpp"
#include "app/project_folders/folder_link_target.hpp"
#include "app/project_folders/link_cleanup.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/watch_share.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/held_shares.hpp"

namespace montaro::project_folders {
namespace {

namespace fs = std::filesystem;

// A project "p1" of workspace 4 with its folder "Film" on this disk: shared itself (share 1), a
// sub-folder shared on its own (share 2), a neighbour with a longer name (share 3) and a
// downloaded folder inside it; the new place on a small file system of its own.
class MoveProjectFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ends only the set-up; GoogleTest then passes over the test body as well.
    if (!drive.mounted()) GTEST_SKIP() << "no second file system here: " << drive.why();
    // The three files hold 300,000, 4 and 8 bytes, which is where the totals expected later come
    // from.
    test::put_file(film / "a.mov", std::string(300'000, 'a'));
    test::put_file(film / "Day 1" / "b.wav", "wave");
    test::put_file(film / "From Bob" / "c.txt", "from bob");
    fs::create_directories(dir / "Film2");
    before = test::folder_tree(film);
    // The lock is held until SetUp returns, so nothing called below may lock the database again.
    auto connection = core.t.state->lock_database();
    sqlite::Db& db = connection->db;
    const std::string sql =
        "INSERT INTO shares (id, folder, created_at, workspace_id, project) VALUES (?1, ?2, 0, 4, "
        "'p1')";
    ASSERT_TRUE(db.run(sql, 1, film.string()));
    ASSERT_TRUE(db.run(sql, 2, (film / "Day 1").string()));
    ASSERT_TRUE(db.run(sql, 3, (dir / "Film2").string()));
    // Marked 'auto' here so that a test can tell a repointed row, which reads 'moved', from an
    // untouched one.
    ASSERT_TRUE(
        db.run("INSERT INTO folder_places (workspace_id, doc_id, dest, how, at) VALUES "
               "(4, 'share:9:1', ?1, 'auto', 0)",
               (film / "From Bob").string()));
  }
  void watch_all() {
    for (std::int64_t id : {1, 2, 3}) {
      // Takes the folder from the stored row, so it can be called again after a failed move and
      // will follow whatever the database says then.
      std::string folder = text("SELECT folder FROM shares WHERE id = " + std::to_string(id));
      runtime::wait_for_coroutine(core.runtime, shares::watch_share(core.app, id, folder, 4, "p1"));
    }
  }

  FolderMoveRequest request() {
    // With no documents in the request, the moves here are about the project folder alone.
    return {4, "p1", film.string(), (drive.path() / "Film").string(), {}};
  }
  base::Result<MoveSummary> move(const FolderMoveServices& services = {}) {
    return runtime::wait_for_coroutine(
        core.runtime, move_project_folder(core.app, *core.t.state, request(), services));
  }
  std::string text(const std::string& sql) { return core.t.text(sql); }
  // Share id → folder of its entry in the share table.
  std::map<std::int64_t, std::string> watched() {
    std::map<std::int64_t, std::string> out;
    auto held = test::hold_shares(core.app);
    for (const auto& [id, entry] : *held) out[id] = entry.folder;
    return out;
  }

  test::CommandCore core{std::nullopt};
  // Must stay above `drive` and `library`, whose initialisers use it; members are built in the
  // order they are declared.
  test::TempDir dir;
  test::SmallDrive drive{dir / "drive", 64u << 20};
  // Points the Resolve library into the test's own folder. It doesn't exist until a test creates
  // it, so by default no relink is reported as missing.
  test::EnvGuard library{"MONTARO_RESOLVE_LIBRARY", (dir / "library").string()};
  const fs::path film = dir / "Film";
  std::map<std::string, std::string> before;
};

TEST_F(MoveProjectFolderTest, FilesMoveCheckedAndTheRecordsFollowTheLinkThenTheLinkGoes) {
  watch_all();
  // With a Resolve library set up and nothing installed to relink its projects, the reply says so.
  fs::create_directories(dir / "library" / "Resolve Projects" / "Users" / "guest");
  std::vector<std::string> logged;
  FolderMoveServices services;
  services.log_activity = [&](core::AppState&, const std::string& kind, const std::string& text,
                              std::optional<std::int64_t> workspace,
                              std::optional<std::string> project) {
    logged.push_back(kind + " " + std::to_string(*workspace) + " " + project.value_or("-") + ": " +
                     text);
  };
  std::map<std::string, std::string> digests;
  for (const auto& [relative, content] : before) {
    // The tree lists folders too, which have no content to hash.
    if (fs::is_regular_file(film / relative)) {
      digests[relative] = *engine::blobs::sha256_file_hex(film / relative);
    }
  }
  ASSERT_EQ(digests.size(), 3u);

  auto moved = move(services);
  ASSERT_TRUE(moved) << moved.error().full_text();
  const fs::path target = drive.path() / "Film";
  EXPECT_EQ(moved->folders, 1u);
  EXPECT_EQ(moved->files, 3u);
  // 300,000 for a.mov, 4 for "wave" and 8 for "from bob" make 300,012.
  EXPECT_EQ(moved->bytes, 300'000u + 4 + 8);
  EXPECT_EQ(moved->projects, 0u);
  // The library made above is found and no hook is installed, so relink_moved_folder reports the
  // one sentence and no projects.
  EXPECT_EQ(moved->stuck, std::vector<std::string>{std::string(k_relink_not_built)});
  for (const auto& [relative, digest] : digests) {
    EXPECT_EQ(*engine::blobs::sha256_file_hex(target / relative), digest) << relative;
  }
  // The old place is now a link, and the row checked next ends in 1 because it is marked
  // temporary.
  EXPECT_EQ(folder_link_target(film), target.string());
  EXPECT_EQ(
      text("SELECT target || ' ' || temporary FROM links WHERE link = '" + film.string() + "'"),
      target.string() + " 1");
  EXPECT_EQ(text("SELECT folder FROM shares WHERE id = 1"), target.string());
  EXPECT_EQ(text("SELECT folder FROM shares WHERE id = 2"), (target / "Day 1").string());
  // Film2 shares the first letters of Film but isn't below it, so its row must not change.
  EXPECT_EQ(text("SELECT folder FROM shares WHERE id = 3"), (dir / "Film2").string());
  // The folder the share had before the move is kept as a JSON list with one entry.
  EXPECT_EQ(text("SELECT former_paths FROM shares WHERE id = 1"),
            "[" + json::quote(film.string()) + "]");
  EXPECT_EQ(text("SELECT path || ' ' || decided FROM project_folders WHERE workspace_id = 4 AND "
                 "project = 'p1'"),
            target.string() + " 1");
  EXPECT_EQ(text("SELECT dest || ' ' || how FROM folder_places"),
            (target / "From Bob").string() + " moved");
  // The watchers must have been started from the rewritten rows, not from those read before the
  // move.
  const std::map<std::int64_t, std::string> now = watched();
  EXPECT_EQ(now, (std::map<std::int64_t, std::string>{{1, target.string()},
                                                      {2, (target / "Day 1").string()},
                                                      {3, (dir / "Film2").string()}}));
  EXPECT_EQ(logged,
            std::vector<std::string>{"structure 4 p1: Moved this project's files on this PC to " +
                                     target.string()});
  EXPECT_TRUE(core.t.state->services().holdings_changed);

  // The link stays while the moved shares publish again, and goes once they have.
  runtime::wait_for_coroutine(core.runtime, clean_temporary_links(core.app));
  EXPECT_TRUE(folder_link_target(film));
  {
    auto held = test::hold_shares(core.app);
    // Stands in for a finished publish of every share after the move. The block ends before the
    // next call so that the hold on the share table is released.
    for (auto& [id, entry] : *held) {
      entry.published = true;
      entry.force = false;
      entry.last_publish = std::chrono::steady_clock::now();
    }
  }
  EXPECT_FALSE(
      runtime::wait_for_coroutine(core.runtime, share_unsettled_at(core.app, film.string())));
  runtime::wait_for_coroutine(core.runtime, clean_temporary_links(core.app));
  std::error_code ec;
  // Looks at the old place itself without following it, so a link left behind would be noticed
  // even if its target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(film, ec)));
  EXPECT_EQ(text("SELECT COUNT(*) || '' FROM links"), "0");
  // Removing the link must not reach through it into the moved files.
  EXPECT_EQ(test::folder_tree(target), before);
}

// A failure of the move, wherever it comes from, leaves the source whole, the records as they
// were and every moved share watched at its stored folder.
TEST_F(MoveProjectFolderTest, AFailureMidwayLeavesSourceRecordsAndSharesAsTheyWere) {
  struct Case {
    const char* name;
    std::function<base::Status(places::MovePoint, std::string_view)> at;
    std::string error;  // the start of the reply
  };
  // Shared by the hooks through a reference and set back to 0 for each case, so the counts start
  // afresh.
  int copies = 0;
  const fs::path a = film / "a.mov";
  const Case cases[] = {
      {"second copy fails",
       [&](places::MovePoint point, std::string_view) -> base::Status {
         // The second copy fails, so one file has already reached the new drive when the move
         // stops.
         if (point == places::MovePoint::copy && ++copies == 2) return base::fail("disk went away");
         return {};
       },
       "Moving " + film.string() + " stopped: "},
      // The file changes while it is copied: its copy doesn't match what was read first.
      {"file changes",
       [&](places::MovePoint point, std::string_view relative) -> base::Status {
         if (point == places::MovePoint::copy && relative == "a.mov") {
           // The temporary stream closes at the end of the statement, so the extra bytes are in
           // the file before the copy goes on.
           std::ofstream(a, std::ios::app) << "more";
         }
         return {};
       },
       "Moving " + film.string() + " stopped: the copy of a.mov doesn't match (SHA-256)"},
      {"the job itself fails",
       [&](places::MovePoint point, std::string_view) -> base::Status {
         // Throws instead of returning an error, which takes the other path: run_folder_move_job
         // catches it and the reply is the bare text without "Moving ... stopped".
         if (point == places::MovePoint::copy && ++copies == 1)
           throw std::runtime_error("job ended");
         return {};
       },
       "job ended"},
  };
  // All cases run in one fixture with the same source and target, so each also starts from what
  // the failure before it left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    copies = 0;
    watch_all();
    FolderMoveServices services;
    services.move.at = c.at;
    auto moved = move(services);
    ASSERT_FALSE(moved);
    // Only the start is compared, as the rest of the sentence comes from the failing step.
    EXPECT_EQ(moved.error().message().substr(0, c.error.size()), c.error)
        << moved.error().message();
    auto tree = test::folder_tree(film);
    // The hook itself changed a.mov, so the source must hold the added text. It is then put back
    // in the copied tree so the one comparison below serves all cases.
    if (std::string(c.name) == "file changes") {
      EXPECT_EQ(tree["a.mov"], before["a.mov"] + "more");
      tree["a.mov"] = before["a.mov"];
    }
    EXPECT_EQ(tree, before);
    // The old place is still a real folder and not a link.
    EXPECT_FALSE(folder_link_target(film));
    EXPECT_EQ(text("SELECT folder FROM shares WHERE id = 1"), film.string());
    EXPECT_EQ(text("SELECT COUNT(*) || '' FROM links"), "0");
    EXPECT_EQ(text("SELECT COUNT(*) || '' FROM project_folders"), "0");
    EXPECT_EQ(text("SELECT dest FROM folder_places"), (film / "From Bob").string());
    // Every share is back in the table at its old folder, which shows the hold was ended on this
    // way out too.
    EXPECT_EQ(watched(), (std::map<std::int64_t, std::string>{{1, film.string()},
                                                              {2, (film / "Day 1").string()},
                                                              {3, (dir / "Film2").string()}}));
    // Undoes the text the "file changes" hook added, so the next case starts with the original
    // file.
    std::ofstream(a, std::ios::trunc) << before["a.mov"];
  }
}

TEST_F(MoveProjectFolderTest, RecordsThatCantAllBeWrittenAreWrittenNotAtAll) {
  watch_all();
  {
    auto connection = core.t.state->lock_database();
    // Refuses share 2 only. The shares are updated in order of id, so the link, the downloads and
    // share 1 have been written by then and their old values below prove the rollback.
    ASSERT_TRUE(
        connection->db.run("CREATE TRIGGER refuse BEFORE UPDATE OF folder ON shares WHEN "
                           "NEW.id = 2 BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  auto moved = move();
  ASSERT_FALSE(moved);
  EXPECT_NE(moved.error().message().find("refused"), std::string::npos) << moved.error().message();
  // The files moved and the old place leads there, so the old records still find them.
  EXPECT_EQ(folder_link_target(film), (drive.path() / "Film").string());
  EXPECT_EQ(text("SELECT folder FROM shares WHERE id = 1"), film.string());
  EXPECT_EQ(text("SELECT COUNT(*) || '' FROM links"), "0");
  EXPECT_EQ(text("SELECT COUNT(*) || '' FROM project_folders"), "0");
  EXPECT_EQ(text("SELECT dest || ' ' || how FROM folder_places"),
            (film / "From Bob").string() + " auto");
  // The shares are watched again even though the records failed.
  EXPECT_EQ(watched().size(), 3u);
}

TEST_F(MoveProjectFolderTest, WithoutAFolderToMoveTheNewOneIsMadeAndDecided) {
  FolderMoveRequest without = request();
  // No current folder makes project_files_move false, so the file move and its records are
  // skipped.
  without.current.reset();
  auto moved = runtime::wait_for_coroutine(
      core.runtime, move_project_folder(core.app, *core.t.state, without, {}));
  ASSERT_TRUE(moved) << moved.error().full_text();
  EXPECT_EQ(core::move_summary_json(*moved),
            R"({"folders":0,"files":0,"bytes":0,"resolve":{"projects":0,"stuck":[]}})");
  EXPECT_TRUE(fs::is_directory(drive.path() / "Film"));
  // The old folder exists on disk but the request doesn't name it, so it must stay untouched.
  EXPECT_EQ(test::folder_tree(film), before);
  EXPECT_EQ(text("SELECT decided || '' FROM project_folders"), "1");
  // No logger is set, so the entry goes through core::log_activity into the table. With no files
  // moved it reads "Chose" and not "Moved".
  EXPECT_EQ(text("SELECT text FROM activity"),
            "Chose the project folder on this PC: " + (drive.path() / "Film").string());
}

TEST_F(MoveProjectFolderTest, AnInstalledRelinkIsAskedWithTheMovedPair) {
  std::vector<std::string> asked;
  FolderMoveServices services;
  services.relink_library_projects =
      [&](core::App&, core::AppState&, std::string from,
          std::string to) -> boost::asio::awaitable<shares::RelinkSummary> {
    asked.push_back(from + " -> " + to);
    co_return shares::RelinkSummary{2, {"Edit (open in Resolve)"}};
  };
  auto moved = move(services);
  ASSERT_TRUE(moved) << moved.error().full_text();
  // Asked once, with the old folder first and the new one second, after the records have changed.
  EXPECT_EQ(asked,
            std::vector<std::string>{film.string() + " -> " + (drive.path() / "Film").string()});
  EXPECT_EQ(moved->projects, 2u);
  // With a hook installed, its own texts are passed on and the "not built" sentence doesn't
  // appear.
  EXPECT_EQ(moved->stuck, std::vector<std::string>{"Edit (open in Resolve)"});
}

TEST(MarkLinkTemporary, RecordsTheLinkAndMarksIt) {
  test::TestState t;
  auto connection = t.state->lock_database();
  ASSERT_TRUE(mark_link_temporary(connection->db, "/old/Film", "/new/Film"));
  // The same link with another target must replace the first row, so one pair with /newer/Film is
  // left. The paths needn't exist, as only rows are written.
  ASSERT_TRUE(mark_link_temporary(connection->db, "/old/Film", "/newer/Film"));
  auto links = places::temporary_links(connection->db);
  ASSERT_TRUE(links);
  EXPECT_EQ(*links,
            (std::vector<std::pair<std::string, std::string>>{{"/old/Film", "/newer/Film"}}));
}

}  // namespace
}  // namespace montaro::project_folders
