// The rows of `pulls` over a real montaro.db made by the migrations, and the hash maps a
// download of a shared folder keeps.

#include "app/pulls/pull_rows.hpp"

#include <gtest/gtest.h>

#include "app/core/app_state.hpp"
#include "base/clock.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::pulls {
namespace {

using RowPaths = std::optional<std::vector<std::string>>;

// Each constant is one character repeated 64 times, the length of a 32-byte hash in hex, so a
// mixed-up hash is easy to spot in a failed comparison. The first three stand in the catalog's
// BLAKE3 column, the last two in its SHA-256 column.
const std::string k_a3(64, 'a');
const std::string k_b3(64, 'b');
const std::string k_c3(64, 'c');
const std::string k_a2(64, '1');
const std::string k_c2(64, '3');

// Entries with an empty SHA-256 and an empty BLAKE3 among them, and a path listed twice.
const std::vector<shares::CatalogItem> k_catalog = {
    {"b/clip.mov", 10, k_b3, 0, ""},
    {"a.txt", 1, k_a3, 0, k_a2},
    {"c.wav", 3, "", 0, k_c2},
    {"a.txt", 1, k_c3, 0, k_c2},
};

// A choice of paths and the two maps it must give from k_catalog. The name becomes the suffix of
// the test's name, so it may hold only letters, digits and underscores.
struct MapsCase {
  const char* name;
  RowPaths chosen;
  HashMap blake3;
  HashMap sha256;
};

class ExpectedMapsTest : public ::testing::TestWithParam<MapsCase> {};

// "a.txt" is listed twice, and its first entry (k_a3, k_a2) must win over the later one (k_c3,
// k_c2). An empty BLAKE3 stays in its map as "", while an empty SHA-256 leaves the path out. With
// every file chosen, "c.wav" is therefore in both maps and "b/clip.mov" only in the first.
TEST_P(ExpectedMapsTest, HoldTheChosenCatalogEntriesByPath) {
  ExpectedMaps maps = expected_maps(k_catalog, GetParam().chosen);
  EXPECT_EQ(maps.blake3, GetParam().blake3);
  EXPECT_EQ(maps.sha256, GetParam().sha256);
}

// An absent choice means every file and an empty list means none, so the first two cases must
// never give the same maps.
INSTANTIATE_TEST_SUITE_P(
    Choices, ExpectedMapsTest,
    ::testing::Values(MapsCase{"every_file",
                               std::nullopt,
                               {{"a.txt", k_a3}, {"b/clip.mov", k_b3}, {"c.wav", ""}},
                               {{"a.txt", k_a2}, {"c.wav", k_c2}}},
                      MapsCase{"nothing_chosen", std::vector<std::string>{}, {}, {}},
                      // Not listed, or not the same text: nothing.
                      MapsCase{
                          "some_chosen",
                          std::vector<std::string>{"c.wav", "gone.txt", "B/clip.mov", "b/clip.mov"},
                          {{"b/clip.mov", k_b3}, {"c.wav", ""}},
                          {{"c.wav", k_c2}}}),
    [](const ::testing::TestParamInfo<MapsCase>& entry) { return std::string(entry.param.name); });

TEST(PullJson, IsCompactWithPathsInTheirOrderAndMapsInByteOrder) {
  EXPECT_EQ(paths_json({}), "[]");
  EXPECT_EQ(paths_json({"z.mov", "a \"b\"\\c", "\xc3\xa4.wav"}),
            "[\"z.mov\",\"a \\\"b\\\"\\\\c\",\"\xc3\xa4.wav\"]");
  EXPECT_EQ(hash_map_json({}), "{}");
  EXPECT_EQ(hash_map_json({{"\xc3\xa4.wav", "3"}, {"a", "2"}, {"B", "1"}}),
            "{\"B\":\"1\",\"a\":\"2\",\"\xc3\xa4.wav\":\"3\"}");
}

// Paths compare byte for byte: "A.TXT" doesn't match "a.txt" and a backslash doesn't match a
// slash, so both count as missing beside "z".
TEST(MissingChosenPaths, AreTheUnlistedOnesInTheOrderChosen) {
  const std::set<std::string, std::less<>> listed = {"a.txt", "b/clip.mov"};
  EXPECT_EQ(missing_chosen_paths({"z", "a.txt", "A.TXT", "b/clip.mov", "b\\clip.mov"}, listed),
            (std::vector<std::string>{"z", "A.TXT", "b\\clip.mov"}));
  EXPECT_TRUE(missing_chosen_paths({}, listed).empty());
}

// The tests rely on a fresh database each, where the first id is 1, and so may name rows by
// number. Each helper takes the database lock for its own call, so a test that takes the lock
// itself does so after its last helper call, or lets it go before the next one.
class PullRowsTest : public ::testing::Test {
 protected:
  // The insert of a new download, as queueing makes it.
  std::int64_t insert(std::optional<std::string> paths,
                      std::optional<std::string> label = "Footage") {
    // ?4 is bound once for both stamps, so a new row has created_at and updated_at at 100. Absent
    // paths and an absent label are stored as NULL. The check is an EXPECT because a fatal ASSERT
    // can't be used in a function that returns a value.
    auto connection = t.state->lock_database();
    auto done = connection->db.run(
        "INSERT INTO pulls (ticket, dest, paths, status, created_at, updated_at, label) "
        "VALUES (?1, ?2, ?3, 'queued', ?4, ?4, ?5)",
        "blobticket", "/home/me/Downloads/Footage", paths, std::int64_t{100}, label);
    EXPECT_TRUE(done) << done.error().full_text();
    return connection->db.last_insert_rowid();
  }
  // A failed ASSERT returns from this helper only: the test is marked as failed but goes on with
  // its next line. The same holds for `write`.
  void sql(const std::string& statement) {
    auto connection = t.state->lock_database();
    auto done = connection->db.exec(statement);
    ASSERT_TRUE(done) << statement << ": " << done.error().full_text();
  }
  // The first column of the first row. NULL comes back as nullopt, which lets a test tell it from
  // an empty text. The queries passed here name no row, so they suit tests that hold a single
  // download.
  std::optional<std::string> text(const std::string& query) {
    auto connection = t.state->lock_database();
    auto statement = connection->db.query(query);
    EXPECT_TRUE(statement);
    EXPECT_TRUE(*statement->step());
    return *statement->column_optional_text(0);
  }
  std::int64_t number(const std::string& query) {
    auto connection = t.state->lock_database();
    return *connection->db.query_int(query);
  }
  // A failed read is reported and then gives an empty list, so callers must check the size before
  // they index into it.
  std::vector<PullRow> recent() {
    auto connection = t.state->lock_database();
    auto rows = recent_pulls(connection->db);
    EXPECT_TRUE(rows) << rows.error().full_text();
    return rows ? *rows : std::vector<PullRow>{};
  }
  // Runs one writer under the lock. It takes any callable on the database whose result tests true
  // on success and carries an error otherwise.
  template <class Write>
  void write(Write write_row) {
    auto connection = t.state->lock_database();
    auto done = write_row(connection->db);
    ASSERT_TRUE(done) << done.error().full_text();
  }

