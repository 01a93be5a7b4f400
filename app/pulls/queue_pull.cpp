#include "app/pulls/queue_pull.hpp"

#include <algorithm>
#include <filesystem>

#include "app/core/activity.hpp"
#include "app/core/adapted_texts.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/places/downloads_root.hpp"
#include "app/places/own_folders.hpp"
#include "app/places/path_match.hpp"
#include "app/places/places.hpp"
#include "app/places/project_folders.hpp"
#include "app/pulls/pull_events.hpp"
#include "app/pulls/pull_rows.hpp"
#include "app/pulls/pull_worker.hpp"
#include "app/shares/fetch_announcement.hpp"
#include "base/clock.hpp"
#include "base/fill.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "engine/blobs/catalog_check.hpp"

namespace montaro::pulls {

namespace {

constexpr std::string_view k_share_gone = "That shared folder is no longer shared.";
constexpr std::string_view k_no_ticket = "a ticket or a shared folder is needed";
constexpr std::string_view k_path_outside = "A chosen file lies outside the shared folder.";

// Without a downloads root a download may still go into a project's folder, or one inside it.
bool in_project_folder(core::AppState& state, std::string_view dest) {
  std::vector<places::ProjectFolderPathRow> rows;
  {
    auto connection = state.lock_database();
    if (auto read = places::project_folder_paths(connection->db)) rows = std::move(*read);
  }
  for (const auto& row : rows) {
    if (places::same_path(dest, row.path)) return true;
  }
  return false;
}

// What the row is made of: its ticket and label and, for a shared folder, where it comes from.
struct Source {
  std::string ticket;
  std::string label;
  std::optional<ExpectedMaps> maps;
  std::optional<std::string> project;
};

std::string database_error(const base::Error& error) { return base::error_text(error); }

// A download of the whole folder that is queued, running or waiting to try again.
base::Result<std::optional<std::int64_t>> whole_folder_under_way(sqlite::Db& db,
                                                                 std::int64_t workspace,
                                                                 const std::string& doc_id) {
  MONTARO_TRY(
      auto query,
      db.query("SELECT id FROM pulls WHERE workspace_id = ?1 AND doc_id = ?2 AND paths IS NULL "
               "AND status IN ('queued', 'running', 'waiting') ORDER BY id LIMIT 1",
               workspace, doc_id));
  MONTARO_TRY(auto row, query.step());
  if (!row) return std::optional<std::int64_t>();
  MONTARO_TRY(auto id, query.column_int(0));
  return std::optional<std::int64_t>(id);
}

struct Inserted {
  std::int64_t id = 0;
  // false: the folder was already on its way down, and `id` is that download
  bool fresh = true;
};

// The row, its source and the folder's first place, written together: a row left without its
// source would still fetch the folder, as a bare ticket, after the user was told it failed.
// Asked twice for a whole folder, it answers the download already under way instead of fetching
// the same files a second time; the check sits in the same transaction, so two requests at once
// still make one row.
base::Result<Inserted> insert_pull(sqlite::Db& db, const PullRequest& request,
                                   const std::string& dest, const Source& source,
                                   const base::Clock& clock) {
  auto transaction = sqlite::Transaction::begin(db, sqlite::Transaction::Lock::immediate);
  if (!transaction) return base::fail(database_error(transaction.error()));
  if (source.maps && !request.paths) {
    auto running = whole_folder_under_way(db, *request.workspace, *request.doc_id);
    if (!running) return base::fail(database_error(running.error()));
    if (*running) return Inserted{**running, false};
  }
  const std::int64_t now = base::unix_seconds(clock);
  std::optional<std::string> paths;
  if (request.paths) paths = paths_json(*request.paths);
  // A download's id names its partial and working folders, whose removal runs after it is
  // forgotten; so an id is never given twice, even once its row is gone.
  auto insert = db.query(
      "INSERT INTO pulls (id, ticket, dest, paths, status, created_at, updated_at, label) "
      "VALUES (MAX(COALESCE((SELECT MAX(id) FROM pulls), 0), "
      "COALESCE((SELECT CAST(value AS INTEGER) FROM settings WHERE key = 'pull_id_high'), 0)) + 1, "
      "?1, ?2, ?3, 'queued', ?4, ?4, ?5)",
      source.ticket, dest, paths, now, source.label);
  if (!insert) return base::fail(database_error(insert.error()));
  if (auto ran = insert->run(); !ran) return base::fail(database_error(ran.error()));
  const std::int64_t id = db.last_insert_rowid();
  if (auto high = db.run("INSERT INTO settings (key, value) VALUES ('pull_id_high', ?1) "
                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                         std::to_string(id));
      !high) {
    return base::fail(database_error(high.error()));
  }

  if (source.maps) {
    const std::int64_t workspace = *request.workspace;
    const std::string& doc_id = *request.doc_id;
    auto stored = set_pull_source(db, id, workspace, doc_id, source.maps->blake3, source.project,
                                  source.maps->sha256);
    if (!stored) return base::fail(database_error(stored.error()));
    auto place = places::folder_place_dest(db, workspace, doc_id);
    if (!place) return base::fail(database_error(place.error()));
    // The first destination chosen becomes the folder's place; a later one changes nothing.
    if (!*place) {
      auto placed = places::upsert_folder_place(db, workspace, doc_id, dest, "download", clock);
      if (!placed) return base::fail(database_error(placed.error()));
    }
  }
  if (auto committed = transaction->commit(); !committed) {
    return base::fail(database_error(committed.error()));
  }
  return Inserted{id, true};
}

}  // namespace

namespace {

// "files" after every count but one; the label is shown as it is, on Home among other places.
std::string_view files_word(std::uint64_t count) { return count == 1 ? "file" : "files"; }

}  // namespace

std::string pull_label_text(const std::optional<std::string>& folder_name, std::uint64_t files,
                            const std::optional<std::vector<std::string>>& paths) {
  if (folder_name) {
    if (!paths) {
      return "all of " + *folder_name + " (" + std::to_string(files) + " " +
             std::string(files_word(files)) + ")";
    }
    return std::to_string(paths->size()) + " of " + std::to_string(files) + " " +
           std::string(files_word(files)) + " from " + *folder_name;
  }
  if (!paths) return "everything (ticket)";
  return std::to_string(paths->size()) + " chosen " + std::string(files_word(paths->size())) +
         " (ticket)";
}

base::Result<std::int64_t> queue_pull(core::AppState& state, const PullRequest& request,
                                      const ActivityLog& log) {
  const std::string dest(base::trim_white_space(request.dest));
  if (!places::downloads_root_dir(state) && !in_project_folder(state, dest)) {
    return base::fail(std::string(places::k_choose_downloads_first));
  }
  // Files land in a folder of this PC, so only an absolute path of this PC will do.
  if (dest.empty() || places::windows_form(dest) || !std::filesystem::path(dest).is_absolute()) {
    return base::fail(base::fill(core::k_not_full_folder_path, {dest}));
  }
  if (places::overlaps_own_folders(state, dest))
    return base::fail(std::string(places::k_own_data_folder));
  // Such a path is never in a catalog, so the download would wait for it for ever; written
  // below the destination, it could land anywhere.
  if (request.paths &&
      !std::all_of(request.paths->begin(), request.paths->end(), [](const std::string& path) {
        return engine::blobs::safe_relative_path(path);
      })) {
    return base::fail(std::string(k_path_outside));
  }

  const bool shared_folder = request.workspace && request.doc_id;
  Source source;
  if (shared_folder) {
    MONTARO_TRY(auto fetched,
                shares::fetch_announcement(state, *request.workspace, *request.doc_id));
    if (!fetched) return base::fail(std::string(k_share_gone));
    const shares::ShareAnnouncement& announcement = *fetched;
    source.ticket = announcement.ticket;
    source.label = pull_label_text(announcement.folder_name, announcement.files, request.paths);
    source.maps = expected_maps(announcement.catalog, request.paths);
    source.project = announcement.project;
  } else {
    source.ticket = std::string(base::trim_white_space(request.ticket.value_or("")));
    source.label = pull_label_text(std::nullopt, 0, request.paths);
  }
  if (source.ticket.empty()) return base::fail(std::string(k_no_ticket));

  MONTARO_TRY(auto inserted, [&] {
    auto connection = state.lock_database();
    return insert_pull(connection->db, request, dest, source, state.services().clock);
  }());
  if (!inserted.fresh) return inserted.id;
  const std::int64_t id = inserted.id;

  const std::optional<std::int64_t> workspace =
      shared_folder ? request.workspace : std::optional<std::int64_t>();
  const std::string text = "Queued: " + source.label;
  if (log) {
    log(state, "queued", text, workspace, source.project);
  } else {
    core::log_activity(state, "queued", text, workspace, source.project);
  }
  emit_pulls_changed(state);
  wake_pull_worker(state);
  return id;
}

}  // namespace montaro::pulls
