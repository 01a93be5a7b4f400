/*
 * Checks how a project's folder is found, from the comparison of paths by key up to the choice of
 * a free name. Most tests put rows straight into the database, make folders in a temporary
 * directory and then ask `state_of` for the result. The functions that take a connection are
 * called with the lock held in the test; `state_of` and the fixture's helpers take it themselves
 * and must not be called meanwhile. The expected paths depend on both the rows and what exists on
 * disk, so the order of steps within a test matters.
 */
#include "app/places/project_folders.hpp"

#include <gtest/gtest.h>

#include "app/core/settings.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::places {
namespace {

namespace fs = std::filesystem;

// The default body "{}" is for documents of which only the id and the scope count.
server::Doc doc(std::string id, std::optional<std::string> scope, std::string body = "{}") {
  server::Doc d;
  d.id = std::move(id);
  d.scope = std::move(scope);
  d.body = std::move(body);
  return d;
}

TEST(FolderKey, ThisPcsPathsExactlyAndWindowsFormsWithoutCase) {
  struct Case {
    std::string path;
    std::string key;
  };
  // Paths of this PC are normalised and keep their case. The Windows forms are put in lower case
  // and lose the separators at their end, but a '/' within them stays. Only "/" keeps its last
  // separator, as it would otherwise be empty.
  for (const Case& c : std::vector<Case>{
           {"/dl/Team/", "/dl/Team"},
           {"/dl//Team/./Film/../Film", "/dl/Team/Film"},
           {"/", "/"},
           {"D:\\Dl\\Team\\", "d:\\dl\\team"},
           {"d:/dl/", "d:/dl"},
           {"\\\\", ""},
       }) {
    EXPECT_EQ(folder_key(c.path), c.key) << c.path;
  }
  EXPECT_TRUE(key_inside("/dl/Team/Film", "/dl/Team"));
  // The root's key already ends in the separator, so this pair needs no second one after it.
  EXPECT_TRUE(key_inside("/dl", "/"));
  // A folder is not inside itself; callers that want both, like `equal_or_inside`, compare for
  // equality as well.
  EXPECT_FALSE(key_inside("/dl/Team", "/dl/Team"));
  // A common beginning is not enough: a separator must follow it.
  EXPECT_FALSE(key_inside("/dl/Teams", "/dl/Team"));
  EXPECT_FALSE(key_inside("/dl/team/film", "/dl/Team"));  // case counts here
  EXPECT_TRUE(key_inside("d:\\dl\\team\\film", "d:\\dl\\team"));
  EXPECT_FALSE(key_inside("d:\\dl\\team/film", "d:\\dl\\team"));  // only "\" separates there
}

TEST(ProjectShareDocs, SharesOfTheProjectsScopeInOrder) {
  // The note has the right scope but is no share, and "share:1:3" is a share without a scope.
  // Neither may turn up in a result.
  const std::vector<server::Doc> docs = {
      doc("share:1:1", "project:p1"), doc("share:1:2", "library"),    doc("note:1", "project:p1"),
      doc("share:1:3", std::nullopt), doc("share:2:9", "project:p1"), doc("share:1:4", "artifacts"),
  };
  // The number after "share:" makes no difference, so announcements of several devices are found
  // together.
  EXPECT_EQ(project_share_docs(docs, "p1"), (std::vector<std::string>{"share:1:1", "share:2:9"}));
  EXPECT_EQ(project_share_docs(docs, std::nullopt), (std::vector<std::string>{"share:1:2"}));
  EXPECT_EQ(project_share_docs(docs, "artifacts"), (std::vector<std::string>{"share:1:4"}));
  EXPECT_TRUE(project_share_docs(docs, "p2").empty());
}

class ProjectFoldersTest : public ::testing::Test {
 protected:
  void sql(const std::string& text) {
    auto connection = t.state->lock_database();
    ASSERT_TRUE(connection->db.exec(text)) << text;
  }
  void record(std::int64_t workspace, const std::string& project, const fs::path& path) {
    // Sets only the path and leaves the other columns to the table's defaults. The path goes into
    // the SQL text as it is, so it must not hold a single quote.
    sql("INSERT INTO project_folders (workspace_id, project, path) VALUES (" +
        std::to_string(workspace) + ", '" + project + "', '" + path.string() + "')");
  }
  void place(std::int64_t workspace, const std::string& doc_id, const fs::path& dest) {
    // Always records a download. The document need not be in `docs`, which lets a test add places
    // that belong to none of the projects.
    sql("INSERT INTO folder_places (workspace_id, doc_id, dest, how, at) VALUES (" +
        std::to_string(workspace) + ", '" + doc_id + "', '" + dest.string() + "', 'download', 1)");
  }
  std::optional<fs::path> state_of(std::int64_t workspace,
                                   const std::optional<std::string>& project,
                                   std::string_view name = "Team") {
    // Passes the member `docs`, so a test can add an announcement between two calls.
    return project_folder_state(*t.state, workspace, name, project, docs);
  }

