// This PC's shared folders: listing, adding, checking again, moving to another project, removing,
// the earlier versions of their files, what it sends and what is still to transfer. Every
// handler is a task: the plain ones run on the blocking pool and wait for the share table in turn
// with the coroutines; the ones that go on into a share's coroutines are coroutines themselves,
// with their blocking steps on the blocking pool.

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/documents/documents.hpp"
#include "json/records.hpp"
#include "app/places/places.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/calls.hpp"
#include "app/shares/announce.hpp"
#include "app/places/own_folders.hpp"
#include "app/places/path_match.hpp"
#include "app/shares/sends_view.hpp"
#include "app/shares/share_db.hpp"
#include "app/shares/share_history.hpp"
#include "app/shares/share_list.hpp"
#include "app/shares/share_texts.hpp"
#include "app/shares/shares_changed.hpp"
#include "app/pulls/transfer_counts.hpp"
#include "app/shares/unshare.hpp"
#include "app/shares/watch_share.hpp"
#include "app/structure/structure_docs.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "sqlite/db_error.hpp"

namespace montaro::commands::detail {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_no_longer_shared = "That folder is no longer shared.";
constexpr std::string_view k_already_shared =
    "That folder is already shared here. The Folders tab of this place lists every folder shared "
    "in it.";

constexpr std::string_view k_no_such_project = "That project no longer exists.";

// Asked afresh each time: a workspace left or a project deleted a moment ago takes no share. A
// failed request keeps its error: the command's reply words it.
base::Status service_share_place(core::AppState& state, std::int64_t workspace,
                                 const std::optional<std::string>& project) {
  const server::ApiClient client = server::session_client(state);
  MONTARO_TRY(auto workspaces, server::get_workspaces(client));
  const bool member =
      std::any_of(workspaces.begin(), workspaces.end(),
                  [&](const server::Workspace& w) { return w.id.value == workspace; });
  if (!member) return base::fail(std::string(places::k_workspace_not_yours));
  if (!project || *project == "artifacts") return {};
  MONTARO_TRY(auto docs, documents::fetch_workspace_docs(client, server::WorkspaceId(workspace)));
  const std::string wanted = std::string(structure::k_project_prefix) + *project;
  const bool found = std::any_of(docs.begin(), docs.end(),
                                 [&](const server::Doc& doc) { return doc.id == wanted; });
  if (!found) return base::fail(std::string(k_no_such_project));
  return {};
}

base::Status check_share_place(const CoreServices& services, core::AppState& state,
                               std::int64_t workspace, const std::optional<std::string>& project) {
  if (services.shares.check_share_place)
    return services.shares.check_share_place(state, workspace, project);
  return service_share_place(state, workspace, project);
}

// The index of one folder per workspace and project is the table's only unique one; the id, its
// primary key, is always fresh.
bool place_taken(const base::Error& error) { return error.code() == sqlite::DbError::unique; }

// A folder of this PC, shared alone or into a workspace (and a project of it).
struct AddShareArgs {
  std::string folder;
  std::optional<std::int64_t> workspace;
  std::optional<std::string> project;
};
constexpr auto json_record(const AddShareArgs*) {
  using A = AddShareArgs;
  return json::record<A>("AddShareArgs", json::field("folder", &A::folder),
                         json::field("workspace", &A::workspace),
                         json::field("project", &A::project));
}

// Checks the folder and its place and stores the share: blocking work (the service, the database).
base::Result<std::int64_t> store_share(core::AppState& state, const CoreServices& services,
                                       const AddShareArgs& args,
                                       const std::optional<std::string>& project,
                                       std::string& stored) {
  const std::optional<std::int64_t>& workspace = args.workspace;
  const fs::path path(args.folder);
  std::error_code error;
  if (!path.is_absolute() || !fs::is_directory(path, error)) {
    return base::fail(args.folder + " is not a folder");
  }
  // The node key, the database and the protection key must never be published.
  if (places::overlaps_own_folders(state, path)) {
    return base::fail(std::string(places::k_own_data_folder));
  }
  if (workspace) {
    MONTARO_TRY_VOID(check_share_place(services, state, *workspace, project));
  }
  // "/a/b/" and "/a/b" are one folder, so they make one place of the unique index.
  stored = places::normal_path(path).string();

  auto connection = state.lock_database();
  auto inserted =
      shares::insert_share(connection->db, stored, workspace, project, state.services().clock);
  if (!inserted) {
    if (place_taken(inserted.error())) return base::fail(std::string(k_already_shared));
    return base::fail(std::move(inserted).error());
  }
  return *inserted;
}

// Answers the new share's id.
boost::asio::awaitable<base::Result<std::int64_t>> add_share(Call& call,
                                                             const CoreServices& services,
                                                             const AddShareArgs& args) {
  core::AppState& state = *call.state;
  const std::optional<std::int64_t> workspace = args.workspace;
  // A share without a workspace never has a project.
  const std::optional<std::string> project = workspace ? args.project : std::nullopt;

  std::string stored;
  auto store = [&] { return store_share(state, services, args, project, stored); };
  MONTARO_CO_TRY(auto id, co_await runtime::spawn_blocking(call.app.runtime(), store));
  // What watching meets stays in the entry; the share exists either way.
  co_await shares::watch_share(call.app, id, stored, workspace, project);
  (void)state.events().emit("access-changed", "null");
  co_return id;
}

base::Result<Done> recheck_share(Call& call, const IdArgs& args) {
  core::ShareTable::Lock held = call.state->share_table().lock_blocking();
  if (!shares::mark_entry_dirty(*held, args.id)) return base::fail("no such share");
  return Done{};
}

std::string moved_text(const std::string& folder, const std::optional<std::string>& project) {
  const std::string name = shares::folder_label(folder);
  if (!project) return "Moved " + name + " to the asset library";
  if (*project == "artifacts") return "Moved " + name + " to the artifacts";
  return "Moved " + name + " into this project";
}

// A share and the project it moves into: none for the asset library.
struct MoveShareArgs {
  std::int64_t id = 0;
  std::optional<std::string> project;
};
constexpr auto json_record(const MoveShareArgs*) {
  return json::record<MoveShareArgs>("MoveShareArgs", json::field("id", &MoveShareArgs::id),
                                     json::field("project", &MoveShareArgs::project));
}

// Stores the share's new project: blocking work (the service, the database). Answers the folder
// and its workspace.
base::Result<std::pair<std::string, std::int64_t>> store_share_project(
    Call& call, const CoreServices& services, const MoveShareArgs& args) {
  core::AppState& state = *call.state;

  std::optional<std::int64_t> placed;
  {
    core::ShareTable::Lock held = state.share_table().lock_blocking();
    auto found = held->find(args.id);
    if (found == held->end()) return base::fail(std::string(k_no_longer_shared));
    placed = found->second.workspace_id;
  }
  if (!placed) return base::fail("Share this folder with a workspace first.");
  // The service is asked with no lock held; the entry is looked up again below.
  MONTARO_TRY_VOID(check_share_place(services, state, *placed, args.project));

  std::string folder;
  std::int64_t workspace = 0;
  {
    core::ShareTable::Lock held = state.share_table().lock_blocking();
    auto found = held->find(args.id);
    if (found == held->end()) return base::fail(std::string(k_no_longer_shared));
    core::ShareEntry& entry = found->second;
    if (!entry.workspace_id) return base::fail("Share this folder with a workspace first.");
    {
      auto connection = state.lock_database();
      MONTARO_TRY_VOID(shares::set_share_project(connection->db, args.id, args.project));
    }
    entry.project = args.project;
    // Not announced with its new project until the next announcement is written.
    entry.announced_root.reset();
    folder = entry.folder;
    workspace = *entry.workspace_id;
  }

  if (services.shares.sync_engine_access) services.shares.sync_engine_access(call.app);
  return std::pair{std::move(folder), workspace};
}

boost::asio::awaitable<base::Result<Done>> move_share(Call& call, const CoreServices& services,
                                                      const MoveShareArgs& args) {
  core::AppState& state = *call.state;
  auto store = [&] { return store_share_project(call, services, args); };
  MONTARO_CO_TRY(auto stored, co_await runtime::spawn_blocking(call.app.runtime(), store));
  co_await shares::announce_share(call.app, args.id);
  auto tell = [&] {
    log_activity(services, state, "structure", moved_text(stored.first, args.project),
                 stored.second, args.project);
    shares::emit_shares_changed(state);
  };
  co_await runtime::spawn_blocking(call.app.runtime(), tell);
  co_return Done{};
}

// A share with neither an entry nor a row was never here or is gone already.
base::Result<bool> share_known(core::AppState& state, std::int64_t id) {
  {
    core::ShareTable::Lock held = state.share_table().lock_blocking();
    if (held->contains(id)) return true;
  }
  auto connection = state.lock_database();
  return shares::share_row_exists(connection->db, id);
}

boost::asio::awaitable<base::Result<Done>> remove_share(Call& call, const IdArgs& args) {
  auto look = [&] { return share_known(*call.state, args.id); };
  MONTARO_CO_TRY(auto known, co_await runtime::spawn_blocking(call.app.runtime(), look));
  if (!known) co_return base::fail(std::string(k_no_longer_shared));
  MONTARO_CO_TRY_VOID(co_await shares::unshare(call.app, args.id));
  co_return Done{};
}

base::Result<std::vector<shares::FileVersionRow>> share_history(Call& call, const IdArgs& args) {
  return shares::share_history(*call.state, args.id);
}

}  // namespace

void add_share_commands(Dispatcher& dispatcher, Services services) {
  dispatcher.add(
      "list_shares",
      typed([](Call& call, const NoArgs&) -> base::Result<std::vector<shares::ShareView>> {
        return shares::share_rows_blocking(*call.state);
      }));
  dispatcher.add("add_share", typed([services](Call& call, const AddShareArgs& args) {
                   return add_share(call, *services, args);
                 }));
  dispatcher.add("recheck_share", typed(recheck_share));
  dispatcher.add("move_share", typed([services](Call& call, const MoveShareArgs& args) {
                   return move_share(call, *services, args);
                 }));
  dispatcher.add("remove_share", typed(remove_share));
  dispatcher.add("share_history", typed(share_history));
  dispatcher.add("list_sends",
                 typed([](Call& call, const NoArgs&) -> base::Result<std::vector<shares::SendRow>> {
                   return shares::sends_view_blocking(*call.state);
                 }));
  dispatcher.add("transfer_counts",
                 typed([](Call& call, const NoArgs&) -> base::Result<pulls::TransferCounts> {
                   return pulls::transfer_counts_blocking(*call.state);
                 }));
}

}  // namespace montaro::commands::detail
