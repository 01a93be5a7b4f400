/*
 * Checks that database files from older, newer, damaged or foreign sources open as they should,
 * using real files in temporary folders. Most migration tests build a file at an old version with
 * database_at, seed it through run, let that connection close, and then call open_database to
 * bring it up to date. The outcome is compared with the checked-in schema dump or read back with
 * small queries. Failures are provoked through MigrationHooks, a clashing table or spoiled file
 * contents, and the tests then look at what is left on disk.
 */
#include "app/core/database.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "tests/support/test_support.hpp"

namespace montaro::core {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The version is part of the file name, so raising k_schema_version calls for a new dump and a new
// name here and in expect_current_schema.
const fs::path k_golden = fs::path(MONTARO_SOURCE_DIR) / "app/core/testdata/schema_v22.sql";

std::string schema_dump(sqlite::Db& db) {
  // Sorting by name keeps the dump independent of the order in which migrations created things.
  // Indexes that SQLite makes by itself for UNIQUE or PRIMARY KEY have a NULL sql and are left
  // out.
  auto rows = db.prepare("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name");
  EXPECT_TRUE(rows.ok());
  std::string dump;
  while (*rows->step()) dump += *rows->column_text(0) + ";\n";
  return dump;
}

// Compares with the checked-in dump; on a difference the actual one is left in the build folder.
void expect_current_schema(sqlite::Db& db) {
  const std::string actual = schema_dump(db);
  const std::string expected = test::read_file(k_golden);
  // The comparison is of plain text, so even a change of spacing inside a CREATE statement counts
  // as a difference.
  if (actual != expected) {
    test::write_file(test::build_dir() / "schema_v22.actual.sql", actual);
    ADD_FAILURE() << "schema differs from " << k_golden << "; actual written to "
                  << test::build_dir() / "schema_v22.actual.sql";
  }
}

sqlite::Db must(base::Result<sqlite::Db> db) {
  // The function returns a value, so the ASSERT macros, which need a void function, can't be used
  // here.
  EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().full_text());
  return std::move(db).value();
}

void run(sqlite::Db& db, std::string_view sql) {
  auto ok = db.exec(sql);
  // A fatal failure leaves only this helper; the calling test goes on with its next line.
  ASSERT_TRUE(ok.ok()) << ok.error().full_text() << "\n" << sql;
}

std::int64_t user_version(sqlite::Db& db) { return *db.query_int("PRAGMA user_version"); }

// A database as an older program left it: migrations run up to `version` only.
sqlite::Db database_at(const fs::path& file, int version) {
  sqlite::Db db = must(sqlite::Db::open(file));
  // The file was opened without the wal option, so the mode is set by hand to give the later open
  // a file already in WAL.
  EXPECT_TRUE(db.exec("PRAGMA journal_mode = WAL").ok());
  auto ok = migrate(db, version);
  EXPECT_TRUE(ok.ok()) << (ok.ok() ? "" : ok.error().full_text());
  // Guards the premise of the tests built on this: the file really stands at the old version
  // before they seed it.
  EXPECT_EQ(user_version(db), version);
  return db;
}

bool has_table(sqlite::Db& db, std::string_view name) {
  auto statement =
      db.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
  EXPECT_TRUE(statement->bind(1, name).ok());
  // count(*) yields a row even when nothing matches, so a missing table shows as 0 and not as an
  // absent row.
  EXPECT_TRUE(*statement->step());
  return *statement->column_int(0) == 1;
}

bool has_column(sqlite::Db& db, std::string_view table, std::string_view column) {
  auto statement = db.prepare("SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2");
  EXPECT_TRUE(statement->bind(1, table).ok());
  EXPECT_TRUE(statement->bind(2, column).ok());
  EXPECT_TRUE(*statement->step());
  return *statement->column_int(0) == 1;
}

