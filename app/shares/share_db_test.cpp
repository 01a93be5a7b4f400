/*
 * Checks the helpers that read and write share rows, snapshots, file versions and links against
 * the tables of a test state. Tests make rows through insert_share or raw SQL, call a helper and
 * mostly read the columns back with raw SQL, so the stored text is checked and not just the
 * decoded value. Raw SQL also plants broken values, such as bad JSON or text in a number column.
 * The fixture takes the database lock once and holds it for the whole test.
 */
#include "app/shares/share_db.hpp"

#include <gtest/gtest.h>

#include "app/shares/stored_snapshot.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::shares {
namespace {

class ShareDbTest : public ::testing::Test {
 protected:
  sqlite::Db& db() { return held_->db; }
  // A failed ASSERT_TRUE returns from this helper only, so the test body runs on after a statement
  // that failed.
  void exec(const std::string& sql) { ASSERT_TRUE(db().exec(sql)) << sql; }
  // Gives nullopt both for a NULL column and for a query without rows, so a check against nullopt
  // alone doesn't prove that the row exists.
  std::optional<std::string> text(const std::string& sql) {
    auto query = db().prepare(sql);
    EXPECT_TRUE(query) << sql;
    if (!query || !*query->step()) return std::nullopt;
    return *query->column_optional_text(0);
  }
  std::int64_t count(const std::string& sql) { return *db().query_int(sql); }

  // Declared before `held_`, which locks this state; members are destroyed in reverse order, so
  // the lock goes before the state does.
  test::TestState t;
  core::AppState::DatabaseLock held_ = t.state->lock_database();
};

void expect_same(const engine::blobs::Snapshot& a, const engine::blobs::Snapshot& b) {
  EXPECT_EQ(a.root, b.root);
  EXPECT_EQ(a.ticket, b.ticket);
  EXPECT_EQ(a.files, b.files);
  EXPECT_EQ(a.pending, b.pending);
  EXPECT_EQ(a.stats, b.stats);
}

// Holds values a round trip could lose or refuse: a path outside ASCII, a size of 0, a hash that
// is no hash, and an empty one.
engine::blobs::Snapshot sample_snapshot() {
  engine::blobs::Snapshot s;
  s.root = std::string(64, 'a');
  s.ticket = "blobticket";
  s.files = {{"Day 1/clip.mov", 12, 1700000000000, std::string(64, 'b'), std::string(64, 'c')},
             {"ä/ß.wav", 0, 0, "not-a-hash", ""}};
  s.pending = {"big.mov"};
  s.stats = {1, 12, 1, 1, 40};
  return s;
}

TEST_F(ShareDbTest, InsertedSharesTakeTheAccountAndIdsThatOnlyGrow) {
  auto first = insert_share(db(), "/media/a", std::nullopt, std::nullopt);
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_EQ(text("SELECT account FROM shares WHERE id = " + std::to_string(*first)), std::nullopt);
  EXPECT_EQ(count("SELECT auto FROM shares"), 0);
  EXPECT_EQ(text("SELECT snapshot FROM shares"), std::nullopt);

  exec("INSERT INTO settings (key, value) VALUES ('user_email', 'ann@example.com')");
  // The highest row id, 12, is put far below the counter of 1000, so the expected 1001 shows that
  // the counter decides and not the rows, which would give 13.
  exec("UPDATE shares SET id = 12");
  exec("UPDATE settings SET value = '1000' WHERE key = 'last_share_id'");
  auto next = insert_share(db(), "/media/b", 5, std::string_view("p1"));
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, 1001);
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'last_share_id'"), "1001");
  EXPECT_EQ(text("SELECT account FROM shares WHERE id = 1001"), "ann@example.com");

  // One folder once per workspace and project.
  EXPECT_FALSE(insert_share(db(), "/media/b", 5, std::string_view("p1")));
  EXPECT_TRUE(insert_share(db(), "/media/b", 6, std::string_view("p1")));
  EXPECT_TRUE(insert_share(db(), "/media/b", 5, std::nullopt));
  EXPECT_TRUE(insert_share(db(), "/media/b", std::nullopt, std::nullopt));
  // A missing workspace and project count as equal here, although a plain SQL UNIQUE constraint
  // treats NULLs as different from each other.
  EXPECT_FALSE(insert_share(db(), "/media/b", std::nullopt, std::nullopt));
  // A failed insert used its id up.
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'last_share_id'"), "1006");
}