  test::TestState t;
};

TEST_F(PullRowsTest, RecentPullsAreTheNewest200NewestFirst) {
  // Ids run from 1 to 205 and the limit of 200 drops 1 to 5, so the last row read is 6. All rows
  // share the same created_at, 100, so only the id can tell newer from older here.
  for (int i = 0; i < 205; ++i) insert(std::nullopt);
  auto rows = recent();
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(rows.front().id, 205);
  EXPECT_EQ(rows.back().id, 6);
  EXPECT_EQ(number("SELECT COUNT(*) FROM pulls"), 205);
}

TEST_F(PullRowsTest, EveryColumnReadsIntoItsField) {
  // The counts, the attempts, the next try and the workspace hold different numbers, so two of
  // these columns read into each other's fields would fail. created_at stays at 100 from the
  // insert while updated_at becomes 101, which tells the two stamps apart.
  const auto id = insert(R"(["a.txt","b/clip.mov"])");
  sql("UPDATE pulls SET status = 'done', files = 2, bytes = 11, already_local = 1, "
      "payload_bytes = 10, secs = 2.5, route = 'relay', verified_ok = 1, error = 'e', "
      "attempts = 3, next_try_at = 7, note = 'n', workspace_id = 8, doc_id = 'share:4:2', "
      "updated_at = 101");
  auto rows = recent();
  ASSERT_EQ(rows.size(), 1u);
  const PullRow& row = rows[0];
  EXPECT_EQ(row.id, id);
  EXPECT_EQ(row.ticket, "blobticket");
  EXPECT_EQ(row.dest, "/home/me/Downloads/Footage");
  EXPECT_EQ(row.paths, (std::vector<std::string>{"a.txt", "b/clip.mov"}));
  EXPECT_EQ(row.status, "done");
  EXPECT_EQ(row.created_at, 100);
  EXPECT_EQ(row.updated_at, 101);
  EXPECT_EQ(row.files, 2);
  EXPECT_EQ(row.bytes, 11);
  EXPECT_EQ(row.already_local, 1);
  EXPECT_EQ(row.payload_bytes, 10);
  EXPECT_EQ(row.secs, 2.5);
  EXPECT_EQ(row.route, "relay");
  EXPECT_EQ(row.verified_ok, true);
  EXPECT_EQ(row.error, "e");
  EXPECT_EQ(row.attempts, 3);
  EXPECT_EQ(row.next_try_at, 7);
  EXPECT_EQ(row.note, "n");
  EXPECT_EQ(row.label, "Footage");
  EXPECT_EQ(row.workspace_id, 8);
  EXPECT_EQ(row.doc_id, "share:4:2");
}

TEST_F(PullRowsTest, UnreadablePathsReadAsEveryFileAndVerifiedAsAnyNonZero) {
  struct Stored {
    std::optional<std::string> paths;
    std::optional<std::int64_t> verified;
    RowPaths read;
    std::optional<bool> verified_ok;
  };
  // Paths are read only from a JSON array made up of texts. Broken JSON, an array with a number in
  // it, an object and a bare string all give nullopt, while "[]" stays an empty list. For the
  // verified flag NULL stays absent, 0 is false, and 2 and -1 are both true.
  const std::vector<Stored> cases = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"[]", 0, std::vector<std::string>{}, false},
      {"not json", 2, std::nullopt, true},
      {"[\"a\",1]", -1, std::nullopt, true},
      {"{\"a\":\"b\"}", std::nullopt, std::nullopt, std::nullopt},
      {"\"a\"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto id = insert(c.paths);
    write([&](sqlite::Db& db) {
      return db.run("UPDATE pulls SET verified_ok = ?2 WHERE id = ?1", id, c.verified);
    });
  }
  auto rows = recent();
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The rows come newest first but the cases were inserted first to last, so case 0 of the six
    // is rows[5].
    const PullRow& row = rows[cases.size() - 1 - i];
    EXPECT_EQ(row.paths, cases[i].read) << i;
    EXPECT_EQ(row.verified_ok, cases[i].verified_ok) << i;
  }
}