  // Keeps a downloads root from the environment out of the tests, one of which needs there to be
  // none. It is declared first so that it is in place before the test state is built.
  test::EnvGuard no_env{"MONTARO_DOWNLOADS_ROOT", std::nullopt};
  test::TestState t;
  test::TempDir here;
  // Built from `here`, which must be declared before it. The folder itself is not made; tests that
  // need it create it.
  const fs::path root = here.path() / "Dl";
  // p1 has a readable name, "Film". The body of p2 can't be read, so its folder is called
  // "Project", yet it still counts as an existing project.
  std::vector<server::Doc> docs = {
      doc("project:p1", "project:p1",
          R"({"name":"Film","series":null,"completed":false,"created_at":1})"),
      doc("project:p2", "project:p2", "not a project"),
      doc("share:5:1", "project:p1"),
  };
};

TEST_F(ProjectFoldersTest, SharingOfAddedFilesIsSwitchedPerProjectFolderAndReleasesItsHold) {
  auto connection = t.state->lock_database();
  sqlite::Db& db = connection->db;
  // The lock is already held here, so the fixture's `sql`, which takes it itself, can't be used.
  const auto exec = [&](const std::string& text) { ASSERT_TRUE(db.exec(text)) << text; };
  const auto count = [&](const std::string& text) { return *db.query_int(text); };
  exec(
      "INSERT INTO project_folders (workspace_id, project, path, decided, share_added, held) "
      "VALUES (8, 'p1', '/media/p1', 1, 1, 1)");
  ASSERT_TRUE(set_share_added(db, 8, "p1", false));
  // Neither this project nor the one in workspace 9 has a row yet, so both calls must create one,
  // which makes three.
  ASSERT_TRUE(set_share_added(db, 8, "", false));
  ASSERT_TRUE(set_share_added(db, 9, "p1", true));
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_folders"), 3);
  // The row's own columns stay; only the switch and the hold change.
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_folders WHERE workspace_id = 8 AND project = 'p1' "
                  "AND path = '/media/p1' AND decided = 1 AND share_added = 0 AND held = 0"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_folders WHERE workspace_id = 8 AND project = '' "
                  "AND path IS NULL AND decided = 0 AND share_added = 0 AND held = 0"),
            1);
  EXPECT_EQ(count("SELECT share_added FROM project_folders WHERE workspace_id = 9"), 1);
  // Without the table the statement has to fail, which shows that the database's error reaches the
  // caller.
  exec("DROP TABLE project_folders");
  auto failed = set_share_added(db, 8, "p1", false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full_text(), "no such table: project_folders");
}

