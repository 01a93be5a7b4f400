/*
 * Keeps and answers where this PC puts the shared folders of a workspace. The small database
 * functions write, drop and read the rows of folder_places, one per workspace and share document.
 * Two loaders get a share's announcement from the server, one with messages for the user and one
 * that treats a missing share as no result. The download place builds on both: a recorded place
 * wins, otherwise a free name in the project folder is worked out. The database lock is held in
 * short blocks that end before server calls or looks at the disk.
 */
#include "app/pulls/places.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/user_error.hpp"
#include "app/documents/documents.hpp"
#include "app/documents/workspace_names.hpp"
#include "app/project_folders/project_folders.hpp"
#include "app/pulls/downloads_root.hpp"
#include "app/shares/path_match.hpp"
#include "base/clock.hpp"
#include "base/try.hpp"

namespace montaro::pulls {

namespace {

namespace fs = std::filesystem;

// Owns its texts, so the rows stay usable after the query and the database lock are gone.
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
    MONTARO_TRY(auto row, query.step());
    if (!row) return rows;
    auto doc_id = query.column_text(0);
    auto dest = query.column_text(1);
    auto how = query.column_text(2);
    // One unreadable row is skipped, so it doesn't cost the caller the others.
    if (!doc_id || !dest || !how) continue;
    rows.push_back({std::move(doc_id).value(), std::move(dest).value(), std::move(how).value()});
  }
}

// A look that fails counts as no folder and doesn't throw. Links are followed, so a link to a
// folder passes as one.
bool is_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

// A second write for the same workspace and document replaces the destination, the kind and the
// time, so the latest place is the one kept. The ON CONFLICT clause needs a unique key over those
// two columns.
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

// Removes a download's place that nothing came of. A single pull or received row for the share
// keeps it, and so does a row that now names another destination or was recorded in another way
// than by a download.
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
  if (!row) return std::optional<std::string>();
  // Unlike in place_rows, text that can't be read is an error here: as an empty result it would
  // look as if no place had been recorded.
  MONTARO_TRY(auto dest, query.column_text(0));
  return std::optional<std::string>(std::move(dest));
}

base::Result<std::vector<PlaceRecord>> workspace_places(sqlite::Db& db, std::int64_t workspace) {
  MONTARO_TRY(auto rows, place_rows(db, workspace));
  std::vector<PlaceRecord> places;
  places.reserve(rows.size());
  for (PlaceRow& row : rows) {
    // Looked up before the next line moves the text out of the row. A place whose folder is gone
    // is still listed, with false.
    const bool exists = is_folder(row.dest);
    places.push_back({std::move(row.doc_id), std::move(row.dest), std::move(row.how), exists});
  }
  return places;
}

// Checks the workspace first and then the document, so the user is told which of the two is no
// longer there. Server errors are turned into user messages on the way.
base::Result<LoadedAnnouncement> load_announcement(core::AppState& state, std::int64_t workspace,
                                                   std::string_view doc_id) {
  const server::ApiClient client = server::session_client(state);
  auto workspaces = server::workspaces_with_names(client);
  if (!workspaces) return base::fail(core::user_error(state, std::move(workspaces).error()));
  auto found = std::find_if(workspaces->begin(), workspaces->end(),
                            [&](const server::Workspace& w) { return w.id.value == workspace; });
  if (found == workspaces->end()) return base::fail(std::string(k_workspace_not_yours));

  auto docs = server::workspace_docs(client, server::WorkspaceId(workspace));
  if (!docs) return base::fail(core::user_error(state, std::move(docs).error()));
  auto doc = std::find_if(docs->begin(), docs->end(),
                          [&](const server::Doc& d) { return d.id == doc_id; });
  if (doc == docs->end()) return base::fail(std::string(k_no_longer_shared));
  MONTARO_TRY(auto announcement, shares::parse_share_announcement(doc->body));
  // found and doc point into the two lists, so the name is moved out and the body parsed before
  // either list goes away.
  return LoadedAnnouncement{std::move(found->name), std::move(docs).value(),
                            std::move(announcement)};
}

