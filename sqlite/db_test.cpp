/*
 * Runs the wrapper against real SQLite databases in temporary directories, mostly through a helper
 * that opens one with default options. The tests cover the path from binding through stepping to
 * strict column reads, then transactions, locking between two connections, open options, and the
 * codes and messages of failures. Expected messages are SQLite's own wording unless the wrapper
 * builds them. In each test the directory is declared before the connections, so they are
 * destroyed first.
 */
#include "sqlite/db.hpp"

#include <gtest/gtest.h>

#include "sqlite/db_error.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::sqlite {
namespace {

using test::TempDir;

Db open_test_db(const TempDir& dir) {
  auto db = Db::open(dir / "test.db");
  // ASSERT macros return void and can't be used in a function with a result, so a failed open is
  // only recorded here. The error is read only when there is one.
  EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().full_text());
  return std::move(db).value();
}

TEST(Db, BindsStepsAndReadsEveryStorageClass) {
  TempDir dir;
  Db db = open_test_db(dir);
  ASSERT_TRUE(db.exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)").ok());
  auto insert = db.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)");
  ASSERT_TRUE(insert.ok());
  const base::Bytes blob = {0, 1, 2, 255};
  ASSERT_TRUE(insert->bind(1, std::int64_t{-7}).ok());
  ASSERT_TRUE(insert->bind(2, 2.5).ok());
  // The explicit length 3 keeps the NUL and the "i" after it; a plain literal would stop at "h".
  // The read below must return all three bytes.
  ASSERT_TRUE(insert->bind(3, std::string_view("h\0i", 3)).ok());
  ASSERT_TRUE(insert->bind_blob(4, blob).ok());
  // An empty optional goes through the template overload to bind_null.
  ASSERT_TRUE(insert->bind(5, std::optional<std::string>()).ok());
  ASSERT_TRUE(insert->run().ok());
  EXPECT_EQ(db.changes(), 1);
  EXPECT_EQ(db.last_insert_rowid(), 1);

  auto select = db.prepare("SELECT i, r, s, b, n FROM t");
  ASSERT_TRUE(select.ok());
  auto row = select->step();
  ASSERT_TRUE(row.ok() && *row);
  EXPECT_EQ(*select->column_int(0), -7);
  EXPECT_EQ(*select->column_double(1), 2.5);
  EXPECT_EQ(*select->column_text(2), std::string("h\0i", 3));
  EXPECT_EQ(*select->column_blob(3), blob);
  EXPECT_TRUE(select->is_null(4));
  EXPECT_EQ(*select->column_optional_text(4), std::nullopt);
  EXPECT_EQ(*select->column_optional_int(0), -7);
  auto end = select->step();
  // The end of the rows is a successful step that answers false, not an error.
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(*end);
}