TEST_F(PullRowsTest, AColumnOfAnotherTypeFailsTheWholeRead) {
  insert(std::nullopt);
  // Only the newer row is spoiled, so a single bad row beside a good one is enough to lose the
  // whole list.
  const auto bad = insert(std::nullopt);
  // SQLite keeps a text it can't turn into a number as text, and a blob as a blob, so these values
  // do land in their columns. The blobs given to label and paths hold bytes that would be valid as
  // text, and are still refused for their type.
  for (const char* column : {"files = 'many'", "secs = 'slow'", "workspace_id = x'00'",
                             "label = x'41'", "next_try_at = 'soon'", "paths = x'5b5d'"}) {
    // Puts every row right before the next column is spoiled. Without this, a value left from an
    // earlier round would make the read fail and hide a column that is wrongly accepted.
    sql("UPDATE pulls SET files = NULL, secs = NULL, workspace_id = NULL, label = 'x', "
        "next_try_at = 0, paths = NULL");
    sql("UPDATE pulls SET " + std::string(column) + " WHERE id = " + std::to_string(bad));
    // Taken inside the loop so that it is released at the end of each round, before `sql` asks for
    // the lock again.
    auto connection = t.state->lock_database();
    EXPECT_FALSE(recent_pulls(connection->db)) << column;
  }
}