TEST_F(ShareDbTest, StoredSnapshotsReadBackOrAsNone) {
  const std::int64_t id = *insert_share(db(), "/media/a", 1, std::nullopt);
  auto none = load_snapshot(db(), id);
  ASSERT_TRUE(none);
  // A share without a snapshot and an id without a row both read as a success holding nothing, not
  // as an error.
  EXPECT_FALSE(*none);
  EXPECT_FALSE(*load_snapshot(db(), 999));

  for (const engine::blobs::Snapshot& snap : {sample_snapshot(), engine::blobs::Snapshot{}}) {
    ASSERT_TRUE(store_snapshot(db(), id, snap));
    auto back = load_snapshot(db(), id);
    ASSERT_TRUE(back && *back);
    expect_same(**back, snap);
  }
  EXPECT_EQ(text("SELECT snapshot FROM shares"),
            R"({"root":"","ticket":"","files":[],"pending":[],"stats":{"hashed_files":0,)"
            R"("hashed_bytes":0,"reused_files":0,"postponed":0,"millis":0}})");

  const std::string file =
      R"({"path":"a","size":1,"modified_ms":2,"blake3":"b","sha256":"c"})";
  // Leaves out `postponed`, which the accepted case below expects to read as 0.
  const std::string stats = R"({"hashed_files":1,"hashed_bytes":2,"reused_files":3,"millis":4})";
  struct Case {
    std::string stored;
    bool reads;
  };
  // Only the first case reads: whitespace around the object and an unknown key are let through.
  // The others are refused for missing keys, text that isn't JSON, a key given twice, text after
  // the object, a null ticket, a negative size, or an array in place of the object.
  for (const Case& c : std::initializer_list<Case>{
           {R"( {"root":"r","ticket":"t","files":[)" + file + R"(],"pending":[],"stats":)" +
                stats + ",\"other\":[1,{}]} \n",
            true},
           {"{}", false},
           {"not json", false},
           {R"({"root":"r","ticket":"t","files":[],"stats":)" + stats + "}", false},
           {R"({"root":"r","ticket":"t","files":[],"pending":[]})", false},
           {R"({"root":"r","ticket":"t","files":[{"path":"a","size":1,"modified_ms":2,"blake3":"b"}],"pending":[],"stats":)" +
                stats + "}",
            false},
           {R"({"root":"r","root":"r","ticket":"t","files":[],"pending":[],"stats":)" + stats + "}",
            false},
           {R"({"root":"r","ticket":"t","files":[],"pending":[],"stats":)" + stats + "} x", false},
           {R"({"root":"r","ticket":null,"files":[],"pending":[],"stats":)" + stats + "}", false},
           {R"({"root":"r","ticket":"t","files":[{"path":"a","size":-1,"modified_ms":2,"blake3":"b","sha256":""}],"pending":[],"stats":)" +
                stats + "}",
            false},
           {R"(["r","t",[],[],[1,2,3,0,4]])", false},
       }) {
    exec("UPDATE shares SET snapshot = '" + c.stored + "'");
    auto read = load_snapshot(db(), id);
    // Unreadable text is no database error, so the call succeeds and only the inner value is
    // empty.
    ASSERT_TRUE(read) << c.stored;
    EXPECT_EQ(read->has_value(), c.reads) << c.stored;
    if (c.reads) {
      EXPECT_EQ((*read)->stats.postponed, 0u);
      EXPECT_EQ((*read)->files[0].blake3, "b");  // taken as stored, unchecked
    }
  }
}

TEST_F(ShareDbTest, FormerPathsKeepEachEarlierFolderOnceAndNeverTheCurrentOne) {
  const std::int64_t id = *insert_share(db(), "E:\\B", 1, std::nullopt);
  EXPECT_EQ(*share_former_paths(db(), id), std::vector<std::string>{});
  EXPECT_EQ(*share_former_paths(db(), 999), std::vector<std::string>{});
  // As with an unknown id, a column that isn't a JSON list reads as an empty list.
  exec("UPDATE shares SET former_paths = 'not a list'");
  EXPECT_EQ(*share_former_paths(db(), id), std::vector<std::string>{});

  struct Case {
    std::string former;  // stored JSON
    std::string old_folder;
    std::string new_folder;
    std::string after;
  };
  // In the first row D:\A goes because d:\a is the same folder with ASCII case ignored, and E:\B
  // comes in. A change of case alone leaves the list empty. Ä and ä count as different, so both
  // stay. Slash paths are compared exactly, so /media/A and /media/a both stay. In the last row
  // /media/a leaves as the new folder, and /media/b is listed already, so it isn't added twice.
  for (const Case& c : std::initializer_list<Case>{
           {R"(["D:\\A"])", "E:\\B", "d:\\a", R"(["E:\\B"])"},
           {R"(["D:\\Footage"])", "D:\\Footage", "d:\\FOOTAGE", R"([])"},
           {"NULL", "C:\\Old", "C:\\New", R"(["C:\\Old"])"},
           {R"(["C:\\Ä"])", "C:\\ä", "C:\\x", R"(["C:\\Ä","C:\\ä"])"},
           // This PC's folders: exact texts.
           {R"(["/media/A"])", "/media/a", "/media/b", R"(["/media/A","/media/a"])"},
           {R"(["/media/a","/media/b"])", "/media/b", "/media/a", R"(["/media/b"])"},
       }) {
    // NULL goes in unquoted to be a real SQL NULL; in quotes it would be a four-letter text.
    exec("UPDATE shares SET former_paths = " + (c.former == "NULL" ? c.former : "'" + c.former + "'"));
    ASSERT_TRUE(set_share_folder(db(), id, c.new_folder, c.old_folder));
    EXPECT_EQ(text("SELECT former_paths FROM shares"), c.after) << c.former;
    EXPECT_EQ(text("SELECT folder FROM shares"), c.new_folder);
  }
  EXPECT_TRUE(set_share_folder(db(), 999, "/x", "/y"));
}

