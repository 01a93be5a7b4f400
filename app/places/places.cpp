/*
 * Keeps the record of where each shared folder of a workspace lies on this PC and how it came
 * there, one row for each workspace and document. The reads of a whole workspace go through
 * place_rows and then ask the disk about each folder, since existence is not stored. Most
 * functions work on the connection the caller passes in; workspace_folder_places takes the
 * database lock itself.
 */
#include "app/places/places.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/user_error.hpp"
#include "app/documents/documents.hpp"
#include "app/documents/workspace_names.hpp"
#include "app/places/downloads_root.hpp"
#include "app/places/path_match.hpp"
#include "app/places/project_folders.hpp"
#include "base/clock.hpp"
#include "base/try.hpp"

namespace montaro::places {

namespace {

namespace fs = std::filesystem;

// Owns its texts, so rows stay usable after the query has ended and the lock is released.
struct PlaceRow {
  std::string doc_id;
  std::string dest;
  std::string how;
};

// The workspace's rows that read as text; none when the statement fails.
base::Result<std::vector<PlaceRow>> place_rows(sqlite::Db& db, std::int64_t workspace) {
  MONTARO_TRY(
      auto query,
      db.query("SELECT doc_id, dest, how FROM folder_places WHERE workspace_id = ?1", workspace));
  std::vector<PlaceRow> rows;
  for (;;) {
    // A failing step gives up the whole read, rows already collected included, so a caller doesn't
    // take a partial list for a full one.
    MONTARO_TRY(auto row, query.step());
    if (!row) return rows;
    auto doc_id = query.column_text(0);
    auto dest = query.column_text(1);
    auto how = query.column_text(2);
    // One unreadable row is passed over and the others are still returned.
    if (!doc_id || !dest || !how) continue;
    rows.push_back({std::move(doc_id).value(), std::move(dest).value(), std::move(how).value()});
  }
}

}  // namespace

// A second call for the same workspace and document overwrites the folder, the manner and the
// time; the earlier place is not kept.
base::Status upsert_folder_place(sqlite::Db& db, std::int64_t workspace, std::string_view doc_id,
                                 std::string_view dest, std::string_view how,
                                 const base::Clock& clock) {
  const std::int64_t at = base::unix_seconds(clock);
  return db.run(
      "INSERT INTO folder_places (workspace_id, doc_id, dest, how, at) VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(workspace_id, doc_id) DO UPDATE SET dest = excluded.dest, how = excluded.how, "
      "at = excluded.at",
      workspace, doc_id, dest, how, at);
}

// Matching `dest` spares a row that has since been pointed at another folder. A single row in
// pulls or received for the document, whatever its destination, is enough to keep the place.
base::Status forget_unearned_place(sqlite::Db& db, std::int64_t workspace, std::string_view doc_id,
                                   std::string_view dest) {
  return db.run(
      "DELETE FROM folder_places WHERE workspace_id = ?1 AND doc_id = ?2 AND dest = ?3 "
      "AND how = 'download' "
      "AND NOT EXISTS (SELECT 1 FROM pulls WHERE workspace_id = ?1 AND doc_id = ?2) "
      "AND NOT EXISTS (SELECT 1 FROM received WHERE workspace_id = ?1 AND doc_id = ?2)",
      workspace, doc_id, dest);
}

base::Result<std::optional<std::string>> folder_place_dest(sqlite::Db& db, std::int64_t workspace,
                                                           std::string_view doc_id) {
  MONTARO_TRY(auto query,
              db.query("SELECT dest FROM folder_places WHERE workspace_id = ?1 AND doc_id = ?2",
                       workspace, doc_id));
  MONTARO_TRY(auto row, query.step());
  // No row is an empty optional, not an error. A destination that can't be read as text is an
  // error here, whereas place_rows skips it.
  if (!row) return std::optional<std::string>();
  MONTARO_TRY(auto dest, query.column_text(0));
  return std::optional<std::string>(std::move(dest));
}

base::Result<std::vector<PlaceRecord>> workspace_places(sqlite::Db& db, std::int64_t workspace) {
  MONTARO_TRY(auto rows, place_rows(db, workspace));
  std::vector<PlaceRecord> places;
  places.reserve(rows.size());
  for (PlaceRow& row : rows) {
    // Must come before the next line, which moves `dest` out of the row.
    const bool exists = places::is_folder(row.dest);
    places.push_back({std::move(row.doc_id), std::move(row.dest), std::move(row.how), exists});
  }
  return places;
}

std::vector<fs::path> workspace_folder_places(core::AppState& state, std::int64_t workspace,
                                              const std::vector<server::Doc>& docs,
                                              const std::optional<std::string>& project,
                                              const std::optional<fs::path>& project_folder) {
  const std::vector<std::string> ids = places::project_share_docs(docs, project);
  if (ids.empty()) return {};
  std::vector<PlaceRow> rows;
  {
    // The lock ends with this block, so the disk checks below, which may be slow, don't hold up
    // other users of the database.
    auto connection = state.lock_database();
    auto read = place_rows(connection->db, workspace);
    // A failed read looks the same to the caller as a workspace with no places.
    if (!read) return {};
    rows = std::move(read).value();
  }
  std::vector<fs::path> kept;
  for (const PlaceRow& row : rows) {
    if (row.how == "located") continue;
    if (std::find(ids.begin(), ids.end(), row.doc_id) == ids.end()) continue;
    if (!places::is_folder(row.dest)) continue;
    std::error_code ec;
    // is_folder follows links, so the link left by a moved folder passes it. symlink_status sees
    // the link itself and drops it.
    if (fs::is_symlink(fs::symlink_status(row.dest, ec))) continue;
    // A place that is the project's folder or lies below it adds nothing to that folder: with
    // "/p/Ep 12", the place "/p/Ep 12/Footage" is left out.
    if (project_folder && places::same_path(row.dest, project_folder->string())) continue;
    kept.emplace_back(row.dest);
  }
  return kept;
}

// The whole name is cleaned, not just the person's part. Only the path is put together; no folder
// is made.
fs::path versions_folder_path(const fs::path& folder, std::string_view person) {
  return folder / core::safe_file_name("Project versions (" + std::string(person) + ")");
}

}  // namespace montaro::places
