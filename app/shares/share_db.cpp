/*
 * Reads and writes the rows of shares, their file versions and the counter for share ids with
 * single SQL statements on the caller's connection. Since no function here opens a transaction, a
 * caller that needs several statements to succeed or fail together has to provide one. Single text
 * columns go through one helper that tells a missing row from an unusable value; its callers then
 * treat both as nothing stored. Errors of the statements themselves are passed up, except in the
 * check of the auto flag, which answers false.
 */
#include "app/shares/share_db.hpp"

#include <algorithm>

#include "app/places/path_match.hpp"
#include "app/shares/stored_snapshot.hpp"
#include "base/clock.hpp"
#include "base/try.hpp"
#include "json/records.hpp"

namespace montaro::shares {

namespace {

// The one value of a one-column query of the share's row; none when there is no row.
base::Result<std::optional<std::optional<std::string>>> share_text_column(sqlite::Db& db,
                                                                          std::string_view sql,
                                                                          std::int64_t share_id) {
  MONTARO_TRY(auto query, db.query(sql, share_id));
  MONTARO_TRY(auto row, query.step());
  if (!row) return std::optional<std::optional<std::string>>();
  // A value of another storage class counts as unreadable, like unreadable JSON.
  auto text = query.column_optional_text(0);
  // The outer optional says whether there is a row, the inner one whether its value is usable
  // text.
  if (!text) return std::optional<std::optional<std::string>>(std::optional<std::string>());
  return std::optional<std::optional<std::string>>(std::move(text).value());
}

}  // namespace

// One column that cannot be read fails the whole list, unlike history_rows, which reports it in
// that row's place.
base::Result<std::vector<StoredShare>> stored_shares(sqlite::Db& db) {
  MONTARO_TRY(auto query,
              db.query("SELECT id, folder, workspace_id, project FROM shares ORDER BY id"));
  std::vector<StoredShare> rows;
  for (;;) {
    MONTARO_TRY(auto more, query.step());
    if (!more) return rows;
    MONTARO_TRY(auto id, query.column_int(0));
    MONTARO_TRY(auto folder, query.column_text(1));
    MONTARO_TRY(auto workspace, query.column_optional_int(2));
    MONTARO_TRY(auto project, query.column_optional_text(3));
    rows.push_back({id, std::move(folder), workspace, std::move(project)});
  }
}

// With a greatest id of 7 and a stored counter of 9 the answer is 10, and the counter becomes 10.
// If share 10 is then deleted, the counter still leads to 11. The IFNULLs turn an empty table or a
// missing setting into 0, without which SQLite's two-argument MAX would give NULL; a new database
// therefore starts at 1.
base::Result<std::int64_t> next_share_id(sqlite::Db& db) {
  MONTARO_TRY(
      auto query,
      db.prepare(
          "SELECT 1 + MAX(IFNULL((SELECT MAX(id) FROM shares), 0), IFNULL((SELECT CAST(value AS "
          "INTEGER) FROM settings WHERE key = 'last_share_id'), 0))"));
  // A SELECT without FROM yields exactly one row, so the column can be read without checking for
  // one.
  MONTARO_TRY_VOID(query.step());
  MONTARO_TRY(auto id, query.column_int(0));
  MONTARO_TRY_VOID(db.run(
      "INSERT INTO settings (key, value) VALUES ('last_share_id', ?1) ON CONFLICT(key) DO UPDATE "
      "SET value = excluded.value",
      std::to_string(id)));
  return id;
}

base::Result<std::int64_t> insert_share(sqlite::Db& db, std::string_view folder,
                                        std::optional<std::int64_t> workspace_id,
                                        std::optional<std::string_view> project,
                                        const base::Clock& clock) {
  // The counter moves on before the row is inserted. When the insert fails, that id stays used up
  // unless the caller's transaction is rolled back.
  auto id = next_share_id(db);
  if (!id) return id;
  const std::int64_t now_secs = base::unix_seconds(clock);
  MONTARO_TRY_VOID(db.run(
      "INSERT INTO shares (id, folder, created_at, workspace_id, project, account) VALUES (?1, ?2, "
      "?3, ?4, ?5, (SELECT value FROM settings WHERE key = 'user_email'))",
      *id, folder, now_secs, workspace_id, project));
  return id;
}

base::Status delete_share_rows(sqlite::Db& db, std::int64_t share_id) {
  // The two deletes are separate statements: if the second one fails, the share row is already
  // gone unless the caller rolls back.
  if (auto row = db.run("DELETE FROM shares WHERE id = ?1", share_id); !row) return row;
  return db.run("DELETE FROM file_versions WHERE share_id = ?1", share_id);
}

bool share_is_auto(sqlite::Db& db, std::int64_t share_id) {
  auto query = db.query("SELECT auto FROM shares WHERE id = ?1", share_id);
  // Each failure ends in false, so a caller cannot tell an error from a share that is not
  // automatic.
  if (!query) return false;
  auto row = query->step();
  if (!row || !*row) return false;
  auto value = query->column_int(0);
  return value && *value != 0;
}

base::Result<bool> share_row_exists(sqlite::Db& db, std::int64_t share_id) {
  MONTARO_TRY(auto query, db.query("SELECT 1 FROM shares WHERE id = ?1", share_id));
  MONTARO_TRY(auto row, query.step());
  return row;
}

base::Result<std::optional<std::string>> share_folder(sqlite::Db& db, std::int64_t share_id) {
  MONTARO_TRY(auto text, share_text_column(db, "SELECT folder FROM shares WHERE id = ?1", share_id));
  // No row and no usable text become the same answer here; the same holds for the snapshot and the
  // former paths below.
  if (!text || !*text) return std::optional<std::string>();
  return std::optional<std::string>(std::move(**text));
}

base::Result<std::optional<engine::blobs::Snapshot>> load_snapshot(sqlite::Db& db,
                                                                   std::int64_t share_id) {
  MONTARO_TRY(auto text,
              share_text_column(db, "SELECT snapshot FROM shares WHERE id = ?1", share_id));
  if (!text || !*text) return std::optional<engine::blobs::Snapshot>();
  return parse_stored_snapshot(**text);
}

base::Status store_snapshot(sqlite::Db& db, std::int64_t share_id,
                            const engine::blobs::Snapshot& snapshot) {
  return db.run("UPDATE shares SET snapshot = ?2 WHERE id = ?1", share_id,
                stored_snapshot_text(snapshot));
}

base::Status set_share_project(sqlite::Db& db, std::int64_t share_id,
                               std::optional<std::string_view> project) {
  return db.run("UPDATE shares SET project = ?2 WHERE id = ?1", share_id, project);
}

base::Result<std::vector<std::string>> share_former_paths(sqlite::Db& db, std::int64_t share_id) {
  MONTARO_TRY(auto text,
              share_text_column(db, "SELECT former_paths FROM shares WHERE id = ?1", share_id));
  if (!text || !*text) return std::vector<std::string>();
  // An unreadable list counts as empty, so the next change of folder replaces it with a fresh one.
  auto list = json::read_text<std::vector<std::string>>(**text);
  if (!list) return std::vector<std::string>();
  return std::move(list).value();
}

// Adds the old folder first and removes the new one last, so a share never lists its current
// folder as a former one. Moving from /a back to /b with a list of [/b] gives [/b, /a] and then
// [/a]. When old and new are the same folder, the second step takes out what the first added.
base::Status set_share_folder(sqlite::Db& db, std::int64_t share_id, std::string_view new_folder,
                              std::string_view old_folder) {
  MONTARO_TRY(auto former, share_former_paths(db, share_id));
  std::vector<std::string> paths = std::move(former);
  // Folders are compared with same_folder_text rather than as plain strings, here and in the
  // removal below, so both steps agree on what counts as the same folder.
  const bool known = std::any_of(paths.begin(), paths.end(), [&](const std::string& p) {
    return places::same_folder_text(p, old_folder);
  });
  if (!known) paths.emplace_back(old_folder);
  std::erase_if(paths,
                [&](const std::string& p) { return places::same_folder_text(p, new_folder); });
  // Folder and list change in one statement, so neither can be stored without the other.
  return db.run("UPDATE shares SET folder = ?2, former_paths = ?3 WHERE id = ?1", share_id,
                new_folder, json::to_json(paths));
}

std::vector<base::Result<FileVersionRow>> history_rows(sqlite::Statement& query) {
  std::vector<base::Result<FileVersionRow>> rows;
  for (;;) {
    auto row = query.step();
    if (!row) {
      // A failed step ends the loop, since there is no row to go on from; a column that cannot be
      // read costs only its own row.
      rows.emplace_back(base::fail(std::move(row).error()));
      return rows;
    }
    if (!*row) return rows;
    auto path = query.column_text(0);
    auto blake3 = query.column_text(1);
    auto size = query.column_int(2);
    auto modified = query.column_int(3);
    auto first = query.column_int(4);
    auto last = query.column_int(5);
    base::Error error;
    // The first unreadable column, in the order of the query, supplies the row's error. The last
    // branch runs only when all six were read, which makes the dereferences there valid.
    if (!path)
      error = path.error();
    else if (!blake3)
      error = blake3.error();
    else if (!size)
      error = size.error();
    else if (!modified)
      error = modified.error();
    else if (!first)
      error = first.error();
    else if (!last)
      error = last.error();
    else {
      rows.emplace_back(FileVersionRow{*path, *blake3, *size, *modified, *first, *last});
      // Skips the error entry below, so each row adds exactly one element and the positions match
      // the query's rows.
      continue;
    }
    rows.emplace_back(base::fail(std::move(error)));
  }
}

base::Status set_share_workspace(sqlite::Db& db, std::int64_t share_id, std::int64_t workspace) {
  return db.run("UPDATE shares SET workspace_id = ?2 WHERE id = ?1", share_id, workspace);
}

base::Result<std::vector<std::int64_t>> share_ids_of_account(sqlite::Db& db,
                                                             std::string_view account) {
  MONTARO_TRY(auto rows, db.query("SELECT id FROM shares WHERE account = ?1", account));
  std::vector<std::int64_t> ids;
  for (;;) {
    MONTARO_TRY(auto more, rows.step());
    if (!more) return ids;
    MONTARO_TRY(auto id, rows.column_int(0));
    ids.push_back(id);
  }
}

}  // namespace montaro::shares