TEST_F(ProjectFoldersTest, RowsAndReads) {
  {
    auto connection = t.state->lock_database();
    auto none = project_folder_row(connection->db, 1, "p1");
    // No row is a success with an empty value, not an error.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
  sql("INSERT INTO project_folders (workspace_id, project, share_added) VALUES (1, '', 0)");
  record(1, "p1", "/x/Film");
  // The three places go in out of order, so the sorted result below can't come from the order of
  // insertion.
  place(2, "share:b", "/y/b");
  place(1, "share:z", "/y/z");
  place(1, "share:a", "/y/a");
  auto connection = t.state->lock_database();
  auto library = project_folder_row(connection->db, 1, "");
  ASSERT_TRUE(library && *library);
  // A row made for the switch alone has no path, which is also why the list of paths below leaves
  // it out.
  EXPECT_EQ(**library, (ProjectFolderRow{std::nullopt, false, false, 0}));
  auto film = project_folder_row(connection->db, 1, "p1");
  ASSERT_TRUE(film && *film);
  EXPECT_EQ((*film)->path, "/x/Film");
  auto paths = project_folder_paths(connection->db);
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths, (std::vector<ProjectFolderPathRow>{{1, "p1", "/x/Film"}}));
  auto places = all_folder_places(connection->db);
  ASSERT_TRUE(places);
  EXPECT_EQ(*places, (std::vector<FolderPlaceRow>{
                         {1, "share:a", "/y/a"}, {1, "share:z", "/y/z"}, {2, "share:b", "/y/b"}}));
}

TEST_F(ProjectFoldersTest, ARecordedFolderWinsEvenMissingAndWithoutARoot) {
  record(1, "p1", "/nowhere/Film");
  // This folder was never made, and no downloads root is set: the recorded path needs neither.
  EXPECT_EQ(state_of(1, "p1"), fs::path("/nowhere/Film"));
  // A row without a path is no recorded folder; without a root there is then none at all, even
  // with a place of the project's shares.
  sql("INSERT INTO project_folders (workspace_id, project, share_added) VALUES (1, '', 0)");
  fs::create_directories(root / "Team" / "Asset library" / "Clips");
  place(1, "share:5:1", root / "Team" / "Asset library" / "Clips");
  EXPECT_EQ(state_of(1, std::nullopt), std::nullopt);
  EXPECT_EQ(state_of(1, "p2"), std::nullopt);
}

TEST_F(ProjectFoldersTest, ADownloadTwoLevelsBelowTheRootNamesTheProjectsFolder) {
  // The slash at the end must not keep the root from matching the folder above a place.
  t.set("downloads_root", root.string() + "/");
  fs::create_directories(root / "Film" / "Clips");
  fs::create_directories(root / "Other" / "Edit" / "Clips");
  place(1, "share:5:0", root / "Other" / "Edit" / "Clips");  // not one of the project's shares
  place(1, "share:5:1", root / "Film" / "Clips");            // one level only: skipped
  // Neither place fits, so the folder comes from the names. Both places belong to this workspace
  // and so don't block "Team".
  EXPECT_EQ(state_of(1, "p1"), root / "Team" / "Film");
  place(1, "share:5:2", root / "Team" / "Film" / "Clips");  // no folder there yet
  docs.push_back(doc("share:5:2", "project:p1"));
  // Team/Film is not on disk, so the place is passed over; the names happen to lead to the same
  // folder.
  EXPECT_EQ(state_of(1, "p1"), root / "Team" / "Film");
  sql("DELETE FROM folder_places");
  fs::create_directories(root / "Their team" / "Their film" / "Clips");
  place(1, "share:5:2", root / "Their team" / "Their film" / "Clips");
  // The names on disk differ from "Team" and "Film", so this result can only come from the place.
  EXPECT_EQ(state_of(1, "p1"), root / "Their team" / "Their film");
}

