/*
 * Runs the project database reader against SQLite files that a fixture writes into temporary
 * folders. Damage and later changes go in through a separate writable connection or by rewriting
 * the file's bytes, and the reader then opens the file afresh. Where a read must leave no trace,
 * the folder tree is captured before and after it and compared, which also shows a new file beside
 * the database. The last test holds the file open from a child process to check how use by another
 * program is noticed.
 */
#include "app/resolve/project_db.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/resolve/resolve_library.hpp"
#include "app/resolve/testing/project_fixture.hpp"
#include "platform/process.hpp"
#include "sqlite/db.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::resolve {
namespace {

namespace fs = std::filesystem;
using testing::FixtureClip;
using testing::ProjectFixture;

// GoogleTest builds a new object for each test, so each starts with an empty folder of its own.
class ProjectDb : public ::testing::Test {
 protected:
  // Uses EXPECT because ASSERT returns without a value, which a function returning a path can't
  // do. A folder within the name must already exist, as "Episode" does in the last test.
  fs::path make(const ProjectFixture& project, const std::string& name = "Project.db") {
    const fs::path file = dir / name;
    auto written = testing::write_project_db(file, project);
    EXPECT_TRUE(written) << written.error().full_text();
    return file;
  }
  // The connection ends with this function, before the reader opens the file. A failed ASSERT
  // leaves only this helper, and the test goes on.
  void sql(const fs::path& file, const std::string& statements) {
    auto db = sqlite::Db::open(file);
    ASSERT_TRUE(db);
    auto done = db->exec(statements);
    ASSERT_TRUE(done) << done.error().full_text();
  }

