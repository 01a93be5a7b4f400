/*
 * Reads and writes the rows that tie a project to a folder on this PC, and works out a folder for
 * a project that has none recorded. `project_folder_state` is the way in: it tries the recorded
 * path, then the place of a downloaded share, and last lets `workspace_project_folders` pick a
 * free name. Both copy what they need under the database lock and release it before they look at
 * the disk. A folder worked out this way is not recorded here, so the answer can change as rows
 * and folders do.
 */
#include "app/places/project_folders.hpp"

#include <algorithm>
#include <system_error>

#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/documents/documents.hpp"
#include "app/places/downloads_root.hpp"
#include "app/places/path_match.hpp"
#include "app/structure/structure_docs.hpp"
#include "app/core/settings.hpp"
#include "base/try.hpp"
#include "base/unicode.hpp"

namespace montaro::places {

namespace {

namespace fs = std::filesystem;

// The project's folder name: its document's name, or what stands for the two places.
std::string project_name(const std::optional<std::string>& project,
                         const std::vector<server::Doc>& docs) {
  if (!project) return "Asset library";
  if (*project == "artifacts") return "Artifacts";
  const std::string id = "project:" + *project;
  for (const server::Doc& doc : docs) {
    if (doc.id != id) continue;
    auto read = structure::parse_project_doc(doc.body);
    return read ? read->name : "Project";
  }
  return "Project";
}

bool has_project_doc(const std::vector<server::Doc>& docs, std::string_view project) {
  const std::string id = "project:" + std::string(project);
  return std::any_of(docs.begin(), docs.end(), [&](const server::Doc& d) { return d.id == id; });
}

// The first of base/name, base/name (2), ... whose key `refused` lets through.
template <class Refused>
fs::path first_free_folder(const fs::path& base, const std::string& name, Refused refused) {
  fs::path candidate = base / name;
  // Counting starts at 2: "Film", "Film (2)", "Film (3)". `refused` is given the folder key, not
  // the path, so it must compare with keys. There is no upper limit; the loop ends only because
  // `refused` turns down a finite number of candidates.
  for (std::uint64_t n = 2; refused(folder_key(candidate.string())); ++n) {
    candidate = base / (name + " (" + std::to_string(n) + ")");
  }
  return candidate;
}

}  // namespace

base::Result<std::optional<ProjectFolderRow>> project_folder_row(sqlite::Db& db,
                                                                 std::int64_t workspace,
                                                                 std::string_view project) {
  return sqlite::query_row<ProjectFolderRow>(
      db,
      "SELECT " + sqlite::select_list<ProjectFolderRow>() +
          " FROM project_folders WHERE workspace_id = ?1 AND project = ?2",
      workspace, project);
}

base::Status set_share_added(sqlite::Db& db, std::int64_t workspace_id, std::string_view project,
                             bool on) {
  // A new row takes the table's defaults for its other columns. A row that is there keeps its path
  // and its decided flag.
  return db.run(
      "INSERT INTO project_folders (workspace_id, project, share_added) VALUES (?1, ?2, ?3)\n"
      "         ON CONFLICT(workspace_id, project) DO UPDATE SET share_added = "
      "excluded.share_added, held = 0",
      workspace_id, project, on ? 1 : 0);
}

base::Status move_project_folder(sqlite::Db& db, std::int64_t from, std::int64_t to,
                                 std::string_view project) {
  // A row that already has the target's workspace and project is deleted by OR REPLACE, with its
  // path and flags. Without a row in `from` nothing is updated, and the target's row stays.
  return db.run(
      "UPDATE OR REPLACE project_folders SET workspace_id = ?2 WHERE workspace_id = ?1 AND "
      "project = ?3",
      from, to, project);
}

base::Status set_project_folder_path(sqlite::Db& db, std::int64_t workspace_id,
                                     std::string_view project, std::string_view path) {
  return db.run(
      "INSERT INTO project_folders (workspace_id, project, path) VALUES (?1, ?2, ?3)\n"
      "         ON CONFLICT(workspace_id, project) DO UPDATE SET path = excluded.path",
      workspace_id, project, path);
}

base::Status mark_folder_decided(sqlite::Db& db, std::int64_t workspace_id,
                                 std::string_view project, std::string_view path) {
  // The path goes first because it creates the row if needed; the UPDATE alone would change
  // nothing for a project without one.
  MONTARO_TRY_VOID(set_project_folder_path(db, workspace_id, project, path));
  return db.run("UPDATE project_folders SET decided = 1 WHERE workspace_id = ?1 AND project = ?2",
                workspace_id, project);
}

base::Result<std::vector<ShareRow>> all_shares(sqlite::Db& db) {
  return sqlite::query_rows<ShareRow>(
      db, "SELECT " + sqlite::select_list<ShareRow>() + " FROM shares ORDER BY id");
}

base::Result<std::vector<AutoShareRow>> auto_shares(sqlite::Db& db) {
  // The columns are written out in the order of AutoShareRow's fields, because its project is no
  // optional: IFNULL turns the asset library's NULL into "". Rows without a workspace are filtered
  // out for the same reason.
  return sqlite::query_rows<AutoShareRow>(
      db,
      "SELECT id, workspace_id, IFNULL(project, '') FROM shares WHERE auto = 1 AND workspace_id "
      "IS NOT NULL");
}

std::optional<AutoShareOfProject> auto_share_for_project(core::AppState& state,
                                                         std::int64_t workspace,
                                                         std::string_view project) {
  auto connection = state.lock_database();
  auto rows = auto_shares(connection->db);
  // A failed read and a missing share look the same to the caller.
  if (!rows) return std::nullopt;
  const auto found = std::find_if(rows->begin(), rows->end(), [&](const AutoShareRow& row) {
    return row.workspace_id == workspace && row.project == project;
  });
  if (found == rows->end()) return std::nullopt;
  auto device = core::read_setting(*connection, "server_device_id");
  // The first test catches a failed read, the second a setting that was never stored.
  if (!device || !*device) return std::nullopt;
  return AutoShareOfProject{
      .share_id = found->id,
      .doc_id = "share:" + **device + ":" + std::to_string(found->id)};
}

std::string default_project_folder(std::string_view name, bool project_folder,
                                   std::string_view folder_path) {
  if (!project_folder) return std::string(folder_path);
  std::string folder = "C:\\Montaro project files\\";
  // Only ':' is replaced, so "share:7:42" ends as "share-7-42". Going byte by byte does not harm
  // UTF-8 text, where the byte of ':' never occurs inside a longer character.
  for (char c : name) folder.push_back(c == ':' ? '-' : c);
  return folder;
}

base::Result<std::vector<ProjectFolderPathRow>> project_folder_paths(sqlite::Db& db) {
  // ProjectFolderPathRow holds its path as a plain string, so rows without one must be kept out by
  // the query.
  return sqlite::query_rows<ProjectFolderPathRow>(
      db, "SELECT " + sqlite::select_list<ProjectFolderPathRow>() +
              " FROM project_folders WHERE path IS NOT NULL");
}

base::Result<std::vector<FolderPlaceRow>> all_folder_places(sqlite::Db& db) {
  // The fixed order matters to `project_folder_state`, which takes the first place that fits and
  // so gives the same answer for the same rows.
  return sqlite::query_rows<FolderPlaceRow>(
      db, "SELECT " + sqlite::select_list<FolderPlaceRow>() +
              " FROM folder_places ORDER BY workspace_id, doc_id");
}

std::vector<std::string> project_share_docs(const std::vector<server::Doc>& docs,
                                            const std::optional<std::string>& project) {
  const std::string scope =
      core::scope_key(project ? std::optional<std::string_view>(*project) : std::nullopt);
  std::vector<std::string> ids;
  for (const server::Doc& doc : docs) {
    // An announcement without a scope belongs to no project, not to the asset library, which has a
    // scope key of its own.
    if (doc.id.starts_with(documents::k_share_doc_prefix) && doc.scope && *doc.scope == scope)
      ids.push_back(doc.id);
  }
  return ids;
}

fs::path workspace_project_folders(core::AppState& state, std::int64_t workspace,
                                   std::string_view workspace_name,
                                   const std::optional<std::string>& project,
                                   const std::vector<server::Doc>& docs,
                                   const fs::path& downloads_root) {
  // The rows store "" for the asset library, so `own` has the form that `row.project` is compared
  // with.
  const std::string own = project.value_or("");
  std::vector<std::string> taken_paths;
  {
    auto connection = state.lock_database();
    if (auto rows = project_folder_paths(connection->db)) {
      for (ProjectFolderPathRow& row : *rows) {
        const bool other_workspace = row.workspace_id != workspace;
        // A project of this workspace blocks a folder only while its document exists. The asset
        // library and the artifacts have no such document and always count. The project's own row
        // never does.
        const bool sibling = !other_workspace && row.project != own &&
                             (row.project.empty() || row.project == "artifacts" ||
                              has_project_doc(docs, row.project));
        if (other_workspace || sibling) taken_paths.push_back(std::move(row.path));
      }
    }
    if (auto places = all_folder_places(connection->db)) {
      for (FolderPlaceRow& place : *places) {
        // Places of this workspace are left out, or a project's own downloads would push it out of
        // its folder.
        if (place.workspace_id != workspace) taken_paths.push_back(std::move(place.dest));
      }
    }
  }
  const std::string root_key = folder_key(downloads_root.string());
  std::vector<std::string> taken;
  for (const std::string& path : taken_paths) {
    // A recorded folder that is gone from the disk blocks nothing.
    if (!places::is_folder(path)) continue;
    std::string key = folder_key(path);
    // The root itself and the folders holding it would refuse every candidate.
    if (key == root_key || key_inside(root_key, key)) continue;
    taken.push_back(std::move(key));
  }
  // The rule for the workspace's folder: it may hold a taken folder, but not be one or lie in one.
  const auto equal_or_inside = [&](const std::string& key) {
    return std::any_of(taken.begin(), taken.end(),
                       [&](const std::string& t) { return key == t || key_inside(key, t); });
  };
  // The stricter rule for the project's folder, which must not hold a taken folder either. If
  // another workspace has Team/Film/Clips, "Team" passes the first rule but "Film" fails this one,
  // which gives Team/Film (2).
  const auto rule_p = [&](const std::string& key) {
    return equal_or_inside(key) ||
           std::any_of(taken.begin(), taken.end(),
                       [&](const std::string& t) { return key_inside(t, key); });
  };
  const fs::path workspace_folder =
      first_free_folder(downloads_root, core::safe_file_name(workspace_name), equal_or_inside);
  // The workspace's folder is settled first and lies in no taken folder, so a taken folder can
  // refuse at most one name here and a free one is always found.
  return first_free_folder(workspace_folder, core::safe_file_name(project_name(project, docs)),
                           rule_p);
}

std::optional<fs::path> project_folder_state(core::AppState& state, std::int64_t workspace,
                                             std::string_view workspace_name,
                                             const std::optional<std::string>& project,
                                             const std::vector<server::Doc>& docs) {
  {
    auto connection = state.lock_database();
    auto row = project_folder_row(connection->db, workspace, project.value_or(""));
    // The recorded path is returned without a look at the disk, so it holds even when the folder
    // is missing. A failed read, no row and a row without a path all go on to the next step.
    if (row && *row && (*row)->path) return fs::path(*(*row)->path);
  }
  const std::optional<fs::path> root = places::downloads_root_dir(state);
  if (!root) return std::nullopt;
  const std::vector<std::string> ids = project_share_docs(docs, project);
  std::vector<FolderPlaceRow> places;
  {
    auto connection = state.lock_database();
    // If the read fails the list stays empty, and the folder is worked out from the names. The
    // block frees the lock, which `workspace_project_folders` takes again.
    if (auto read = all_folder_places(connection->db)) places = std::move(read).value();
  }
  const std::string root_key = folder_key(root->string());
  for (const FolderPlaceRow& place : places) {
    if (place.workspace_id != workspace) continue;
    if (std::find(ids.begin(), ids.end(), place.doc_id) == ids.end()) continue;
    // A download placed as <root>/<workspace>/<project>/<folder> names the project's folder.
    const fs::path dest = places::normal_path(fs::path(place.dest));
    const fs::path folder = dest.parent_path();
    // At the top of a path the parent is the path itself, so each step up checks that it really
    // moved. Only the project's folder must exist; the download inside it may be gone.
    if (folder == dest || !places::is_folder(folder)) continue;
    const fs::path workspace_folder = folder.parent_path();
    if (workspace_folder == folder) continue;
    const fs::path above = workspace_folder.parent_path();
    if (above == workspace_folder) continue;
    // With the root /dl, /dl/Team/Film/Clips climbs to /dl and gives /dl/Team/Film. /dl/Film/Clips
    // climbs past the root to / and is skipped. Keys are compared, so a trailing slash on the root
    // makes no difference.
    if (folder_key(above.string()) == root_key) return folder;
  }
  return workspace_project_folders(state, workspace, workspace_name, project, docs, *root);
}

}  // namespace montaro::places