TEST_F(PullRowsTest, QueryPullsBindsItsParametersAndReadsEveryRow) {
  // Row 3 is out by its status and row 4 by its next try at 5000, which is past the 100 bound to
  // ?1. That leaves row 1 and the waiting row 2, whose next try at 50 is already due.
  for (int i = 0; i < 4; ++i) insert(std::nullopt);
  sql("UPDATE pulls SET status = 'waiting', next_try_at = 50 WHERE id = 2");
  sql("UPDATE pulls SET status = 'done' WHERE id = 3");
  sql("UPDATE pulls SET next_try_at = 5000 WHERE id = 4");
  auto connection = t.state->lock_database();
  auto due = query_pulls(connection->db,
                         "SELECT " + std::string(core::k_pull_columns) +
                             " FROM pulls WHERE status IN ('queued', 'waiting') AND "
                             "next_try_at <= ?1 ORDER BY id LIMIT ?2",
                         std::int64_t{100}, std::int64_t{2});
  ASSERT_TRUE(due) << due.error().full_text();
  ASSERT_EQ(due->size(), 2u);
  EXPECT_EQ((*due)[0].id, 1);
  EXPECT_EQ((*due)[1].id, 2);
  EXPECT_EQ((*due)[1].status, "waiting");
}

// An empty choice must be stored as "[]", since a NULL in `paths` reads back as every file. The
// maps become "{}" for the same choice, and only the absent project is stored as NULL.
TEST_F(PullRowsTest, NothingChosenStoresAnEmptyListAndEmptyObjects) {
  const auto id = insert(paths_json({}));
  ExpectedMaps maps = expected_maps(k_catalog, std::vector<std::string>{});
  write([&](sqlite::Db& db) {
    return set_pull_source(db, id, 8, "share:4:2", maps.blake3, std::nullopt, maps.sha256);
  });
  EXPECT_EQ(text("SELECT paths FROM pulls"), "[]");
  EXPECT_EQ(text("SELECT expected FROM pulls"), "{}");
  EXPECT_EQ(text("SELECT expected_sha256 FROM pulls"), "{}");
  EXPECT_EQ(text("SELECT project FROM pulls"), std::nullopt);
  auto rows = recent();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].paths, std::vector<std::string>{});
}

TEST_F(PullRowsTest, TheSourceIsStoredAsObjectsTheDatabaseCanReadByPath) {
  // "gone.txt" isn't in the catalog. The stored `paths` keeps it, in the order chosen, while both
  // maps leave it out and are sorted by path.
  const std::vector<std::string> chosen = {"c.wav", "a.txt", "gone.txt"};
  const auto id = insert(paths_json(chosen));
  ExpectedMaps maps = expected_maps(k_catalog, chosen);
  write([&](sqlite::Db& db) {
    return set_pull_source(db, id, 8, "share:4:2", maps.blake3, std::string("p1"), maps.sha256);
  });
  EXPECT_EQ(text("SELECT paths FROM pulls"), R"(["c.wav","a.txt","gone.txt"])");
  EXPECT_EQ(text("SELECT expected FROM pulls"), "{\"a.txt\":\"" + k_a3 + "\",\"c.wav\":\"\"}");
  EXPECT_EQ(text("SELECT expected_sha256 FROM pulls"),
            "{\"a.txt\":\"" + k_a2 + "\",\"c.wav\":\"" + k_c2 + "\"}");
  // json_each gives one row for each key of the stored object, so SQL can look up a hash by its
  // path without any parsing in C++.
  EXPECT_EQ(
      text("SELECT group_concat(key || '=' || value, ' ') FROM pulls, json_each(expected_sha256)"),
      "a.txt=" + k_a2 + " c.wav=" + k_c2);
  EXPECT_EQ(number("SELECT COUNT(*) FROM pulls, json_each(expected) WHERE key = 'gone.txt'"), 0);

  auto connection = t.state->lock_database();
  auto source = pull_source(connection->db, id);
  ASSERT_TRUE(source) << source.error().full_text();
  ASSERT_TRUE(*source);
  EXPECT_EQ((*source)->workspace, 8);
  EXPECT_EQ((*source)->doc_id, "share:4:2");
  // The stored text parses back into the same map, including "c.wav" with its empty hash.
  EXPECT_EQ((*source)->expected, maps.blake3);
  auto label = pull_label(connection->db, id);
  ASSERT_TRUE(label) << label.error().full_text();
  EXPECT_EQ(label->label, "Footage");
  EXPECT_EQ(label->workspace, 8);
  EXPECT_EQ(label->project, "p1");
}