TEST_F(ShareDbTest, RowsGoWithTheirShareAndTheAutoFlagReadsStrictly) {
  const std::int64_t a = *insert_share(db(), "/a", 1, std::nullopt);
  const std::int64_t b = *insert_share(db(), "/b", 1, std::nullopt);
  exec("INSERT INTO file_versions VALUES (" + std::to_string(a) + ", 'x', 'h', 1, 2, 3, 4)");
  exec("INSERT INTO file_versions VALUES (" + std::to_string(b) + ", 'y', 'h', 1, 2, 3, 4)");
  exec("UPDATE shares SET auto = 1 WHERE id = " + std::to_string(b));
  EXPECT_FALSE(share_is_auto(db(), a));
  EXPECT_TRUE(share_is_auto(db(), b));
  EXPECT_FALSE(share_is_auto(db(), 999));
  // Text in the flag column reads as false, just like a missing share.
  exec("UPDATE shares SET auto = 'yes' WHERE id = " + std::to_string(b));
  EXPECT_FALSE(share_is_auto(db(), b));

  ASSERT_TRUE(delete_share_rows(db(), a));
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_versions"), 1);
  ASSERT_TRUE(delete_share_rows(db(), 999));
  const std::int64_t c = *insert_share(db(), "/c", 1, std::nullopt);
  EXPECT_TRUE(delete_share_rows(db(), c));  // no history rows
}

TEST_F(ShareDbTest, HistoryRowsReadEachRowOnItsOwn) {
  exec("INSERT INTO file_versions VALUES (1, 'a.mov', 'h1', 10, 20, 30, 40)");
  exec("INSERT INTO file_versions VALUES (1, 'b.mov', 'h2', 11, 21, 31, 41)");
  // Text in the size column makes this row alone fail; it keeps its place, so the caller gets
  // three results, two of them readable.
  exec("INSERT INTO file_versions VALUES (1, 'c.mov', 'h3', 'big', 21, 31, 41)");
  auto query = db().prepare(
      "SELECT path, blake3, size, modified_ms, first_seen, last_seen FROM file_versions ORDER BY "
      "path");
  ASSERT_TRUE(query);
  auto rows = history_rows(*query);
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_TRUE(rows[0]);
  EXPECT_EQ(*rows[0], (FileVersionRow{"a.mov", "h1", 10, 20, 30, 40}));
  ASSERT_TRUE(rows[1]);
  EXPECT_EQ(rows[1]->path, "b.mov");
  EXPECT_FALSE(rows[2]);
}

TEST_F(ShareDbTest, AShareMovesToAProjectOrBackToTheLibrary) {
  auto id = insert_share(db(), "/media/a", 5, std::string_view("p1"));
  ASSERT_TRUE(id);
  ASSERT_TRUE(set_share_project(db(), *id, "artifacts"));
  EXPECT_EQ(text("SELECT project FROM shares"), "artifacts");
  ASSERT_TRUE(set_share_project(db(), *id, std::nullopt));
  // The project becomes NULL while the workspace stays 5: going back to the library doesn't take
  // the share out of its workspace.
  EXPECT_EQ(count("SELECT COUNT(*) FROM shares WHERE project IS NULL AND workspace_id = 5"), 1);
}

TEST_F(ShareDbTest, TemporaryLinksOnly) {
  EXPECT_EQ(*temporary_links(db()), (std::vector<std::pair<std::string, std::string>>{}));
  exec("INSERT INTO links (link, target, at, temporary) VALUES ('/l1', '/t1', 1, 1), "
       "('/l2', '/t2', 1, 0)");
  // /l2 is stored with temporary = 0 and so stays out.
  EXPECT_EQ(*temporary_links(db()),
            (std::vector<std::pair<std::string, std::string>>{{"/l1", "/t1"}}));
}

}  // namespace
}  // namespace montaro::shares