  test::TempDir dir;
};

// Seven video clips, one audio clip and a NULL one come down to five paths: one is a repeat, two
// lack a folder or a name, and the NULL row is skipped.
TEST_F(ProjectDb, TheSummaryHoldsTheProjectAndEveryMediaPathOnce) {
  ProjectFixture project;
  project.sys_id = "  5d1c-77 \t";
  project.video = {{"D:\\Footage\\Day1", "A001.mov"},
                   {"D:\\Footage\\Day1", "A001.mov", true},  // a second clip of the same file
                   {"D:\\", "root.mov"},
                   {"", "bare.mov"},
                   {std::nullopt, "no folder.mov"},
                   {"D:\\No name", std::nullopt},
                   {"E:\\Zipped", "Ünïcode.mov", true}};
  project.audio = {{"D:\\Sound", "take 1.wav"}};
  // Of these four, the empty one is dropped by the query, the repeat merges, and the lower-case
  // spelling stays as an entry of its own.
  project.timeline_paths = {"D:\\Footage\\Day1\\A001.mov", "", "D:\\Footage\\Day1\\A001.mov",
                            "d:\\footage\\day1\\a001.mov"};
  const fs::path file = make(project);
  sql(file, "INSERT INTO BtVideoInfo VALUES ('null clip', 'n', NULL)");

  auto summary = project_summary(file);
  ASSERT_TRUE(summary) << summary.error().full_text();
  EXPECT_EQ(summary->project_name, "Episode 1");
  EXPECT_EQ(summary->project_version, 12);
  EXPECT_EQ(summary->sys_id, "5d1c-77");
  EXPECT_EQ(summary->media_pool_paths,
            (std::set<std::string>{"D:\\Footage\\Day1\\A001.mov", "D:\\Sound\\take 1.wav",
                                   "D:\\root.mov", "E:\\Zipped\\Ünïcode.mov", "\\bare.mov"}));
  EXPECT_EQ(summary->timeline_paths,
            (std::set<std::string>{"D:\\Footage\\Day1\\A001.mov", "d:\\footage\\day1\\a001.mov"}));

  sql(file, "UPDATE SM_Project SET ProjectName = NULL, ProjectVersion = NULL, SysId = NULL");
  summary = project_summary(file);
  ASSERT_TRUE(summary) << summary.error().full_text();
  EXPECT_EQ(summary->project_name, "");
  EXPECT_EQ(summary->project_version, -1);
  EXPECT_EQ(summary->sys_id, "");
}

// Each damage, the error it gives, and the file left exactly as it was with nothing beside it.
TEST_F(ProjectDb, ADamagedOrForeignDatabaseIsRefusedAndLeftAsItWas) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
    std::string error;  // the start of the whole error text
  };
  // Builds a damage function that changes the file's raw bytes without going through SQLite. The
  // change is captured by value, since the returned function outlives this call.
  const auto rewrite = [](std::function<std::string(std::string)> change) {
    return
        [change](const fs::path& file) { test::write_file(file, change(test::read_file(file))); };
  };
  const Case cases[] = {
      {"not SQLite", rewrite([](std::string) { return std::string(4096, 'x'); }),
       "file is not a database"},
      {"truncated", rewrite([](std::string s) { return s.substr(0, s.size() / 2); }),
       "database disk image is malformed"},
      {"no audio table", [&](const fs::path& f) { sql(f, "DROP TABLE BtAudioInfo"); },
       "this Resolve project has an unknown layout (BtAudioInfo.Clip is missing), so Montaro "
       "leaves it alone"},
      {"a column in other letter case",
       [&](const fs::path& f) {
         // The summary's query would still run on this file, as SQLite ignores case in column
         // names. Only the exact comparison in check_project_layout turns it down.
         sql(f, "ALTER TABLE SM_Project RENAME COLUMN ProjectName TO projectname");
       },
       "this Resolve project has an unknown layout (SM_Project.ProjectName is missing), so "
       "Montaro leaves it alone"},
      {"no project row", [&](const fs::path& f) { sql(f, "DELETE FROM SM_Project"); },
       "this Resolve project has an unknown layout (0 project rows)"},
      {"two project rows",
       [&](const fs::path& f) { sql(f, "INSERT INTO SM_Project VALUES ('p2', 'B', 1, 'x', 0)"); },
       "this Resolve project has an unknown layout (2 project rows)"},
      {"version as text",
       [&](const fs::path& f) { sql(f, "UPDATE SM_Project SET ProjectVersion = 'v12'"); },
       "column ProjectVersion holds text, expected integer"},
      {"name not UTF-8",
       [&](const fs::path& f) {
         // The byte FF never occurs in UTF-8. The CAST stores the bytes as text, so the value
         // passes the type check and fails at the encoding check.
         sql(f, "UPDATE SM_Project SET ProjectName = CAST(x'ff41' AS TEXT)");
       },
       "column 0 holds text that is not UTF-8"},
      {"a media record that can't be read",
       [&](const fs::path& f) {
         // The length 2 rightly counts the flag 82 and the one byte after it, so the flag is what
         // gets refused.
         sql(f, "INSERT INTO BtAudioInfo VALUES ('bad', 'b', x'0000000200000002827f')");
       },
       "a media record has an unknown flag 0x82"},
      {"a clip that is no blob",
       [&](const fs::path& f) { sql(f, "INSERT INTO BtVideoInfo VALUES ('t', 't', 'text')"); },
       "column Clip holds text, expected blob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir folder;
    const fs::path file = folder / "Project.db";
    ProjectFixture project;
    project.video = {{"D:\\Footage", "a.mov"}};
    ASSERT_TRUE(testing::write_project_db(file, project));
    c.damage(file);
    // Captured after the damage, which changes the file itself.
    const auto before = test::folder_tree(folder.path());
    auto summary = project_summary(file);
    ASSERT_FALSE(summary);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(summary.error().full_text().rfind(c.error, 0), 0u) << summary.error().full_text();
    EXPECT_EQ(test::folder_tree(folder.path()), before);
  }
}

// SQLite must roll a hot journal back before it reads, and that means writing. A read-only
// connection can't, so the read has to fail rather than change the file or show unfinished rows.
TEST_F(ProjectDb, AHotJournalIsNeitherRolledBackNorRead) {
  ProjectFixture project;
  project.video = {{"D:\\Footage", "a.mov"}};
  const fs::path file = make(project);
  // A writer that stopped mid-transaction leaves its journal behind, "hot".
  {
    auto db = sqlite::Db::open(file);
    ASSERT_TRUE(db);
    // DELETE mode keeps a rollback journal beside the file. The one-page cache makes SQLite write
    // changed pages to the database before the commit, so the copy below holds unfinished changes.
    ASSERT_TRUE(db->exec("PRAGMA journal_mode = DELETE; PRAGMA cache_size = 1"));
    // Fifty blobs of 100,000 bytes make about 5 MB, far more than the cache holds.
    ASSERT_TRUE(
        db->exec("BEGIN; UPDATE SM_Project SET ProjectName = hex(randomblob(5000));"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
                 "INSERT INTO BtVideoInfo SELECT 'x' || i, '', zeroblob(100000) FROM n"));
    // The pair is copied while the transaction is open, because ROLLBACK restores the database and
    // deletes the journal.
    const fs::path saved = dir / "saved";
    fs::create_directory(saved);
    fs::copy_file(file, saved / "Project.db");
    fs::copy_file(dir / "Project.db-journal", saved / "Project.db-journal");
    ASSERT_TRUE(db->exec("ROLLBACK"));
    *db = sqlite::Db();
    fs::remove(file);
    fs::copy_file(saved / "Project.db", file);
    // SQLite finds a journal by name alone: the database's name with "-journal" added.
    fs::copy_file(saved / "Project.db-journal", dir / "Project.db-journal");
    fs::remove_all(saved);
  }
  const auto before = test::folder_tree(dir.path());
  auto summary = project_summary(file);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().full_text(), "attempt to write a readonly database");
  EXPECT_EQ(test::folder_tree(dir.path()), before);
}