TEST_F(PullRowsTest, ASourceNeedsBothIdsAndReadsABadMapAsEmpty) {
  const auto by_ticket = insert(std::nullopt);
  const auto no_doc = insert(std::nullopt);
  sql("UPDATE pulls SET workspace_id = 8 WHERE id = " + std::to_string(no_doc));
  const auto bad_maps = insert(std::nullopt);
  sql("UPDATE pulls SET workspace_id = 8, doc_id = 'share:4:2', expected = '[\"a\"]' WHERE id = " +
      std::to_string(bad_maps));
  const auto no_map = insert(std::nullopt);
  sql("UPDATE pulls SET workspace_id = 8, doc_id = 'share:4:2' WHERE id = " +
      std::to_string(no_map));

  auto connection = t.state->lock_database();
  // No ids at all, a workspace without a document, and an id that has no row: each is a successful
  // read with no source, so a caller can't tell these three apart from the result.
  for (std::int64_t id : {by_ticket, no_doc, std::int64_t{99}}) {
    auto source = pull_source(connection->db, id);
    ASSERT_TRUE(source);
    EXPECT_FALSE(*source) << id;
  }
  // One row stores an array where an object belongs, the other stores NULL. Both still give a
  // source, only with nothing expected.
  for (std::int64_t id : {bad_maps, no_map}) {
    auto source = pull_source(connection->db, id);
    ASSERT_TRUE(source && *source) << id;
    EXPECT_TRUE((*source)->expected.empty()) << id;
  }
}

// The id after the only row has no download. pull_label fails there, unlike pull_source, which
// succeeds with none.
TEST_F(PullRowsTest, ALabelDefaultsAndAMissingRowIsAnError) {
  const auto id = insert(std::nullopt, std::nullopt);
  auto connection = t.state->lock_database();
  auto label = pull_label(connection->db, id);
  ASSERT_TRUE(label);
  EXPECT_EQ(label->label, "a download");
  EXPECT_EQ(label->workspace, std::nullopt);
  EXPECT_EQ(label->project, std::nullopt);
  EXPECT_FALSE(pull_label(connection->db, id + 1));
}