TEST(Db, QueryAndRunBindTheirValuesInOrder) {
  TempDir dir;
  Db db = open_test_db(dir);
  ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT PRIMARY KEY, i INTEGER, r REAL, n TEXT)").ok());
  const std::string key = "a";
  // The two inserts mix std::string, char pointer, int, 64-bit integer, double and optional
  // values, so each picks its own bind overload.
  ASSERT_TRUE(db.run("INSERT INTO t VALUES (?1, ?2, ?3, ?4)", key, std::int64_t{-7}, 2.5,
                     std::optional<std::string>())
                  .ok());
  ASSERT_TRUE(db.run("INSERT INTO t VALUES (?1, ?2, ?3, ?4)", "b", 3, 0.5,
                     std::optional<std::string>("x"))
                  .ok());
  // Counts the latest statement alone, hence 1 after two inserts. The rowid is 2 because a table
  // with a TEXT primary key still numbers its rows.
  EXPECT_EQ(db.changes(), 1);
  EXPECT_EQ(db.last_insert_rowid(), 2);

  // Both -7 and 3 are below 10, and ORDER BY fixes which row comes first.
  auto rows = db.query("SELECT k, i, r, n FROM t WHERE i < ?1 ORDER BY k", 10);
  ASSERT_TRUE(rows.ok()) << rows.error().full_text();
  ASSERT_TRUE(*rows->step());
  EXPECT_EQ(*rows->column_text(0), "a");
  EXPECT_EQ(*rows->column_int(1), -7);
  EXPECT_EQ(*rows->column_double(2), 2.5);
  EXPECT_EQ(*rows->column_optional_text(3), std::nullopt);
  ASSERT_TRUE(*rows->step());
  EXPECT_EQ(*rows->column_text(0), "b");
  EXPECT_EQ(*rows->column_int(1), 3);
  EXPECT_EQ(*rows->column_optional_text(3), std::optional<std::string>("x"));
  EXPECT_FALSE(*rows->step());

  // A statement with no parameters takes no values.
  auto count = db.query("SELECT count(*) FROM t");
  ASSERT_TRUE(count.ok() && *count->step());
  EXPECT_EQ(*count->column_int(0), 2);

  struct Case {
    const char* name;
    base::Status status;
    const char* error;
  };
  // The statements run while this array is being built, before the loop. The first binds its
  // second value to a parameter that doesn't exist, so the DELETE is never stepped and row "a"
  // stays. The second repeats key "a", which SQLite words as a UNIQUE failure even for a primary
  // key.
  Case cases[] = {
      {"more values than parameters", db.run("DELETE FROM t WHERE k = ?1", key, 1),
       "column index out of range"},
      {"a constraint", db.run("INSERT INTO t (k) VALUES (?1)", key), "UNIQUE constraint failed: t.k"},
      {"bad SQL", db.run("DELET FROM t WHERE k = ?1", key), "near \"DELET\": syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.status.ok());
    EXPECT_EQ(c.status.error().full_text(), c.error);
  }
  // None of the failed statements changed a row.
  EXPECT_EQ(*db.query_int("SELECT count(*) FROM t"), 2);
}

TEST(Db, ColumnReadsRefuseOtherStorageClasses) {
  TempDir dir;
  Db db = open_test_db(dir);
  // One literal of each storage class, so no table affinity can convert a value.
  auto select = db.prepare("SELECT 1, 1.5, '1', x'01', NULL");
  ASSERT_TRUE(select.ok());
  ASSERT_TRUE(*select->step());
  struct Case {
    int column;
    bool int_ok, double_ok, text_ok, blob_ok;
  };
  // Columns 0 to 3 each satisfy exactly one reader. Column 4 is NULL and 9 is past the five
  // selected, so all four readers refuse both.
  const Case cases[] = {
      {0, true, false, false, false},  {1, false, true, false, false},
      {2, false, false, true, false},  {3, false, false, false, true},
      {4, false, false, false, false}, {9, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(select->column_int(c.column).ok(), c.int_ok);
    EXPECT_EQ(select->column_double(c.column).ok(), c.double_ok);
    EXPECT_EQ(select->column_text(c.column).ok(), c.text_ok);
    EXPECT_EQ(select->column_blob(c.column).ok(), c.blob_ok);
  }
  // The "1" is the column's name, which SQLite takes here from the expression text; its index is
  // 0.
  EXPECT_EQ(select->column_text(0).error().full_text(), "column 1 holds integer, expected text");
  // The optional reads forgive NULL and nothing else: the text '1' is still refused as an integer.
  EXPECT_FALSE(select->column_optional_int(2).ok());
}

TEST(Db, EmptyBlobStaysABlob) {
  TempDir dir;
  Db db = open_test_db(dir);
  // Both uses of ?1 share one binding. Had the empty blob been bound as NULL, typeof would answer
  // "null".
  auto select = db.prepare("SELECT typeof(?1), ?1");
  ASSERT_TRUE(select.ok());
  ASSERT_TRUE(select->bind_blob(1, {}).ok());
  ASSERT_TRUE(*select->step());
  EXPECT_EQ(*select->column_text(0), "blob");
  EXPECT_EQ(*select->column_blob(1), base::Bytes{});
}

TEST(Db, ErrorsCarrySqliteMessages) {
  TempDir dir;
  Db db = open_test_db(dir);
  auto bad = db.prepare("SELEC 1");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().full_text(), "near \"SELEC\": syntax error");
  ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT PRIMARY KEY)").ok());
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES ('a')").ok());
  auto again = db.exec("INSERT INTO t VALUES ('a')");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().full_text(), "UNIQUE constraint failed: t.k");
}