// Tells a missing key (nullopt) from a stored value, which the tests on optional settings depend
// on.
std::optional<std::string> setting(sqlite::Db& db, std::string_view key) {
  auto statement = db.prepare("SELECT value FROM settings WHERE key = ?1");
  EXPECT_TRUE(statement->bind(1, key).ok());
  if (!*statement->step()) return std::nullopt;
  return *statement->column_text(0);
}

// The precise clock, as SQLite's 'now' reads it: time() takes the coarse clock, which can lag
// behind into the previous second.
std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(Database, FreshFileReachesTheCurrentSchema) {
  TempDir dir;
  sqlite::Db db = must(open_database(dir / "montaro.db"));
  EXPECT_EQ(user_version(db), k_schema_version);
  expect_current_schema(db);
  auto mode = db.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(*mode->step());
  EXPECT_EQ(*mode->column_text(0), "wal");
  // Nothing to treat as old in an empty database.
  EXPECT_EQ(*db.query_int("SELECT count(*) FROM settings"), 0);
  // SQLite keeps this setting per connection; 0 means the connection returned here does not
  // enforce foreign keys.
  EXPECT_EQ(*db.query_int("PRAGMA foreign_keys"), 0);
}

// Column names in order, as every owner of these tables reads them.
TEST(Database, CurrentSchemaHasEveryTableWithItsColumnsInOrder) {
  // Adding, dropping or reordering a column in a migration means changing the matching entry here.
  const std::pair<const char*, const char*> tables[] = {
      {"settings", "key value"},
      {"shares",
       "id folder created_at workspace_id snapshot published_at project former_paths auto account"},
      {"file_versions", "share_id path blake3 size modified_ms first_seen last_seen"},
      {"pulls",
       "id ticket dest paths status created_at updated_at files bytes already_local "
       "payload_bytes secs route verified_ok error workspace_id doc_id expected attempts "
       "next_try_at note label detail project expected_sha256"},
      {"received", "workspace_id doc_id path sha256"},
      {"folder_places", "workspace_id doc_id dest how at"},
      {"links", "link target at temporary"},
      {"activity", "id at kind text workspace_id project"},
      {"e2e_keys", "kind id epoch secret"},
      {"e2e_trust", "ws user_id public_key gone invite"},
      {"e2e_invites", "ws secret expires_at"},
      {"e2e_recipients", "ws epoch user_id"},
      {"project_folders", "workspace_id project path decided share_added held"},
      {"obs_flags", "id file at_ms created note_id label color stream_start chosen_note_id"},
      {"rec_files", "file wall_start wall_end vod"},
      {"stream_runs", "id wall_start wall_end open video"},
      {"twitch_clips",
       "id title creator url duration_ms created_ms vod_offset note_id note_ws "
       "note_exact note_file note_at reason chosen_note_id"},
  };
  TempDir dir;
  sqlite::Db db = must(open_database(dir / "montaro.db"));
  // The total catches a table that is in the file but not in the list above. SQLite's own
  // sqlite_sequence would count too, should a migration ever use AUTOINCREMENT.
  EXPECT_EQ(*db.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table'"),
            static_cast<std::int64_t>(std::size(tables)));
  for (const auto& [table, columns] : tables) {
    SCOPED_TRACE(table);
    // The inner query sorts by cid so that the names are joined in the order of the columns.
    auto info = db.prepare(
        "SELECT group_concat(name, ' ') FROM (SELECT name FROM "
        "pragma_table_info(?1) ORDER BY cid)");
    ASSERT_TRUE(info->bind(1, table).ok());
    ASSERT_TRUE(*info->step());
    // Over no rows group_concat gives NULL, so a missing table reads as nullopt and fails the
    // comparison instead of the read.
    EXPECT_EQ(*info->column_optional_text(0), std::optional<std::string>(columns));
  }
}

