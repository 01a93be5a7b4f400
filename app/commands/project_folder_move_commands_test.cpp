// set_project_folder through the command table, against the stand-in service: the project "p1"
// ("Ep 12") of the workspace "Film" has its folder recorded on this disk and is shared from there.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/documents/documents.hpp"
#include "app/places/project_folders.hpp"
#include "app/project_folders/folder_link_target.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/calls.hpp"
#include "app/shares/watch_share.hpp"
#include "json/writer.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/held_shares.hpp"
#include "tests/support/sign_in.hpp"
#include "tests/support/stand_in_service.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

// Calls set_project_folder over a real database, real folders and a small mounted drive, and
// checks the reply, the files, the records and the watched share together. SetUp signs in, writes
// the workspace's documents, lays out the film folder, records it in the database and starts
// watching it as share 1. The before map is the film folder's contents at that point, which later
// checks compare against. The tests then call the command through set_folder and read the outcome
// with text and watched_folder.
class SetProjectFolderTest : public ::testing::Test {
 protected:
  SetProjectFolderTest() : service(service_dir / "data") {}

  void SetUp() override {
    // A skip in SetUp skips the test's body as well, so no test runs with a drive that isn't
    // mounted.
    if (!drive.mounted()) GTEST_SKIP() << "no second file system here: " << drive.why();
    core.t.set("server_url", service.url());
    test::sign_in(core, service, "ann@example.com");
    // A fatal assertion inside sign_in ends only that helper, so SetUp has to look for it and
    // return itself.
    if (HasFatalFailure()) return;
    const server::ApiClient client = server::session_client(*core.t.state);
    auto made = server::post_workspace(client, "Film");
    ASSERT_TRUE(made) << made.error().full_text();
    ws = made->id.value;
    auto put = documents::put_workspace_doc(
        client, made->id, "project:p1", "project:p1",
        R"({"name":"Ep 12","series":null,"completed":false,"created_at":1})");
    ASSERT_TRUE(put) << put.error().full_text();
    // The id share:9:1 is what later rows in folder_places and pulls use to point at a share of
    // p1.
    auto share = documents::put_workspace_doc(client, made->id, "share:9:1", "project:p1", "{}");
    ASSERT_TRUE(share) << share.error().full_text();

    test::put_file(film / "a.mov", "clip one");
    test::put_file(film / "Day 1" / "b.wav", "wave");
    // Taken after both files are written and before anything can move them, so it holds a.mov, Day
    // 1 and Day 1/b.wav.
    before = test::folder_tree(film);
    {
      // The inner scope gives the database lock back before watch_share runs, so it isn't held
      // while that coroutine is waited for.
      auto connection = core.t.state->lock_database();
      // This leaves the row's decided at 0, as the refusals test reads it; a folder accepted
      // through the command turns it to 1.
      ASSERT_TRUE(places::set_project_folder_path(connection->db, ws, "p1", film.string()));
      ASSERT_TRUE(connection->db.run(
          "INSERT INTO shares (id, folder, created_at, workspace_id, project) VALUES (1, ?1, 0, "
          "?2, 'p1')",
          film.string(), ws));
    }
    runtime::wait_for_coroutine(core.runtime,
                                shares::watch_share(core.app, 1, film.string(), ws, "p1"));
  }

  test::Answer set_folder(const fs::path& path) {
    // The path goes through json::quote so that any character in it that JSON must escape still
    // gives a valid request.
    return core.call("set_project_folder", R"({"workspace":)" + std::to_string(ws) +
                                               R"(,"project":"p1","path":)" +
                                               json::quote(path.string()) + "}");
  }
  std::string text(const std::string& sql) { return core.t.text(sql); }
  // Gives none when share 1 isn't being watched. The folder is copied out while held is still
  // alive, so the result doesn't depend on the shares staying held.
  std::optional<std::string> watched_folder() {
    auto held = test::hold_shares(core.app);
    auto found = held->find(1);
    if (found == held->end()) return std::nullopt;
    return found->second.folder;
  }