// An announcement that can't be parsed gives the same empty result as a document that isn't there;
// only a failed request is an error, passed on unchanged.
base::Result<std::optional<shares::ShareAnnouncement>> fetch_announcement(core::AppState& state,
                                                                          std::int64_t workspace,
                                                                          std::string_view doc_id) {
  const server::ApiClient client = server::session_client(state);
  MONTARO_TRY(auto docs, server::workspace_docs(client, server::WorkspaceId(workspace)));
  for (const server::Doc& doc : docs) {
    if (doc.id != doc_id) continue;
    auto announcement = shares::parse_share_announcement(doc.body);
    if (!announcement) return std::optional<shares::ShareAnnouncement>();
    return std::optional<shares::ShareAnnouncement>(std::move(announcement).value());
  }
  return std::optional<shares::ShareAnnouncement>();
}

base::Result<std::string> download_place_for(core::AppState& state, std::int64_t workspace,
                                             std::string_view doc_id) {
  {
    // The lock ends with this block, before the server is asked.
    auto connection = state.lock_database();
    auto recorded = folder_place_dest(connection->db, workspace, doc_id);
    if (!recorded) return base::fail(base::error_text(recorded.error()));
    // A recorded place is returned as it stands, without asking the server or checking that the
    // folder exists.
    if (*recorded) return std::move(**recorded);
  }
  MONTARO_TRY(auto loaded, load_announcement(state, workspace, doc_id));
  const auto folder = project_folders::project_folder_state(
      state, workspace, loaded.workspace_name, loaded.announcement.project, loaded.docs);
  if (!folder) return base::fail(std::string(k_choose_downloads_first));

  // Keys of places already recorded, so two shares with the same folder name don't get one folder.
  // What lies on the disk is not looked at.
  std::set<std::string> taken;
  {
    auto connection = state.lock_database();
    auto places = project_folders::all_folder_places(connection->db);
    if (!places) return base::fail(base::error_text(places.error()));
    for (const project_folders::FolderPlaceRow& place : *places) {
      taken.insert(project_folders::folder_key(place.dest));
    }
  }
  // The name comes from another PC: made one safe component before it is joined.
  const std::string name = core::safe_file_name(loaded.announcement.folder_name);
  fs::path candidate = *folder / name;
  // With "Footage" taken the next tries are "Footage (2)", then "Footage (3)", until one is free.
  // The path is only worked out: it is neither created nor recorded here.
  for (std::uint64_t n = 2; taken.contains(project_folders::folder_key(candidate.string())); ++n) {
    candidate = *folder / (name + " (" + std::to_string(n) + ")");
  }
  return candidate.string();
}

// The folders in which shares of this project were placed, fit to be used as they are. It has no
// way to report an error: a failed read gives an empty list.
std::vector<fs::path> workspace_folder_places(core::AppState& state, std::int64_t workspace,
                                              const std::vector<server::Doc>& docs,
                                              const std::optional<std::string>& project,
                                              const std::optional<fs::path>& project_folder) {
  const std::vector<std::string> ids = project_folders::project_share_docs(docs, project);
  if (ids.empty()) return {};
  std::vector<PlaceRow> rows;
  {
    auto connection = state.lock_database();
    auto read = place_rows(connection->db, workspace);
    if (!read) return {};
    rows = std::move(read).value();
  }
  std::vector<fs::path> kept;
  for (const PlaceRow& row : rows) {
    // A place recorded as "located" is left out even when its folder is there.
    if (row.how == "located") continue;
    if (std::find(ids.begin(), ids.end(), row.doc_id) == ids.end()) continue;
    if (!is_folder(row.dest)) continue;
    std::error_code ec;
    // is_folder has followed the link, so a link to a folder gets this far; symlink_status looks
    // at the entry itself and drops it.
    if (fs::is_symlink(fs::symlink_status(row.dest, ec))) continue;
    // A share placed at the project folder itself would otherwise list that folder as one of its
    // own places.
    if (project_folder && shares::same_path(row.dest, project_folder->string())) continue;
    kept.emplace_back(row.dest);
  }
  return kept;
}

// The whole name goes through safe_file_name, since the person's name may hold characters, such as
// a slash, that would split it into several folders. Only the path is built; nothing is created.
fs::path versions_folder_path(const fs::path& folder, std::string_view person) {
  return folder / core::safe_file_name("Project versions (" + std::string(person) + ")");
}

}  // namespace montaro::pulls