TEST(Database, EveryOlderVersionMigratesToTheSameSchema) {
  TempDir dir;
  // Version 0 is an empty file on which no migration has run; the last round starts one version
  // short of the current one.
  for (int version = 0; version < k_schema_version; ++version) {
    SCOPED_TRACE(version);
    const fs::path file = dir / ("v" + std::to_string(version) + ".db");
    // The returned connection is a temporary and is gone at the end of this statement, before the
    // file is opened again.
    database_at(file, version);
    sqlite::Db db = must(open_database(file));
    EXPECT_EQ(user_version(db), k_schema_version);
    expect_current_schema(db);
  }
}

TEST(Database, MigrationsAreNumberedInOrder) {
  // migrate runs the list in the order it stands, so a gap, a duplicate or a swapped pair would
  // leave user_version wrong. The size is asserted first because the loop checks only entries that
  // exist.
  ASSERT_EQ(migrations().size(), static_cast<std::size_t>(k_schema_version));
  for (std::size_t i = 0; i < migrations().size(); ++i) {
    EXPECT_EQ(migrations()[i].version, static_cast<int>(i) + 1);
  }
}

// Three pulls share workspace 5 and doc-a, with updated_at 200, 300 and 250. The one at 300 wins
// although it failed and although pull 3 was created later, so neither status nor created_at
// decides. Workspace 6 has the same document and keeps a place of its own. The pulls without a
// document or a workspace yield no place.
TEST(Database, FromVersion6EachFolderGetsThePlaceOfItsLatestDownload) {
  TempDir dir;
  const fs::path file = dir / "montaro.db";
  {
    // The inner block closes this connection before open_database gets the file.
    sqlite::Db db = database_at(file, 6);
    run(db, R"sql(
INSERT INTO pulls (id, ticket, dest, status, created_at, updated_at, workspace_id, doc_id)
VALUES (1, 't', '/old/place', 'done', 10, 200, 5, 'doc-a'),
       (2, 't', '/new/place', 'failed', 20, 300, 5, 'doc-a'),
       (3, 't', '/older/again', 'queued', 30, 250, 5, 'doc-a'),
       (4, 't', '/other/ws', 'done', 40, 400, 6, 'doc-a'),
       (5, 't', '/no/doc', 'done', 50, 500, 5, NULL),
       (6, 't', '/no/ws', 'done', 60, 600, NULL, 'doc-a');
)sql");
  }
  sqlite::Db db = must(open_database(file));
  auto rows = db.prepare(
      "SELECT workspace_id, doc_id, dest, how, at FROM folder_places "
      "ORDER BY workspace_id");
  struct Place {
    std::int64_t workspace;
    std::string doc, dest, how;
    std::int64_t at;
  };
  const Place expected[] = {{5, "doc-a", "/new/place", "download", 300},
                            {6, "doc-a", "/other/ws", "download", 400}};
  for (const auto& place : expected) {
    ASSERT_TRUE(*rows->step());
    EXPECT_EQ(*rows->column_int(0), place.workspace);
    EXPECT_EQ(*rows->column_text(1), place.doc);
    EXPECT_EQ(*rows->column_text(2), place.dest);
    EXPECT_EQ(*rows->column_text(3), place.how);
    EXPECT_EQ(*rows->column_int(4), place.at);
  }
  // A third row would mean that a pull lacking its workspace or document had been given a place.
  EXPECT_FALSE(*rows->step());
  // All six old pulls survive, and none has an expected hash made up for it.
  EXPECT_EQ(*db.query_int("SELECT count(*) FROM pulls WHERE expected_sha256 IS NULL"), 6);
  // Downloads existed, so later subsystems learn what predates them.
  EXPECT_TRUE(setting(db, "project_folders_from").has_value());
  EXPECT_TRUE(setting(db, "place_folders_from").has_value());
  EXPECT_FALSE(setting(db, "last_share_id").has_value());  // no shares, no activity
}