  // Members are built in this order and destroyed in reverse. service needs service_dir, and
  // drive, library and film need dir, so each stands below the one it uses and is gone before it.
  test::TempDir service_dir;
  test::StandInService service;
  test::CommandCore core{"dev"};
  test::TempDir dir;
  test::SmallDrive drive{dir / "drive", 64u << 20};
  test::EnvGuard library{"MONTARO_RESOLVE_LIBRARY", (dir / "library").string()};
  const fs::path film = dir / "Film";
  std::int64_t ws = 0;
  std::map<std::string, std::string> before;
};

// Choosing the folder the project already has is a success with zero counts, yet it still writes:
// decided goes from 0 to 1 and an activity line is logged.
TEST_F(SetProjectFolderTest, TheSameFolderIsRecordedAsChosenAndNothingMoves) {
  auto answer = set_folder(film);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json,
            R"({"folders":0,"files":0,"bytes":0,"resolve":{"projects":0,"stuck":[]}})");
  EXPECT_EQ(test::folder_tree(film), before);
  // The two columns are joined into one text, so a single comparison covers the path and the
  // decided flag.
  EXPECT_EQ(text("SELECT path || ' ' || decided FROM project_folders"), film.string() + " 1");
  EXPECT_EQ(text("SELECT text FROM activity WHERE kind = 'structure'"),
            "Chose the project folder on this PC: " + film.string());
  EXPECT_EQ(core.count("shares-changed"), 2);  // the watch at set-up, then the move's
}

// A rename can't cross file systems, so the contents have to be copied to the drive. The test then
// follows each record that named an old folder to its new place.
TEST_F(SetProjectFolderTest, TheFilesMoveToAnotherFileSystemAndTheShareFollows) {
  // A shared folder of another PC downloaded outside the project folder moves into it too.
  const fs::path place = dir / "Downloads" / "From Bob";
  test::put_file(place / "c.txt", "from bob");
  {
    // Ties Bob's folder to the project's share with how set to 'auto'; after the move the same row
    // must name the new place and say 'moved'.
    auto connection = core.t.state->lock_database();
    ASSERT_TRUE(connection->db.run(
        "INSERT INTO folder_places (workspace_id, doc_id, dest, how, at) VALUES (?1, "
        "'share:9:1', ?2, 'auto', 0)",
        ws, place.string()));
  }
  const fs::path target = drive.path() / "Ep 12";
  auto answer = set_folder(target);
  ASSERT_TRUE(answer.ok) << answer.json;
  // The two folders are film and From Bob. The three files hold 8 bytes (clip one), 4 (wave) and 8
  // (from bob), 20 in all.
  EXPECT_EQ(answer.json,
            R"({"folders":2,"files":3,"bytes":20,"resolve":{"projects":0,"stuck":[]}})");
  // The old place isn't just emptied: it becomes a link, so a path through it still reaches the
  // files.
  EXPECT_EQ(project_folders::folder_link_target(place), (target / "From Bob").string());
  EXPECT_EQ(text("SELECT dest || ' ' || how FROM folder_places"),
            (target / "From Bob").string() + " moved");
  // Two folders moved and both old places are links now, which gives the count of 2. Joining an
  // empty text turns the number into text for the helper.
  EXPECT_EQ(text("SELECT COUNT(*) || '' FROM links WHERE temporary = 1"), "2");
  EXPECT_EQ(test::read_file(target / "From Bob" / "c.txt"), "from bob");
  // The target holds the project's own files plus Bob's folder, so Bob's two entries are taken out
  // before comparing with what film held.
  auto moved = test::folder_tree(target);
  moved.erase("From Bob");
  moved.erase("From Bob/c.txt");
  EXPECT_EQ(moved, before);
  EXPECT_EQ(project_folders::folder_link_target(film), target.string());
  EXPECT_EQ(text("SELECT folder FROM shares"), target.string());
  EXPECT_EQ(text("SELECT path || ' ' || decided FROM project_folders"), target.string() + " 1");
  EXPECT_EQ(watched_folder(), target.string());
}

