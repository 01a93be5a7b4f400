/*
 * Reads and writes the rows of `pulls`, and builds the maps from path to hash that are kept in
 * them as JSON text. set_pull_source stores such a map and pull_source decodes it again. The
 * updates by id do not look at the row's present status, and an id without a row is no error to
 * SQL; a caller that must not overwrite a user's change has to check the row first while it holds
 * the database. Deleting touches more than one table's worth of state and therefore runs in a
 * transaction.
 */
#include "app/pulls/pull_rows.hpp"

#include <algorithm>

#include "app/places/places.hpp"
#include "base/clock.hpp"
#include "base/try.hpp"
#include "json/records.hpp"
#include "json/writer.hpp"

namespace montaro::pulls {

// Without a choice the whole catalog is taken; an empty choice, in contrast, takes nothing. If the
// catalog lists a.mov first with h1 and later with h2, h1 stays and the later entry is dropped
// together with its SHA-256.
ExpectedMaps expected_maps(const std::vector<shares::CatalogItem>& catalog,
                           const std::optional<std::vector<std::string>>& chosen) {
  std::set<std::string, std::less<>> picked;
  if (chosen) picked.insert(chosen->begin(), chosen->end());
  ExpectedMaps maps;
  for (const auto& item : catalog) {
    if (chosen && !picked.contains(item.path)) continue;
    // The first entry of a path decides both maps, so they never disagree.
    if (!maps.blake3.emplace(item.path, item.blake3).second) continue;
    // A file without a SHA-256 is left out instead of stored with an empty text, so this map can
    // hold fewer paths than the other.
    if (!item.sha256.empty()) maps.sha256.emplace(item.path, item.sha256);
  }
  return maps;
}

std::string paths_json(const std::vector<std::string>& paths) { return json::to_json(paths); }

std::string hash_map_json(const HashMap& map) { return json::to_json(map); }

// Keeps the order of the choice, and a path chosen twice is reported twice.
std::vector<std::string> missing_chosen_paths(const std::vector<std::string>& chosen,
                                              const std::set<std::string, std::less<>>& catalog) {
  std::vector<std::string> missing;
  for (const auto& path : chosen) {
    if (!catalog.contains(path)) missing.push_back(path);
  }
  return missing;
}

namespace {

// `pulls` as a download's source reads it, before the stored map is decoded.
struct SourceColumns {
  std::optional<std::int64_t> workspace;
  std::optional<std::string> doc_id;
  std::optional<std::string> expected;
};
// The unnamed pointer only selects the overload by row type; it is not read.
constexpr auto sqlite_row(const SourceColumns*) {
  return sqlite::row<SourceColumns>("SourceColumns",
                                    sqlite::column("workspace_id", &SourceColumns::workspace),
                                    sqlite::column("doc_id", &SourceColumns::doc_id),
                                    sqlite::column("expected", &SourceColumns::expected));
}

// What forgetting a download needs of its row.
struct DeletedPull {
  std::string dest;
  std::optional<std::int64_t> workspace;
  std::optional<std::string> doc_id;
};
constexpr auto sqlite_row(const DeletedPull*) {
  return sqlite::row<DeletedPull>("DeletedPull", sqlite::column("dest", &DeletedPull::dest),
                                  sqlite::column("workspace_id", &DeletedPull::workspace),
                                  sqlite::column("doc_id", &DeletedPull::doc_id));
}

}  // namespace

base::Result<std::vector<PullRow>> recent_pulls(sqlite::Db& db) {
  return query_pulls(db,
                     "SELECT " + core::k_pull_columns + " FROM pulls ORDER BY id DESC LIMIT 200");
}

// SQLite takes a negative limit as no limit.
base::Result<std::vector<PullReportRow>> report_pulls(sqlite::Db& db, std::int64_t limit) {
  return sqlite::query_rows<PullReportRow>(
      db,
      "SELECT id, status, COALESCE(label, ''), attempts, error, detail, route FROM pulls "
      "ORDER BY id DESC LIMIT ?1",
      limit);
}

// Paused, failed and done rows are left out: nothing continues them without the user.
base::Result<std::vector<UnfinishedPull>> unfinished_pulls(sqlite::Db& db) {
  return sqlite::query_rows<UnfinishedPull>(
      db, "SELECT " + sqlite::select_list<UnfinishedPull>() +
              " FROM pulls WHERE status IN ('running', 'queued', 'waiting')");
}

// The newest by time of change, not by id, as an older download may finish last. Finished rows
// without a route are passed over.
base::Result<std::optional<std::string>> last_done_route(sqlite::Db& db) {
  MONTARO_TRY(auto query, db.prepare("SELECT route FROM pulls WHERE status = 'done' AND route IS "
                                     "NOT NULL ORDER BY updated_at DESC LIMIT 1"));
  MONTARO_TRY(auto row, query.step());
  if (!row) return std::optional<std::string>();
  MONTARO_TRY(auto route, query.column_text(0));
  return std::optional<std::string>(std::move(route));
}

std::vector<std::string> pull_dests(sqlite::Db& db, std::int64_t workspace,
                                    std::string_view doc_id) {
  auto query = db.query("SELECT DISTINCT dest FROM pulls WHERE workspace_id = ?1 AND doc_id = ?2",
                        workspace, doc_id);
  // A failed query looks the same to the caller as a folder without downloads.
  if (!query) return {};
  return sqlite::texts_passing_over_bad_rows(*query);
}

// Takes every running row, so it may only be called while no download runs, or a live one would be
// queued a second time. Waiting rows keep their planned time.
base::Status requeue_interrupted_pulls(sqlite::Db& db, std::int64_t now) {
  return db.run(
      "UPDATE pulls SET status = 'queued', next_try_at = 0, updated_at = ?1 "
      "WHERE status IN ('running', 'interrupted')",
      now);
}

// Returns the destination of the deleted row, or nothing when there was none.
base::Result<std::optional<std::string>> delete_pull(sqlite::Db& db, std::int64_t id) {
  MONTARO_TRY(auto transaction,
              sqlite::Transaction::begin(db, sqlite::Transaction::Lock::immediate));
  MONTARO_TRY(auto query,
              db.query("DELETE FROM pulls WHERE id = ?1 RETURNING dest, workspace_id, doc_id", id));
  MONTARO_TRY(auto row, query.step());
  if (!row) return std::optional<std::string>();
  MONTARO_TRY(auto deleted, sqlite::read_row<DeletedPull>(query));
  // Brings the DELETE to its end first, because SQLite refuses to commit while a writing statement
  // is still under way.
  MONTARO_TRY_VOID(query.run());
  // A download by ticket alone has no folder to look up. If forgetting the place fails, the
  // function returns before the commit, so the row is not lost without it.
  if (deleted.workspace && deleted.doc_id) {
    MONTARO_TRY_VOID(
        places::forget_unearned_place(db, *deleted.workspace, *deleted.doc_id, deleted.dest));
  }
  MONTARO_TRY_VOID(transaction.commit());
  return std::optional<std::string>(std::move(deleted.dest));
}

base::Result<std::optional<PullSource>> pull_source(sqlite::Db& db, std::int64_t id) {
  MONTARO_TRY(auto row,
              sqlite::query_row<SourceColumns>(
                  db, "SELECT workspace_id, doc_id, expected FROM pulls WHERE id = ?1", id));
  // A missing row and a download without a shared folder give the same empty result.
  if (!row || !row->workspace || !row->doc_id) return std::optional<PullSource>();
  PullSource source{*row->workspace, std::move(*row->doc_id), {}};
  if (row->expected) {
    // A stored map that cannot be decoded leaves expected empty and is not an error, so the source
    // itself can still be used.
    if (auto map = json::read_text<HashMap>(*row->expected)) source.expected = std::move(*map);
  }
  return std::optional<PullSource>(std::move(source));
}

base::Result<PullLabel> pull_label(sqlite::Db& db, std::int64_t id) {
  MONTARO_TRY(auto row, sqlite::query_row<PullLabel>(
                            db,
                            "SELECT COALESCE(label, 'a download'), workspace_id, project FROM "
                            "pulls WHERE id = ?1",
                            id));
  // Unlike pull_source, a missing row is an error here.
  if (!row) return base::fail("no download with id " + std::to_string(id));
  return std::move(*row);
}

base::Status set_pull_source(sqlite::Db& db, std::int64_t id, std::int64_t workspace,
                             std::string_view doc_id, const HashMap& expected,
                             const std::optional<std::string>& project,
                             const HashMap& expected_sha256) {
  return db.run(
      "UPDATE pulls SET workspace_id = ?2, doc_id = ?3, expected = ?4, project = ?5, "
      "expected_sha256 = ?6 WHERE id = ?1",
      id, workspace, doc_id, hash_map_json(expected), project, hash_map_json(expected_sha256));
}

// next_try_at is a point in Unix seconds, not a delay: the caller adds the delay to its own time.
base::Status set_pull_waiting(sqlite::Db& db, std::int64_t id, std::int64_t next_try_at,
                              std::string_view error, const base::Clock& clock) {
  return db.run(
      "UPDATE pulls SET status = 'waiting', next_try_at = ?2, error = ?3, updated_at = ?4 "
      "WHERE id = ?1",
      id, next_try_at, error, base::unix_seconds(clock));
}

// Without an error the old sentence is cleared. next_try_at keeps its value.
base::Status set_pull_status(sqlite::Db& db, std::int64_t id, std::string_view status,
                             const std::optional<std::string>& error,
                             const base::Clock& clock) {
  return db.run("UPDATE pulls SET status = ?2, error = ?3, updated_at = ?4 WHERE id = ?1", id,
                status, error, base::unix_seconds(clock));
}

base::Status requeue_pull(sqlite::Db& db, std::int64_t id, const base::Clock& clock) {
  return db.run(
      "UPDATE pulls SET status = 'queued', next_try_at = 0, error = NULL, updated_at = ?2 "
      "WHERE id = ?1",
      id, base::unix_seconds(clock));
}

// Leaves updated_at alone, as the note below does, so a late detail does not change which finished
// download last_done_route finds.
base::Status set_pull_detail(sqlite::Db& db, std::int64_t id, std::string_view text) {
  return db.run("UPDATE pulls SET detail = ?2 WHERE id = ?1", id, text);
}

base::Status set_pull_note(sqlite::Db& db, std::int64_t id, std::string_view text) {
  return db.run("UPDATE pulls SET note = ?2 WHERE id = ?1", id, text);
}

}  // namespace montaro::pulls