// Leaves a version 14 file with one row for each case the later migrations must tell apart. SetUp
// runs anew before each test, in a folder of its own, and closes its connection before the test
// body opens the file.
class FromVersion14 : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite::Db db = database_at(file_, 14);
    // Pulls 1 and 2 name the same file with different hashes, and pull 2 adds a value that isn't
    // text. Pull 3 failed and pull 4 has no document. Pulls 5 to 7 hold broken JSON, an array and
    // NULL, none of which may stop the migration.
    run(db, R"sql(
INSERT INTO settings (key, value) VALUES ('user_email', 'ann@example.com');
INSERT INTO shares (id, folder, created_at, workspace_id, project) VALUES
  (3, '/media/one', 100, 1, NULL), (5, '/media/two', 110, 1, 'film'), (7, '/media/three', 120, NULL, NULL);
INSERT INTO activity (id, at, kind, text, workspace_id) VALUES (1, 100, 'share', 'shared', 1);
INSERT INTO pulls (id, ticket, dest, status, created_at, updated_at, workspace_id, doc_id, expected_sha256)
VALUES (1, 't', '/d', 'done', 1, 1, 9, 'doc', '{"a.mov":"aaaa","b.wav":"bbbb"}'),
       (2, 't', '/d', 'done', 2, 2, 9, 'doc', '{"a.mov":"cccc","n":7}'),
       (3, 't', '/d', 'failed', 3, 3, 9, 'doc', '{"a.mov":"ffff"}'),
       (4, 't', '/d', 'done', 4, 4, 9, NULL, '{"c":"dddd"}'),
       (5, 't', '/d', 'done', 5, 5, 9, 'other', 'not json'),
       (6, 't', '/d', 'done', 6, 6, 9, 'other', '["x","y"]'),
       (7, 't', '/d', 'done', 7, 7, 9, 'other', NULL);
INSERT INTO e2e_trust (ws, user_id) VALUES (1, 2);
)sql");
  }

  // Must stay declared before file_, whose initializer uses it.
  TempDir dir_;
  fs::path file_ = dir_ / "montaro.db";
};

TEST_F(FromVersion14, MovesTheDataIntoTheNewTablesAndSettings) {
  // Taken on both sides of the open so that the times stored by the migrations can be checked
  // without knowing them exactly.
  const std::int64_t before = now();
  sqlite::Db db = must(open_database(file_));
  const std::int64_t after = now();
  EXPECT_EQ(user_version(db), k_schema_version);
  expect_current_schema(db);

  // All three shares take over the stored user_email as their account and count as not automatic.
  EXPECT_EQ(
      *db.query_int("SELECT count(*) FROM shares WHERE account = 'ann@example.com' AND auto = 0"),
      3);
  // The highest share id, 7, plus 1000.
  EXPECT_EQ(setting(db, "last_share_id"), "1007");
  for (const char* key : {"project_folders_from", "place_folders_from"}) {
    SCOPED_TRACE(key);
    auto value = setting(db, key);
    ASSERT_TRUE(value.has_value());
    EXPECT_GE(std::stoll(*value), before);
    EXPECT_LE(std::stoll(*value), after);
    // std::stoll also accepts leading blanks and trailing text, such as the fraction in "12.5";
    // turning the number back into text shows that only plain digits were stored.
    EXPECT_EQ(std::to_string(std::stoll(*value)), *value);
  }

  // A later download's hash wins; only finished downloads of a known document count.
  auto rows = db.prepare("SELECT workspace_id, doc_id, path, sha256 FROM received ORDER BY path");
  // a.mov has aaaa from pull 1 and cccc from pull 2, so cccc stays; the ffff of the failed pull 3
  // is ignored. The entry "n":7 of pull 2 produces no row because its value is a number.
  const std::pair<std::string, std::string> expected[] = {{"a.mov", "cccc"}, {"b.wav", "bbbb"}};
  for (const auto& [path, sha] : expected) {
    ASSERT_TRUE(*rows->step());
    EXPECT_EQ(*rows->column_int(0), 9);
    EXPECT_EQ(*rows->column_text(1), "doc");
    EXPECT_EQ(*rows->column_text(2), path);
    EXPECT_EQ(*rows->column_text(3), sha);
  }
  EXPECT_FALSE(*rows->step());

  // The trust row was inserted without this column's value, so it must come out as 0 and not as
  // NULL.
  EXPECT_EQ(*db.query_int("SELECT gone FROM e2e_trust WHERE ws = 1 AND user_id = 2"), 0);
  EXPECT_TRUE(has_column(db, "links", "temporary"));
}