TEST_F(ProjectDb, AMissingFileIsNotMade) {
  auto summary = project_summary(dir / "Project.db");
  ASSERT_FALSE(summary);
  // Compares only the outer message, since the full text goes on with the cause.
  EXPECT_EQ(summary.error().message(), "can't open " + (dir / "Project.db").string());
  EXPECT_TRUE(test::folder_tree(dir.path()).empty());
}

TEST_F(ProjectDb, WorkingFoldersComeFromTheSettingsRecord) {
  ProjectFixture project;
  project.working_folders = {{37, "D:\\Cache"},
                             {39, "D:\\First"},
                             {38, "not a folder"},
                             {39, "D:\\Later"},
                             {124, "D:\\Proxies"}};
  const fs::path file = make(project);
  auto folders = project_working_folders(file);
  ASSERT_TRUE(folders) << folders.error().full_text();
  EXPECT_EQ(*folders, (std::map<std::uint64_t, std::string>{
                          {37, "D:\\Cache"}, {39, "D:\\Later"}, {124, "D:\\Proxies"}}));

  // Four bytes, the last of them FF, which no UTF-8 text contains.
  project.working_folders = {{40, std::string("D:\\\xff", 4)}};
  auto not_text = project_working_folders(make(project, "other.db"));
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error().full_text(), "a working folder is not text");

  sql(file, "DELETE FROM SM_Config");
  auto none = project_working_folders(file);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().full_text(),
            "the project has no settings record: the query returned no row");
}

TEST_F(ProjectDb, OnlyTheProjectsOwnTableNamesReachSql) {
  const fs::path file = make(ProjectFixture{});
  auto db = open_project_db_read_only(file);
  ASSERT_TRUE(db);
  auto columns = table_columns(*db, ProjectTable::sm_project);
  ASSERT_TRUE(columns);
  EXPECT_EQ(*columns, (std::vector<std::string>{"SM_Project_id", "ProjectName", "ProjectVersion",
                                                "SysId", "Locked"}));
  // The connection reads only: a write is refused, and so is a view the file brings along.
  EXPECT_FALSE(db->exec("DELETE FROM SM_Project"));
  // The first connection is still open but has no statement running, so it doesn't block this
  // write.
  sql(file, "CREATE VIEW Everything AS SELECT * FROM SM_Project");
  auto again = open_project_db_read_only(file);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->exec("SELECT * FROM Everything"));
}

TEST_F(ProjectDb, InUseWhileAProgramHoldsTheDatabaseOpen) {
  const fs::path project = dir / "Episode";
  fs::create_directory(project);
  EXPECT_FALSE(project_db_in_use(project));  // no database at all
  make(ProjectFixture{}, "Episode/Project.db");
  EXPECT_FALSE(project_db_in_use(project));

  // The shell opens the file as descriptor 3, reports it, then waits for input. The second "sh"
  // becomes $0 and the path $1, so a path with spaces needs no escaping in the script.
  auto child = platform::start_process({.program = "/bin/sh",
                                        .arguments = {"-c", "exec 3<\"$1\"; echo ready; read line",
                                                      "sh", (project / "Project.db").string()},
                                        .input = platform::Stdio::pipe,
                                        .output = platform::Stdio::pipe});
  ASSERT_TRUE(child) << child.error().full_text();
  char ready[6] = {};
  // Six bytes are "ready" and its line break.
  ASSERT_EQ(::read(child->stdout_pipe().get(), ready, 6), 6);  // the file is open by now
  EXPECT_TRUE(project_db_in_use(project));
  // Closing the pipe ends the shell's "read". The wait must come before the last check, so that
  // the descriptor is closed by then.
  child->stdin_pipe().reset();
  ASSERT_TRUE(child->wait());
  EXPECT_FALSE(project_db_in_use(project));
}

}  // namespace
}  // namespace montaro::resolve
