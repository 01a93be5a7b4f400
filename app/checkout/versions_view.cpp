/*
 * Assembles what the page shows of a project from a workspace view, this PC's local record and the
 * disk. The coroutine project_versions checks the id, fetches the view and passes it to
 * read_project_versions, doing both reads on the blocking pool. The version rows are read before
 * the library copy is judged, because the folder rows among them decide whether the copy is up to
 * date and which pack is the latest. Templates, ownership and the lock are then taken from the
 * same view.
 */
#include "app/checkout/versions_view.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/checkout/library_folders.hpp"
#include "app/checkout/local_state.hpp"
#include "app/checkout/versions/lock_error.hpp"
#include "app/checkout/versions/version_place.hpp"
#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/user_error.hpp"
#include "app/pulls/local_copies.hpp"
#include "app/resolve/resolve_install.hpp"
#include "app/resolve/resolve_library.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/announcement.hpp"
#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace montaro::checkout {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::string_view k_share_prefix = "share:";
constexpr std::string_view k_artifacts = "artifacts";

// The disk gives the database and its hash, the local record what was last put there, and the rows
// whether a newer pack exists. Without a project database nothing is hashed.
std::optional<LibraryCopy> library_copy(const fs::path& folder, const Local& local,
                                        const std::vector<VersionRow>& rows, bool has_pack,
                                        DbHashCache& hashes) {
  const fs::path db = folder / "Project.db";
  if (!has_project_db(folder)) return std::nullopt;
  // A database that can't be hashed counts as changed, since nothing says it isn't.
  auto digest = hashes.sha256(db);
  const std::string hash = digest ? *digest : std::string();
  LibraryCopy copy;
  // With no recorded hash there is nothing to compare, so the copy is unmodified even if hashing
  // failed. With one, a failed digest leaves `hash` empty, which differs from it.
  copy.modified = !local.db_sha.empty() && local.db_sha != hash;
  copy.open = resolve::project_db_in_use(folder);
  // Without a pack the copy is up to date even with no base; once a pack exists, a missing base
  // alone makes it outdated.
  copy.up_to_date = !has_pack || (local.base && newer_folder_version(rows, local.base) == nullptr);
  copy.checked_out = local.checked_out;
  copy.seen_open = local.seen_open;
  return copy;
}

}  // namespace

std::string template_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  while (name.ends_with(".drp")) name.remove_suffix(4);
  return std::string(name);
}

std::vector<TemplateRow> workspace_templates(core::AppState& state, const WorkspaceView& view) {
  std::vector<TemplateRow> rows;
  for (const server::Doc& doc : view.docs) {
    if (!doc.id.starts_with(k_share_prefix)) continue;
    auto announcement = shares::parse_share_announcement(doc.body);
    if (!announcement || announcement->project != k_artifacts) continue;
    const bool mine = doc.device_id.value == view.my_device;
    for (const shares::CatalogItem& item : announcement->catalog) {
      // The ending is tested in lower case, but template_name strips only the exact ".drp", so
      // "B.DRP" is listed and keeps its full name.
      if (!base::lower_full(item.path).ends_with(".drp")) continue;
      TemplateRow row;
      row.doc_id = doc.id;
      row.path = item.path;
      row.name = template_name(item.path);
      row.size = item.size;
      // Files in this device's own share count as here without a look at the disk.
      row.here = mine || pulls::file_on_this_pc(state, view.workspace, doc.id, *announcement, item);
      rows.push_back(std::move(row));
    }
  }
  std::vector<std::pair<std::string, TemplateRow>> keyed;
  keyed.reserve(rows.size());
  // std::move only casts here: the row is moved when the pair is built, after lower_full has made
  // the key from the intact name.
  for (TemplateRow& row : rows) keyed.emplace_back(base::lower_full(row.name), std::move(row));
  // The names b, A, a, B.DRP get the keys b, a, a, b.drp and end up as A, a, b, B.DRP; equal keys
  // keep the order of the documents and their catalogs.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  rows.clear();
  for (auto& [key, row] : keyed) rows.push_back(std::move(row));
  return rows;
}

bool is_workspace_owner(const WorkspaceView& view) {
  return std::any_of(view.members.begin(), view.members.end(), [&](const server::Member& m) {
    return m.role == server::WorkspaceRole::owner &&
           base::same_ignoring_ascii_case(m.user.email, view.my_email);
  });
}

ProjectVersions read_project_versions(core::AppState& state, const WorkspaceView& view,
                                      std::string_view project, DbHashCache& hashes) {
  ProjectVersions reply;
  reply.versions = project_drp_files(state, view.workspace, view, project);
  if (auto folder = versions_folder(state, view, project)) {
    reply.sent_folder = base::path_text(folder->native());
  }
  const fs::path root = resolve::resolve_library_root(state);
  const std::string name = find_project_doc(view.docs, project);
  const Local local = read_local_state(state, view.workspace, project);
  const std::uint64_t number = local.folder_number.value_or(1);
  const fs::path folder = library_project_folder(root, view.name, name, number);
  // Rows are newest first, so the first folder row is the newest pack. The iterator stays valid
  // for `latest` below because reply.versions isn't changed in between.
  const auto pack = std::find_if(reply.versions.begin(), reply.versions.end(),
                                 [](const VersionRow& row) { return row.kind == "folder"; });
  const bool has_pack = pack != reply.versions.end();

  LibraryView& library = reply.library;
  library.local = library_copy(folder, local, reply.versions, has_pack, hashes);
  const fs::path read_only = read_only_project_folder(root, view.name, name, number);
  library.read_only_open =
      has_project_db(read_only) && resolve::project_db_in_use(read_only);
  library.ready = resolve::library_ready(root);
  library.root = base::path_text(root.native());
  library.resolve_version = resolve::resolve_version();
  library.folder = core::safe_file_name(view.name);
  library.project_name = core::safe_file_name(name);
  if (has_pack) library.latest = pack->name;
  library.adopt = local.adopt;
  library.error = local.error;

  reply.templates = workspace_templates(state, view);
  reply.owner = is_workspace_owner(view);
  reply.holder = find_lock(view, project);
  return reply;
}

// `project` is taken by value and the state is held by a shared pointer in the coroutine frame, so
// both last across the suspensions. `hashes` is only referenced, so the caller must keep it until
// the coroutine finishes.
asio::awaitable<base::Result<ProjectVersions>> project_versions(core::App& app,
                                                                std::int64_t workspace,
                                                                std::string project,
                                                                DbHashCache& hashes) {
  if (!is_project_id(project)) co_return base::fail(not_a_project_error());
  std::shared_ptr<core::AppState> held_state = app.state();
  core::AppState& state = *held_state;
  auto read_view = [&] { return project_workspace_view(state, workspace); };
  auto viewed = co_await runtime::spawn_blocking(app.runtime(), read_view);
  if (!viewed) co_return base::fail(core::user_failure(state, std::move(viewed).error()));
  const WorkspaceView view = std::move(viewed).value();
  auto read = [&] { return read_project_versions(state, view, project, hashes); };
  co_return co_await runtime::spawn_blocking(app.runtime(), read);
}

}  // namespace montaro::checkout