TEST(Db, TransactionRollsBackUnlessCommitted) {
  TempDir dir;
  Db db = open_test_db(dir);
  ASSERT_TRUE(db.exec("CREATE TABLE t (v INTEGER)").ok());
  {
    // The transaction lives inside this Result, so leaving the block destroys it and rolls the
    // insert back.
    auto transaction = Transaction::begin(db);
    ASSERT_TRUE(transaction.ok());
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)").ok());
    EXPECT_FALSE(db.autocommit());
  }
  EXPECT_TRUE(db.autocommit());
  EXPECT_EQ(*db.query_int("SELECT count(*) FROM t"), 0);
  {
    auto transaction = Transaction::begin(db);
    ASSERT_TRUE(transaction.ok());
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (2)").ok());
    ASSERT_TRUE(transaction->commit().ok());
    // The first commit has ended the transaction, so a second reports an error instead of running
    // COMMIT again.
    EXPECT_FALSE(transaction->commit().ok());
  }
  // Only the committed 2 is counted; had the first insert survived, the sum would be 3.
  EXPECT_EQ(*db.query_int("SELECT sum(v) FROM t"), 2);
}

TEST(Db, ImmediateTransactionTakesTheWriteLockAtBegin) {
  struct Case {
    Transaction::Lock lock;
    bool other_can_write;  // while the transaction is open and has run nothing yet
  };
  const Case cases[] = {
      {Transaction::Lock::deferred, true},
      {Transaction::Lock::immediate, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.lock));
    TempDir dir;
    Db holder = open_test_db(dir);
    // WAL mode is stored in the file, so the second connection uses it too.
    ASSERT_TRUE(holder.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (v)").ok());
    // A short timeout, because in the immediate case the other write has to wait it out before
    // failing.
    auto other = Db::open(dir / "test.db", Db::Options{.busy_timeout_ms = 50});
    ASSERT_TRUE(other.ok());
    {
      auto transaction = Transaction::begin(holder, c.lock);
      ASSERT_TRUE(transaction.ok()) << transaction.error().full_text();
      EXPECT_FALSE(holder.autocommit());
      // A deferred transaction that has run nothing holds no lock, so this write succeeds. An
      // immediate one already holds the write lock.
      auto write = other->exec("INSERT INTO t VALUES (1)");
      EXPECT_EQ(write.ok(), c.other_can_write);
      if (!write.ok()) {
        EXPECT_EQ(write.error().full_text(), "database is locked");
      }
    }
    EXPECT_TRUE(holder.autocommit());
    // Leaving the block rolled the transaction back, which must have released the lock in both
    // cases.
    EXPECT_TRUE(other->exec("INSERT INTO t VALUES (2)").ok());
  }
}

