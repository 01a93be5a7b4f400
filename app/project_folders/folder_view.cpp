/*
 * Builds the page's picture of a project folder in two steps and can make that folder on disk.
 * gather_view does the blocking part on the pool: it asks the service for the workspace and its
 * documents and reads the database. project_folder_view then adds the live figures from the share
 * table, using the automatic share's id that the first step found. make_project_folder starts from
 * the same view, so it creates exactly the path the page shows.
 */
#include "app/project_folders/folder_view.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/share_table.hpp"
#include "app/documents/documents.hpp"
#include "app/documents/workspace_names.hpp"
#include "app/places/downloads_root.hpp"
#include "app/places/path_match.hpp"
#include "app/places/project_folders.hpp"
#include "app/project_folders/member.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"

namespace montaro::project_folders {
namespace {

constexpr std::string_view k_not_your_workspace = "That workspace is not available to you.";

// What the service and the database tell of the folder; the share table adds the rest.
struct Gathered {
  ProjectFolderView view;
  // Key into the share table; none when the project has no automatic share, and then the table
  // isn't asked.
  std::optional<std::int64_t> auto_share;
};

base::Result<Gathered> gather_view(core::AppState& state, std::int64_t workspace,
                                   const std::optional<std::string>& project) {
  const server::ApiClient client = server::session_client(state);
  MONTARO_TRY(auto workspaces, documents::workspaces_with_names(client));
  // Points into `workspaces`, which must outlive every use of it below.
  const server::Workspace* found = nullptr;
  for (const auto& w : workspaces) {
    if (w.id.value == workspace) {
      found = &w;
      break;
    }
  }
  if (!found) return base::fail(std::string(k_not_your_workspace));
  MONTARO_TRY(auto docs, documents::workspace_docs(client, found->id));

  const std::optional<std::filesystem::path> path =
      places::project_folder_state(state, workspace, found->name, project, docs);
  std::optional<std::filesystem::path> default_path;
  // Without a downloads root there is no default path, which is not an error.
  if (auto root = places::downloads_root_dir(state)) {
    default_path =
        places::workspace_project_folders(state, workspace, found->name, project, docs, *root);
  }
  std::optional<places::ProjectFolderRow> row;
  {
    auto connection = state.lock_database();
    MONTARO_TRY(row, places::project_folder_row(connection->db, workspace, project.value_or("")));
  }
  // Rights that can't be established only hide the upload switch.
  const auto membership = require_member(state, workspace);
  const auto share = places::auto_share_for_project(state, workspace, project.value_or(""));

  Gathered out;
  ProjectFolderView& v = out.view;
  if (path) v.path = base::path_text(path->native());
  if (default_path) v.default_path = base::path_text(default_path->native());
  // With neither path known the folder counts as default; with only one of them it doesn't; with
  // both, their folder keys decide, not the raw texts.
  v.is_default = (!v.path && !v.default_path) ||
                 (v.path && v.default_path &&
                  places::folder_key(*v.path) == places::folder_key(*v.default_path));
  v.exists = path && places::is_folder(*path);
  if (row) {
    v.decided = row->decided;
    v.share_added = row->share_added;
    // A negative count becomes 0; cast as it is, -1 would turn into 18446744073709551615.
    v.held = row->held > 0 ? static_cast<std::uint64_t>(row->held) : 0;
  }
  v.can_upload = membership && may_upload(*membership, core::scope_key(project));
  if (share) {
    v.doc_id = share->doc_id;
    out.auto_share = share->share_id;
  }
  return out;
}

}  // namespace

boost::asio::awaitable<base::Result<ProjectFolderView>> project_folder_view(
    core::App& app, core::AppState& state, std::int64_t workspace,
    std::optional<std::string> project) {
  // The library may come as none or as "": both read the same row.
  if (project && project->empty()) project.reset();
  // Captures by reference, which holds because this coroutine waits for the result before going
  // on.
  auto gather = [&state, workspace, &project] { return gather_view(state, workspace, project); };
  MONTARO_CO_TRY(auto gathered, co_await runtime::spawn_blocking(app.runtime(), gather));
  ProjectFolderView view = std::move(gathered.view);
  if (gathered.auto_share) {
    auto look = [id = *gathered.auto_share, &view](core::ShareTable::Map& entries) {
      auto it = entries.find(id);
      // A share that isn't in the table leaves the counts at 0 and the error at none.
      if (it == entries.end()) return;
      const core::ShareEntry& entry = it->second;
      if (entry.snapshot) {
        view.added_files = entry.snapshot->files.size();
        view.waiting = entry.snapshot->pending.size();
      }
      // The share's own error comes first; one from announcing it shows only when there is no
      // other.
      view.error = entry.error ? entry.error : entry.announce_error;
    };
    co_await app.share_table().run(std::move(look));
  }
  co_return view;
}

boost::asio::awaitable<base::Result<std::string>> make_project_folder(
    core::App& app, core::AppState& state, std::int64_t workspace,
    std::optional<std::string> project) {
  MONTARO_CO_TRY(auto view,
                 co_await project_folder_view(app, state, workspace, std::move(project)));
  if (!view.path) co_return base::fail(std::string(places::k_choose_downloads_first));
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(*view.path), ec);
  // An error counts only if the folder still isn't there, so one that exists after all is a
  // success.
  if (ec && !places::is_folder(*view.path)) {
    co_return base::fail("Montaro can't make " + *view.path + ": " + ec.message());
  }
  co_return *view.path;
}

}  // namespace montaro::project_folders