// Each refusal comes before anything changes: the files, the records and the watched share stay.
TEST_F(SetProjectFolderTest, RefusalsLeaveEverythingAsItWas) {
  // Same name as film's a.mov but other contents and another length, which makes it a clash and
  // not a file that is already there.
  test::put_file(dir / "Clashing" / "a.mov", "another clip, longer");
  test::put_file(dir / "a file", "not a folder");
  fs::create_directories(dir / "Elsewhere");
  fs::create_symlink(dir / "Elsewhere", dir / "A link");
  struct Case {
    std::string name;
    fs::path path;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"inside the project folder", film / "Day 1" / "Inner",
       "Choose a folder that isn't inside this project's folder now, and doesn't hold it."},
      {"a clash", dir / "Clashing",
       "a.mov is in both folders with different contents. Rename or move it in the new folder "
       "first. Nothing was moved."},
      {"a file", dir / "a file", "Montaro can't use that folder: Not a directory"},
      {"a link to another folder", dir / "A link",
       "Moving " + film.string() + " stopped: " + (dir / "A link").string() +
           " is a link to another folder"},
  };
  // The cases share one set-up, so the checks are repeated each round: a case that changed
  // something fails under its own name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = set_folder(c.path);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json::quote(c.answer));
    EXPECT_EQ(test::folder_tree(film), before);
    EXPECT_EQ(text("SELECT folder FROM shares"), film.string());
    EXPECT_EQ(text("SELECT decided || '' FROM project_folders"), "0");
    EXPECT_EQ(watched_folder(), film.string());
  }
  // The link's target must stay empty too, which shows that nothing was written through the link.
  EXPECT_EQ(test::folder_tree(dir / "Elsewhere"), (std::map<std::string, std::string>{}));

  // A download of one of the project's shares still waiting, then Resolve running.
  {
    // The dest is outside the project's folder, so the row belongs to the project through its
    // workspace and its doc_id, share:9:1, and not through its path.
    auto connection = core.t.state->lock_database();
    ASSERT_TRUE(connection->db.run(
        "INSERT INTO pulls (id, ticket, dest, status, created_at, updated_at, workspace_id, "
        "doc_id) VALUES (1, 't', ?1, 'queued', 0, 0, ?2, 'share:9:1')",
        (dir / "Bob").string(), ws));
  }
  // The same kind of target is accepted in the test above, so the queued row is what makes the
  // difference here.
  auto waiting = set_folder(drive.path() / "Ep 12");
  EXPECT_EQ(waiting.json,
            json::quote("A download into this project is still running or waiting. Let it "
                        "finish, or pause it on Transfers, then change the folder."));
  {
    auto connection = core.t.state->lock_database();
    // With the download done, the next refusal can come only from the check for Resolve.
    ASSERT_TRUE(connection->db.run("UPDATE pulls SET status = 'done'"));
  }
  test::EnvGuard resolve("MONTARO_RESOLVE_PROCESS", "commands_test");
  auto running = set_folder(drive.path() / "Ep 12");
  EXPECT_EQ(running.json, json::quote("Close DaVinci Resolve first: it may be using these files."));
  EXPECT_EQ(test::folder_tree(film), before);
  EXPECT_EQ(watched_folder(), film.string());
}

// The drive is made with 1 MiB (1048576 bytes) while big.mov alone has 2 MiB (2097152 bytes), so
// the files can't fit whatever the file system itself takes up.
TEST_F(SetProjectFolderTest, AFullFileSystemIsRefusedWithNothingMoved) {
  test::SmallDrive tiny(dir / "tiny", 1u << 20);
  if (!tiny.mounted()) GTEST_SKIP() << tiny.why();
  test::put_file(film / "big.mov", std::string(2u << 20, 'b'));
  // Taken again because big.mov was added after SetUp recorded the folder.
  before = test::folder_tree(film);
  auto answer = set_folder(tiny.path() / "Ep 12");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, json::quote("There isn't enough free space on that drive for this "
                                     "project's files. Nothing was moved."));
  EXPECT_EQ(test::folder_tree(film), before);
  // Not even an empty Ep 12 folder may be left on the drive, so the refusal has to come before the
  // target is made, or clean up after itself.
  EXPECT_EQ(test::folder_tree(tiny.path()), (std::map<std::string, std::string>{}));
  EXPECT_EQ(text("SELECT folder FROM shares"), film.string());
  EXPECT_EQ(watched_folder(), film.string());
}

}  // namespace
}  // namespace montaro::commands