TEST(Db, OptionsSetJournalModeAndForeignKeys) {
  struct Case {
    bool wal, foreign_keys;
    const char* journal_mode;
  };
  // "delete" is SQLite's default journal mode for a file, so it shows that the option left the
  // mode alone.
  const Case cases[] = {
      {false, false, "delete"},
      {true, false, "wal"},
      {false, true, "delete"},
      {true, true, "wal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.journal_mode) + (c.foreign_keys ? " with foreign keys" : ""));
    TempDir dir;
    auto db = Db::open(dir / "test.db", Db::Options{.wal = c.wal, .foreign_keys = c.foreign_keys});
    ASSERT_TRUE(db.ok()) << db.error().full_text();
    auto mode = db->query("PRAGMA journal_mode");
    ASSERT_TRUE(mode.ok() && *mode->step());
    EXPECT_EQ(*mode->column_text(0), c.journal_mode);
    EXPECT_EQ(*db->query_int("PRAGMA foreign_keys"), c.foreign_keys ? 1 : 0);
    ASSERT_TRUE(db->exec("CREATE TABLE p (id INTEGER PRIMARY KEY);"
                         "CREATE TABLE c (p INTEGER REFERENCES p(id))")
                    .ok());
    // No row of p has id 5, so the insert breaks the reference. SQLite accepts it unless
    // enforcement is on.
    auto orphan = db->exec("INSERT INTO c VALUES (5)");
    EXPECT_EQ(orphan.ok(), !c.foreign_keys);
    if (!orphan.ok()) {
      EXPECT_EQ(orphan.error().full_text(), "FOREIGN KEY constraint failed");
    }
  }
}

TEST(Db, OpensPathsWithUriSyntaxCharacters) {
  TempDir dir;
  // Unencoded, "?" would start the URI's query, "#" its fragment and "%" an escape, so the path
  // would be cut short or misread.
  const auto folder = dir / "a b?c#d%e&f=g";
  std::filesystem::create_directories(folder);
  {
    auto db = Db::open(folder / "x.db");
    ASSERT_TRUE(db.ok()) << db.error().full_text();
    ASSERT_TRUE(db->exec("CREATE TABLE t (v)").ok());
  }
  // Proves that the file landed in the intended folder, not at a shortened path.
  EXPECT_TRUE(std::filesystem::exists(folder / "x.db"));
  EXPECT_EQ(sqlite_file_uri("/a b/%?#"), "file:/a%20b/%25%3F%23");
}

TEST(Db, MissingFileIsNotCreatedWhenAskedNotTo) {
  TempDir dir;
  auto db = Db::open(dir / "none.db", Db::Options{.create = false});
  EXPECT_FALSE(db.ok());
  // A failed open must not leave an empty file behind either.
  EXPECT_FALSE(std::filesystem::exists(dir / "none.db"));
}

TEST(Db, WriteLockedByAnotherConnectionFailsAsBusyAfterTheTimeout) {
  TempDir dir;
  Db holder = open_test_db(dir);
  ASSERT_TRUE(holder.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (v)").ok());
  // The batch ends with its transaction still open, so holder keeps the write lock until the
  // COMMIT below.
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (1)").ok());
  auto other = Db::open(dir / "test.db", Db::Options{.busy_timeout_ms = 50});
  ASSERT_TRUE(other.ok());
  auto blocked = other->exec("INSERT INTO t VALUES (2)");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().full_text(), "database is locked");
  ASSERT_TRUE(holder.exec("COMMIT").ok());
  // The same insert now succeeds, so the earlier failure came from the lock and left the
  // connection usable.
  EXPECT_TRUE(other->exec("INSERT INTO t VALUES (2)").ok());
}

// Which constraint refused a row is told by SQLite's extended result code, whatever its message.
TEST(Db, ConstraintFailuresCarryTheirCode) {
  struct Case {
    const char* insert;
    std::error_code code;
  };
  TempDir dir;
  Db db = open_test_db(dir);
  // The index t_place contains an expression, so uniqueness is also tested where it doesn't come
  // from a column constraint.
  ASSERT_TRUE(db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, u TEXT UNIQUE, p TEXT, n TEXT NOT NULL);"
                      "CREATE UNIQUE INDEX t_place ON t (p, IFNULL(n, ''));"
                      "INSERT INTO t VALUES (1, 'a', 'x', 'n')")
                  .ok());
  // Against the stored row (1, 'a', 'x', 'n'), the first insert repeats the id, the second u, and
  // the third the pair ('x', 'n') of t_place. A NOT NULL failure and a missing table have no
  // DbError, so their code stays empty.
  for (const Case& c : {
           Case{"INSERT INTO t VALUES (1, 'b', 'y', 'n')", DbError::primary_key},
           Case{"INSERT INTO t VALUES (2, 'a', 'y', 'n')", DbError::unique},
           Case{"INSERT INTO t VALUES (2, 'b', 'x', 'n')", DbError::unique},
           Case{"INSERT INTO t VALUES (2, 'b', 'y', NULL)", {}},
           Case{"INSERT INTO nowhere VALUES (1)", {}},
       }) {
    // Each insert goes through both the prepared and the batch path, which build their errors
    // separately. A refused insert stores nothing, so the second attempt meets the same state.
    auto ran = db.run(c.insert);
    ASSERT_FALSE(ran.ok()) << c.insert;
    EXPECT_EQ(ran.error().code(), c.code) << c.insert << ": " << ran.error().full_text();
    auto executed = db.exec(c.insert);
    ASSERT_FALSE(executed.ok()) << c.insert;
    EXPECT_EQ(executed.error().code(), c.code) << c.insert << ": " << executed.error().full_text();
  }
}

}  // namespace
}  // namespace montaro::sqlite
