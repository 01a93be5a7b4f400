#pragma once
// The folder of each workspace project on this PC: the rows of `project_folders`, the folder a
// project gets when none is recorded, the key folders are compared by, and the small reads of
// `folder_places` the downloads share. A project id of "" stands for the asset library and
// "artifacts" for the artifacts place.
//
// The functions that take a connection expect the caller to hold the database lock; those that
// take the state take it themselves and must be called without it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/places/path_match.hpp"
#include "app/server/records.hpp"
#include "base/error.hpp"
#include "sqlite/db.hpp"
#include "sqlite/row.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::places {

struct ProjectFolderRow {
  std::optional<std::string> path;
  bool decided = false;
  bool share_added = true;
  std::int64_t held = 0;
  bool operator==(const ProjectFolderRow&) const = default;
};
constexpr auto sqlite_row(const ProjectFolderRow*) {
  return sqlite::row<ProjectFolderRow>(
      "ProjectFolderRow", sqlite::column("path", &ProjectFolderRow::path),
      sqlite::column("decided", &ProjectFolderRow::decided),
      sqlite::column("share_added", &ProjectFolderRow::share_added),
      sqlite::column("held", &ProjectFolderRow::held));
}

struct ProjectFolderPathRow {
  std::int64_t workspace_id = 0;
  std::string project;
  std::string path;
  bool operator==(const ProjectFolderPathRow&) const = default;
};
constexpr auto sqlite_row(const ProjectFolderPathRow*) {
  return sqlite::row<ProjectFolderPathRow>(
      "ProjectFolderPathRow", sqlite::column("workspace_id", &ProjectFolderPathRow::workspace_id),
      sqlite::column("project", &ProjectFolderPathRow::project),
      sqlite::column("path", &ProjectFolderPathRow::path));
}

struct FolderPlaceRow {
  std::int64_t workspace_id = 0;
  std::string doc_id;
  std::string dest;
  bool operator==(const FolderPlaceRow&) const = default;
};
constexpr auto sqlite_row(const FolderPlaceRow*) {
  return sqlite::row<FolderPlaceRow>("FolderPlaceRow",
                                     sqlite::column("workspace_id", &FolderPlaceRow::workspace_id),
                                     sqlite::column("doc_id", &FolderPlaceRow::doc_id),
                                     sqlite::column("dest", &FolderPlaceRow::dest));
}

// One row of `shares`, as the project folders read it.
struct ShareRow {
  std::int64_t id = 0;
  std::string folder;
  std::optional<std::int64_t> workspace_id;
  std::optional<std::string> project;
  bool operator==(const ShareRow&) const = default;
};
constexpr auto sqlite_row(const ShareRow*) {
  return sqlite::row<ShareRow>("ShareRow", sqlite::column("id", &ShareRow::id),
                               sqlite::column("folder", &ShareRow::folder),
                               sqlite::column("workspace_id", &ShareRow::workspace_id),
                               sqlite::column("project", &ShareRow::project));
}

// An automatic share (the share of a project folder): project "" for the asset library.
struct AutoShareRow {
  std::int64_t id = 0;
  std::int64_t workspace_id = 0;
  std::string project;
  bool operator==(const AutoShareRow&) const = default;
};
constexpr auto sqlite_row(const AutoShareRow*) {
  return sqlite::row<AutoShareRow>("AutoShareRow", sqlite::column("id", &AutoShareRow::id),
                                   sqlite::column("workspace_id", &AutoShareRow::workspace_id),
                                   sqlite::column("project", &AutoShareRow::project));
}

// The project's row; none when it has none.
base::Result<std::optional<ProjectFolderRow>> project_folder_row(sqlite::Db& db,
                                                                 std::int64_t workspace,
                                                                 std::string_view project);
// Whether the project folder's added files are shared (project "" for none); switching it
// clears the folder's hold.
base::Status set_share_added(sqlite::Db& db, std::int64_t workspace_id, std::string_view project,
                             bool on);
// Moves the project's row to another workspace, replacing a row the project has there.
base::Status move_project_folder(sqlite::Db& db, std::int64_t from, std::int64_t to,
                                 std::string_view project);
// Records the project's folder; a row the project has keeps its other columns.
base::Status set_project_folder_path(sqlite::Db& db, std::int64_t workspace_id,
                                     std::string_view project, std::string_view path);
// The same, and the user has chosen that folder (never undone).
base::Status mark_folder_decided(sqlite::Db& db, std::int64_t workspace_id,
                                 std::string_view project, std::string_view path);
// Every share of this PC, by id.
base::Result<std::vector<ShareRow>> all_shares(sqlite::Db& db);
// Every automatic share that belongs to a workspace, in no particular order.
base::Result<std::vector<AutoShareRow>> auto_shares(sqlite::Db& db);
// Every row whose path is set, in no particular order.
base::Result<std::vector<ProjectFolderPathRow>> project_folder_paths(sqlite::Db& db);
// Every row of `folder_places`, by workspace and document id.
base::Result<std::vector<FolderPlaceRow>> all_folder_places(sqlite::Db& db);

// The ids, in document order, of the announcements of the project's shared folders: documents
// "share:…" whose scope is the project's scope key.
std::vector<std::string> project_share_docs(const std::vector<server::Doc>& docs,
                                            const std::optional<std::string>& project);

// The project's automatic share on this PC and its announcement's document id
// ("share:<this PC's device id>:<share id>"); none without one, without a stored device id or on
// a database error.
struct AutoShareOfProject {
  std::int64_t share_id = 0;
  std::string doc_id;
};
std::optional<AutoShareOfProject> auto_share_for_project(core::AppState& state,
                                                         std::int64_t workspace,
                                                         std::string_view project);

// How a project that leaves this PC names the place of a shared folder: for a project folder's
// share "C:\Montaro project files\" and the name with every ':' as '-' (the same text on every
// PC, so projects carry it between them), otherwise the sharing PC's own folder path.
std::string default_project_folder(std::string_view name, bool project_folder,
                                   std::string_view folder_path);

// The folder the project gets below the downloads root when nothing else decides it: the first
// free "<workspace name>[ (n)]/<project name>[ (n)]" there. Nothing is made on disk.
std::filesystem::path workspace_project_folders(core::AppState& state, std::int64_t workspace,
                                                std::string_view workspace_name,
                                                const std::optional<std::string>& project,
                                                const std::vector<server::Doc>& docs,
                                                const std::filesystem::path& downloads_root);

// The project's folder on this PC: the recorded one, else the folder two levels below the
// downloads root that holds one of its shared folders' places, else the one
// `workspace_project_folders` gives; none without a recorded folder and without a downloads root.
std::optional<std::filesystem::path> project_folder_state(core::AppState& state,
                                                          std::int64_t workspace,
                                                          std::string_view workspace_name,
                                                          const std::optional<std::string>& project,
                                                          const std::vector<server::Doc>& docs);

}  // namespace montaro::places