TEST_F(PullRowsTest, OnlyTheStatusWritersTouchUpdatedAt) {
  const auto id = insert(std::nullopt);
  using Write = std::function<base::Status(sqlite::Db&)>;
  // Each writer is paired with whether it must stamp `updated_at`. The first three set the status;
  // the last three leave both the status and the stamp as they are.
  const std::vector<std::pair<Write, bool>> writers = {
      {[&](sqlite::Db& db) { return set_pull_status(db, id, "failed", std::string("why")); }, true},
      {[&](sqlite::Db& db) { return set_pull_waiting(db, id, 500, "later"); }, true},
      {[&](sqlite::Db& db) { return requeue_pull(db, id); }, true},
      {[&](sqlite::Db& db) { return set_pull_note(db, id, "went direct"); }, false},
      {[&](sqlite::Db& db) { return set_pull_detail(db, id, "attempt 1: reset"); }, false},
      {[&](sqlite::Db& db) {
         return set_pull_source(db, id, 1, "share:1:1", {}, std::nullopt, {});
       },
       false},
  };
  for (std::size_t i = 0; i < writers.size(); ++i) {
    // The insert left 100 here and the writer before may have left a real time. Starting from 0
    // makes any stamp visible, and an untouched row stays at exactly 0.
    sql("UPDATE pulls SET updated_at = 0");
    // Rounded down to whole seconds like the stored stamp, so a stamp made within the same second
    // still passes the check for at least this value.
    const std::int64_t before = base::now_ms() / 1000;
    write(writers[i].first);
    const std::int64_t updated = number("SELECT updated_at FROM pulls");
    if (writers[i].second) {
      EXPECT_GE(updated, before) << i;
    } else {
      EXPECT_EQ(updated, 0) << i;
    }
  }
}

TEST_F(PullRowsTest, StatusWritersSetWhatTheySay) {
  const auto id = insert(std::nullopt);
  write([&](sqlite::Db& db) { return set_pull_waiting(db, id, 500, "The other PC is off."); });
  EXPECT_EQ(text("SELECT status || ' ' || next_try_at || ' ' || error FROM pulls"),
            "waiting 500 The other PC is off.");
  write([&](sqlite::Db& db) { return set_pull_status(db, id, "paused", std::nullopt); });
  // In SQL a join with || is NULL as soon as one part is, hence the IFNULL. The 500 is left from
  // the waiting step, as set_pull_status doesn't touch next_try_at, while its absent error clears
  // the text stored before.
  EXPECT_EQ(text("SELECT status || ' ' || next_try_at || ' ' || IFNULL(error, 'NULL') FROM pulls"),
            "paused 500 NULL");
  write([&](sqlite::Db& db) { return set_pull_status(db, id, "failed", std::string("gone")); });
  EXPECT_EQ(text("SELECT status || ' ' || error FROM pulls"), "failed gone");
}

TEST_F(PullRowsTest, RequeueingADoneDownloadKeepsItsAttemptsNoteAndDetail) {
  const auto id = insert(std::nullopt);
  sql("UPDATE pulls SET status = 'done', attempts = 4, next_try_at = 900, error = 'old', "
      "note = 'n', detail = 'd'");
  write([&](sqlite::Db& db) { return requeue_pull(db, id); });
  // next_try_at must fall from 900 to 0, or a query for due downloads would pass the row over
  // until then. The old error is cleared with it.
  EXPECT_EQ(text("SELECT status || ' ' || next_try_at || ' ' || IFNULL(error, 'NULL') || ' ' || "
                 "attempts || ' ' || note || ' ' || detail FROM pulls"),
            "queued 0 NULL 4 n d");
}

// An UPDATE that matches no row is a success in SQLite, so a writer that comes after its download
// was deleted reports no error.
TEST_F(PullRowsTest, WritersOnAnIdWithoutARowChangeNothingAndSucceed) {
  insert(std::nullopt);
  const std::int64_t none = 77;
  auto connection = t.state->lock_database();
  sqlite::Db& db = connection->db;
  EXPECT_TRUE(set_pull_source(db, none, 1, "share:1:1", {{"a", "b"}}, std::string("p"), {}));
  EXPECT_TRUE(set_pull_waiting(db, none, 1, "e"));
  EXPECT_TRUE(set_pull_status(db, none, "paused", std::nullopt));
  EXPECT_TRUE(requeue_pull(db, none));
  EXPECT_TRUE(set_pull_detail(db, none, "d"));
  EXPECT_TRUE(set_pull_note(db, none, "n"));
  // The one real row must be as inserted. A writer that ignored its id would have changed the
  // status, the workspace, the note or the detail.
  EXPECT_EQ(*db.query_int("SELECT COUNT(*) FROM pulls WHERE status = 'queued' AND workspace_id "
                          "IS NULL AND note IS NULL AND detail IS NULL"),
            1);
}