// A plain UNIQUE in SQLite treats NULLs as different from each other, yet here they must collide.
// A missing project equals an empty one and a missing workspace equals -1, which the last three
// cases try against the seeded /media/three. The accepted inserts stay in the table for the cases
// after them, so a new case must not clash with those by accident.
TEST_F(FromVersion14, AFolderMayBeSharedOncePerWorkspaceAndProject) {
  sqlite::Db db = must(open_database(file_));
  struct Case {
    const char* sql;
    bool ok;
  };
  const Case cases[] = {
      {"INSERT INTO shares (folder, created_at, workspace_id) VALUES ('/media/one', 1, 2)", true},
      {"INSERT INTO shares (folder, created_at, workspace_id, project) VALUES ('/media/one', 1, 1, "
       "'p')",
       true},
      {"INSERT INTO shares (folder, created_at, workspace_id) VALUES ('/media/one', 1, 1)", false},
      {"INSERT INTO shares (folder, created_at, workspace_id, project) VALUES ('/media/two', 1, 1, "
       "'film')",
       false},
      {"INSERT INTO shares (folder, created_at) VALUES ('/media/three', 1)", false},
      {"INSERT INTO shares (folder, created_at, project) VALUES ('/media/three', 1, '')", false},
      {"INSERT INTO shares (folder, created_at, workspace_id) VALUES ('/media/three', 1, -1)",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto result = db.exec(c.sql);
    EXPECT_EQ(result.ok(), c.ok);
    if (!result.ok()) {
      // Makes sure the insert was refused for being a duplicate and not for some other reason,
      // such as a misspelled column.
      EXPECT_NE(result.error().full_text().find("UNIQUE constraint failed"), std::string::npos);
    }
  }
}

// The floor is the highest share id plus 1000. Share 41 gives 1041, while activity without shares
// counts from 0 and gives 1000. With neither of them no setting is written at all.
TEST(Database, ShareIdFloorFollowsActivityAndShares) {
  struct Case {
    const char* rows;
    std::optional<std::string> floor;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"INSERT INTO activity (at, kind, text) VALUES (1, 'k', 't');", "1000"},
      {"INSERT INTO shares (id, folder, created_at) VALUES (41, '/f', 1);", "1041"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    TempDir dir;
    {
      sqlite::Db db = database_at(dir / "montaro.db", 17);
      run(db, c.rows);
    }
    sqlite::Db db = must(open_database(dir / "montaro.db"));
    EXPECT_EQ(setting(db, "last_share_id"), c.floor);
  }
}

// The counterpart of the user_email case in FromVersion14: without that setting the column stays
// NULL and does not become an empty text.
TEST(Database, AccountOfSharesIsNullWithoutAStoredEmail) {
  TempDir dir;
  {
    sqlite::Db db = database_at(dir / "montaro.db", 18);
    run(db, "INSERT INTO shares (id, folder, created_at) VALUES (1, '/f', 1);");
  }
  sqlite::Db db = must(open_database(dir / "montaro.db"));
  EXPECT_EQ(*db.query_int("SELECT count(*) FROM shares WHERE account IS NULL"), 1);
}

// 25 lies above k_schema_version, so open_database returns the connection before calling migrate.
// The absent settings table shows that not even the first migration ran.
TEST(Database, LaterVersionIsUsedAsItIs) {
  TempDir dir;
  {
    sqlite::Db db = must(sqlite::Db::open(dir / "montaro.db"));
    run(db, "CREATE TABLE future (x); PRAGMA user_version = 25;");
  }
  sqlite::Db db = must(open_database(dir / "montaro.db"));
  EXPECT_EQ(user_version(db), 25);
  EXPECT_TRUE(has_table(db, "future"));
  EXPECT_FALSE(has_table(db, "settings"));
}

// The parameter is the point at which migration 7 is made to fail.
class FailedMigration : public ::testing::TestWithParam<MigrationPoint> {};

// Whatever the point, the file must stand at version 6 afterwards, with neither the new table nor
// the new column. The second open then has to begin with 7 again and reach the current schema.
TEST_P(FailedMigration, RollsBackAndTheNextOpenResumesThere) {
  TempDir dir;
  const fs::path file = dir / "montaro.db";
  {
    sqlite::Db db = database_at(file, 6);
    run(db,
        "INSERT INTO pulls (id, ticket, dest, status, created_at, updated_at, workspace_id, "
        "doc_id) VALUES (1, 't', '/d', 'done', 1, 2, 3, 'doc')");
  }
  const MigrationPoint failing = GetParam();
  MigrationHooks inject{[&](int version, MigrationPoint point) -> base::Status {
    // The file starts at version 6, so 7 is the first migration to call this hook. The other
    // points of 7 pass, which lets the run get as far as the chosen one.
    if (version == 7 && point == failing) return base::fail("injected");
    return {};
  }};
  auto failed = open_database(file, inject);
  ASSERT_FALSE(failed.ok());
  // Each layer puts its context in front: open_database first, then migrate, then the hook's own
  // text. The exact wording is fixed here.
  EXPECT_EQ(failed.error().full_text(), "The database " + file.string() +
                                            " could not be brought up to date: migration 7 "
                                            "failed: injected");
  {
    // Nothing of migration 7 is left behind.
    sqlite::Db db = must(sqlite::Db::open(file));
    EXPECT_EQ(user_version(db), 6);
    EXPECT_FALSE(has_table(db, "folder_places"));
    EXPECT_FALSE(has_column(db, "pulls", "expected_sha256"));
    EXPECT_TRUE(db.autocommit());
  }
  std::vector<int> ran;
  MigrationHooks record{[&](int version, MigrationPoint point) -> base::Status {
    // The hook is called three times per migration; keeping one point records each version once.
    if (point == MigrationPoint::after_batch) ran.push_back(version);
    return {};
  }};
  sqlite::Db db = must(open_database(file, record));
  ASSERT_FALSE(ran.empty());
  EXPECT_EQ(ran.front(), 7);
  EXPECT_EQ(ran.back(), k_schema_version);
  // From 6 to 22 that makes 16 runs, 7 to 22, with none skipped or repeated.
  EXPECT_EQ(ran.size(), static_cast<std::size_t>(k_schema_version - 6));
  // The seeded pull was not lost in the rollback, and the repeated migration 7 made its place from
  // it.
  EXPECT_EQ(*db.query_int("SELECT count(*) FROM folder_places"), 1);
  expect_current_schema(db);
}

INSTANTIATE_TEST_SUITE_P(AtEveryPoint, FailedMigration,
                         ::testing::Values(MigrationPoint::after_batch,
                                           MigrationPoint::after_version,
                                           MigrationPoint::at_commit),
                         [](const auto& param_info) {
                           // Gives each instance a readable test name. Every branch returns
                           // std::string, since the lambda's return type is deduced and must be
                           // the same throughout.
                           switch (param_info.param) {
                             case MigrationPoint::after_batch:
                               return std::string("after_batch");
                             case MigrationPoint::after_version:
                               return std::string("after_version");
                             case MigrationPoint::at_commit:
                               return std::string("at_commit");
                           }
                           return std::string("unknown");
                         });

// Here the SQL itself fails, not a hook: the stray shares_v15 occupies a name that migration 15
// wants to create.
TEST(Database, FailingStatementOfAMigrationLeavesTheVersionBefore) {
  TempDir dir;
  const fs::path file = dir / "montaro.db";
  {
    sqlite::Db db = database_at(file, 14);
    run(db,
        "INSERT INTO shares (id, folder, created_at) VALUES (1, '/f', 1);"
        "CREATE TABLE shares_v15 (stray);");
  }
  auto failed = open_database(file);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().full_text(),
            "The database " + file.string() +
                " could not be brought up to date: migration 15 failed: table shares_v15 already "
                "exists");
  {
    sqlite::Db db = must(sqlite::Db::open(file));
    EXPECT_EQ(user_version(db), 14);
    // The stray table is still the one made above, neither replaced nor extended.
    EXPECT_FALSE(has_column(db, "shares_v15", "folder"));
    EXPECT_EQ(*db.query_int("SELECT count(*) FROM shares"), 1);
    EXPECT_FALSE(has_table(db, "received"));
    // With the obstacle gone the next open can run migration 15 from its start.
    run(db, "DROP TABLE shares_v15");
  }
  sqlite::Db db = must(open_database(file));
  EXPECT_EQ(user_version(db), k_schema_version);
  EXPECT_EQ(*db.query_int("SELECT count(*) FROM shares"), 1);
}