TEST_F(ProjectFoldersTest, TheDerivedFolderAvoidsOtherWorkspacesAndProjects) {
  t.set("downloads_root", root.string());
  // Names of the places, and of a project whose document is missing or unreadable.
  EXPECT_EQ(state_of(1, std::nullopt), root / "Team" / "Asset library");
  // The artifacts place has a fixed name and needs no document.
  EXPECT_EQ(state_of(1, "artifacts"), root / "Team" / "Artifacts");
  EXPECT_EQ(state_of(1, "p2"), root / "Team" / "Project");
  EXPECT_EQ(state_of(1, "p9"), root / "Team" / "Project");
  // The workspace's name is made fit for a folder: ':' and '/' each become '-'.
  EXPECT_EQ(state_of(1, "p1", "Team: a/b"), root / "Team- a-b" / "Film");

  // Another workspace named Team has its Film here: rule W takes Team, rule P refuses Film.
  fs::create_directories(root / "Team" / "Film");
  record(2, "q1", root / "Team" / "Film");
  // "Team" only holds the taken folder and may be shared; "Film" is the taken folder itself, so
  // the number goes there.
  EXPECT_EQ(state_of(1, "p1"), root / "Team" / "Film (2)");
  // A taken folder that no longer exists refuses nothing.
  fs::remove_all(root / "Team" / "Film");
  EXPECT_EQ(state_of(1, "p1"), root / "Team" / "Film");

  // The other workspace's whole Team folder makes this one Team (2).
  fs::create_directories(root / "Team");
  // Now "Team" itself is taken, so the number moves up to the workspace's folder, and "Film" is
  // free inside it.
  record(2, "q2", root / "Team");
  EXPECT_EQ(state_of(1, "p1"), root / "Team (2)" / "Film");
  // A downloaded place of another workspace counts the same; this workspace's own do not.
  sql("DELETE FROM project_folders");
  fs::create_directories(root / "Team" / "Film" / "Clips");
  // Exactly the folder the project would get, but recorded by its own workspace, so it blocks
  // nothing.
  place(1, "share:own", root / "Team" / "Film");
  EXPECT_EQ(state_of(1, "p1"), root / "Team" / "Film");
  place(3, "share:x", root / "Team" / "Film" / "Clips");
  // The taken Clips lies inside the candidate "Film", which only the project's rule refuses;
  // "Team" may hold it.
  EXPECT_EQ(state_of(1, "p1"), root / "Team" / "Film (2)");
}

TEST_F(ProjectFoldersTest, SiblingProjectsCountOnlyWhileTheyExist) {
  t.set("downloads_root", root.string());
  fs::create_directories(root / "Team" / "Film");
  record(1, "p2", root / "Team" / "Film");  // a project of this workspace with a document
  EXPECT_EQ(state_of(1, "p1"), root / "Team" / "Film (2)");
  sql("DELETE FROM project_folders");
  // The folder is still on disk and recorded, but no document has the id "project:gone", so the
  // row no longer counts.
  record(1, "gone", root / "Team" / "Film");  // its document was deleted
  EXPECT_EQ(state_of(1, "p1"), root / "Team" / "Film");
  sql("DELETE FROM project_folders");
  // The asset library has no document either, yet its folder always counts.
  record(1, "", root / "Team" / "Film");  // the asset library's
  EXPECT_EQ(state_of(1, "p1"), root / "Team" / "Film (2)");
}

TEST_F(ProjectFoldersTest, ARootInsideATakenFolderStillLeavesRoom) {
  t.set("downloads_root", root.string());
  fs::create_directories(root);
  record(2, "q1", here.path());  // holds the root
  record(3, "q1", root);         // is the root
  // If either folder counted, every candidate would lie inside it and the search for a free name
  // would never end.
  EXPECT_EQ(state_of(1, "p1"), root / "Team" / "Film");
}