// Rows 1 and 2 are done, 3 is running, 4 is interrupted and 5 is waiting. The steps build on one
// another, so their order matters: after the requeue row 4 would count as unfinished too, and
// after the delete it is gone from the report.
TEST_F(PullRowsTest, TheTablesOtherReadersAndWritersWorkOnTheRowsTheyName) {
  for (int i = 0; i < 5; ++i) insert(std::nullopt);
  sql("UPDATE pulls SET status = 'done', route = 'direct', updated_at = 300 WHERE id = 1");
  sql("UPDATE pulls SET status = 'done', route = 'relay', updated_at = 200 WHERE id = 2");
  sql("UPDATE pulls SET status = 'running', paths = '[\"a\"]', expected = '{}', "
      "workspace_id = 8, doc_id = 'share:4:2', dest = '/d/one' WHERE id = 3");
  sql("UPDATE pulls SET status = 'interrupted', label = NULL, error = 'cut', detail = 'x', "
      "workspace_id = 8, doc_id = 'share:4:2', dest = '/d/two' WHERE id = 4");
  sql("UPDATE pulls SET status = 'waiting', workspace_id = 8, doc_id = 'share:4:2', "
      "dest = '/d/one' WHERE id = 5");
  auto connection = t.state->lock_database();
  sqlite::Db& db = connection->db;

  // Row 1 has the lower id but the later updated_at, 300 against 200, so "direct" shows that the
  // time of the last update decides.
  auto route = last_done_route(db);
  ASSERT_TRUE(route) << route.error().full_text();
  EXPECT_EQ(*route, "direct");

  auto unfinished = unfinished_pulls(db);
  ASSERT_TRUE(unfinished) << unfinished.error().full_text();
  ASSERT_EQ(unfinished->size(), 2u);  // running and waiting; interrupted is not yet requeued
  EXPECT_EQ((*unfinished)[0].id, 3);
  EXPECT_EQ((*unfinished)[0].paths, "[\"a\"]");
  EXPECT_EQ((*unfinished)[0].expected, "{}");
  EXPECT_EQ((*unfinished)[1].expected, std::nullopt);

  // A limit of 2 gives rows 5 and 4, so index 1 is row 4. Its NULL label reads as an empty text,
  // while its NULL route stays absent.
  auto report = report_pulls(db, 2);
  ASSERT_TRUE(report) << report.error().full_text();
  ASSERT_EQ(report->size(), 2u);
  EXPECT_EQ((*report)[1].id, 4);
  EXPECT_EQ((*report)[1].label, "");
  EXPECT_EQ((*report)[1].error, "cut");
  EXPECT_EQ((*report)[1].detail, "x");
  EXPECT_EQ((*report)[1].route, std::nullopt);

  // Rows 3, 4 and 5 belong to this document, and 3 and 5 share "/d/one", so three rows give two
  // folders. The same document id under workspace 9 gives none: both ids must match.
  EXPECT_EQ(pull_dests(db, 8, "share:4:2").size(), 2u);
  EXPECT_TRUE(pull_dests(db, 9, "share:4:2").empty());

  ASSERT_TRUE(requeue_interrupted_pulls(db, 900));
  auto queued = db.query_int(
      "SELECT COUNT(*) FROM pulls WHERE status = 'queued' AND updated_at = 900 AND id IN (3, 4)");
  ASSERT_TRUE(queued);
  EXPECT_EQ(*queued, 2);

  auto deleted = delete_pull(db, 4);
  ASSERT_TRUE(deleted) << deleted.error().full_text();
  EXPECT_EQ(*deleted, "/d/two");
  // Deleting the same id again succeeds and gives no destination, so a repeated delete is no
  // error.
  auto gone = delete_pull(db, 4);
  ASSERT_TRUE(gone) << gone.error().full_text();
  EXPECT_EQ(*gone, std::nullopt);
}

}  // namespace
}  // namespace montaro::pulls