// The error must begin with the path, and the file must keep its bytes. The cases range from short
// text to a file that starts like a real database.
TEST(Database, NotADatabaseFailsNamingTheFileAndKeepsIt) {
  struct Case {
    const char* name;
    std::string content;
  };
  // The formula gives the same bytes on each run (7, 138, 18 and so on), so a failure can be
  // repeated.
  std::string random(8192, '\0');
  for (std::size_t i = 0; i < random.size(); ++i)
    random[i] = static_cast<char>((i * 131 + 7) % 251);
  // In the last case the explicit length 16 keeps the NUL that ends SQLite's magic text. With 84
  // more bytes the file is 100 long, the size of a database header, but the fields in it are
  // nonsense.
  const Case cases[] = {
      {"text", "these are notes, not a database\n"},
      {"random", random},
      {"header only", std::string("SQLite format 3\0", 16) + std::string(84, '\xff')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "montaro.db";
    test::write_file(file, c.content);
    auto opened = open_database(file);
    ASSERT_FALSE(opened.ok());
    const std::string text = opened.error().full_text();
    // rfind from position 0 matches only at the start. What follows the prefix is the lower
    // layer's wording and is left open.
    EXPECT_EQ(text.rfind("The database " + file.string() + " could not be opened: ", 0), 0u)
        << text;
    EXPECT_EQ(test::read_file(file), c.content);
  }
}

TEST(Database, FolderInThePlaceOfTheFileFailsNamingIt) {
  TempDir dir;
  const fs::path file = dir / "montaro.db";
  // This makes montaro.db itself a folder, with another one in it that must still be there
  // afterwards.
  fs::create_directories(file / "inside");
  auto opened = open_database(file);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().full_text().rfind(
                "The database " + file.string() + " could not be opened: ", 0),
            0u);
  EXPECT_TRUE(fs::is_directory(file / "inside"));
}

TEST(Database, CorruptSchemaFailsAndTheFileIsKept) {
  TempDir dir;
  const fs::path file = dir / "montaro.db";
  {
    sqlite::Db db = database_at(file, 10);
    // Moves everything from the WAL into the main file and then leaves WAL mode. Otherwise part of
    // the schema could sit in the side file, out of reach of the overwriting below.
    run(db, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode = DELETE;");
  }
  std::string bytes = test::read_file(file);
  ASSERT_GT(bytes.size(), 200u);
  // Scribble over the schema table on the first page, keeping the file header.
  for (std::size_t i = 100; i < 4096 && i < bytes.size(); ++i) bytes[i] = '\x5a';
  test::write_file(file, bytes);
  auto opened = open_database(file);
  ASSERT_FALSE(opened.ok());
  // Only the path is checked, because open_database words its errors differently for a failed open
  // and a failed migration.
  EXPECT_NE(opened.error().full_text().find(file.string()), std::string::npos);
  // Compared with the damaged bytes, since a failed open must not repair, empty or recreate the
  // file.
  EXPECT_EQ(test::read_file(file), bytes);
}

}  // namespace
}  // namespace montaro::core