TEST_F(ProjectFoldersTest, FolderPathsDecidedAndTheAutomaticSharesOfProjects) {
  // Values other than the defaults, so that a write of the path that reset them would show.
  sql("INSERT INTO project_folders (workspace_id, project, share_added, held) VALUES (1, 'p1', 0, 4)");
  // Only shares 3 and 5 are automatic and have a workspace. Share 7 was not made automatically,
  // and share 9 belongs to no workspace.
  sql("INSERT INTO shares (id, folder, created_at, workspace_id, project, auto) VALUES "
      "(3, '/x/Film', 1, 1, 'p1', 1), (5, '/x/Lib', 1, 1, NULL, 1), (7, '/x/Mine', 1, 1, 'p1', 0), "
      "(9, '/x/Lost', 1, NULL, 'p1', 1)");
  {
    auto connection = t.state->lock_database();
    sqlite::Db& db = connection->db;
    ASSERT_TRUE(set_project_folder_path(db, 1, "p1", "/x/Film"));
    ASSERT_TRUE(mark_folder_decided(db, 1, "", "/x/Lib"));
    // The path changes alone: the switch and the hold stay, and decided is never undone.
    EXPECT_EQ(**project_folder_row(db, 1, "p1"), (ProjectFolderRow{"/x/Film", false, false, 4}));
    ASSERT_TRUE(set_project_folder_path(db, 1, "", "/x/Lib2"));
    // The second path replaced the first, while `decided` kept the value `mark_folder_decided`
    // gave it.
    EXPECT_EQ(**project_folder_row(db, 1, ""), (ProjectFolderRow{"/x/Lib2", true, true, 0}));

    auto shares = all_shares(db);
    ASSERT_TRUE(shares);
    ASSERT_EQ(shares->size(), 4u);
    // Ordered by id, the asset library's share comes second. Here its project stays empty; in the
    // automatic shares below it reads as "".
    EXPECT_EQ((*shares)[1], (ShareRow{5, "/x/Lib", 1, std::nullopt}));
    auto autos = auto_shares(db);
    ASSERT_TRUE(autos);
    // `auto_shares` promises no order, so the rows are sorted before they are compared.
    std::sort(autos->begin(), autos->end(),
              [](const AutoShareRow& a, const AutoShareRow& b) { return a.id < b.id; });
    EXPECT_EQ(*autos, (std::vector<AutoShareRow>{{3, 1, "p1"}, {5, 1, ""}}));
  }
  // Without this PC's device id the announcement can't be named.
  EXPECT_FALSE(auto_share_for_project(*t.state, 1, "p1"));
  {
    auto connection = t.state->lock_database();
    // Written in a block of its own, because `auto_share_for_project` takes the lock itself.
    ASSERT_TRUE(core::write_setting(*connection, "server_device_id", "42"));
  }
  auto film = auto_share_for_project(*t.state, 1, "p1");
  ASSERT_TRUE(film);
  EXPECT_EQ(film->share_id, 3);
  // Put together from the stored device id 42 and the share's row id 3.
  EXPECT_EQ(film->doc_id, "share:42:3");
  EXPECT_EQ(auto_share_for_project(*t.state, 1, "")->doc_id, "share:42:5");
  EXPECT_FALSE(auto_share_for_project(*t.state, 1, "P1"));  // ids compare exactly
  EXPECT_FALSE(auto_share_for_project(*t.state, 2, "p1"));
}

TEST(DefaultProjectFolder, AProjectFoldersShareTravelsInOneFormEveryPcKnows) {
  // With the flag set, the sharing PC's own path plays no part; only the name does, with each ':'
  // as '-'.
  EXPECT_EQ(default_project_folder("share:7:42", true, "D:\\Edits\\Ep12"),
            "C:\\Montaro project files\\share-7-42");
  // Without the flag the path passes through unchanged, its ':' included, and the name is ignored.
  EXPECT_EQ(default_project_folder("share:7:42", false, "D:\\Edits\\Ep12"), "D:\\Edits\\Ep12");
}

}  // namespace
}  // namespace montaro::places
