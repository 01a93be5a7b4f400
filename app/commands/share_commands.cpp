// This PC's shared folders: listing, adding, checking again, moving to another project, removing,
// the earlier versions of their files, what it sends and what is still to transfer. Every
// handler is a task. Those that read or change the share table are coroutines that hand it their
// jobs, with their other blocking steps on the blocking pool.

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/share_table.hpp"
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
  MONTARO_TRY(auto docs, documents::workspace_docs(client, server::WorkspaceId(workspace)));
  const std::string wanted = std::string(structure::k_project_prefix) + *project;
  // A body that didn't open is no project a member made.
  const bool found = std::any_of(docs.begin(), docs.end(), [&](const server::Doc& doc) {
    return doc.id == wanted && !doc.body.empty();
  });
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

boost::asio::awaitable<base::Result<Done>> recheck_share(Call& call, const IdArgs& args) {
  auto mark = [id = args.id](core::ShareTable::Map& entries) { return shares::mark_entry_dirty(entries, id); };
  if (!co_await call.app.share_table().run(std::move(mark))) co_return base::fail("no such share");
  co_return Done{};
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

// The workspace of the share's entry, which the move needs.
base::Result<std::int64_t> placed_workspace(const core::ShareTable::Map& entries, std::int64_t id) {
  auto found = entries.find(id);
  if (found == entries.end()) return base::fail(std::string(k_no_longer_shared));
  if (!found->second.workspace_id) return base::fail("Share this folder with a workspace first.");
  return *found->second.workspace_id;
}

// Stores the share's new project with its entry's, in one job of the share table. Answers the
// folder and its workspace.
base::Result<std::pair<std::string, std::int64_t>> store_share_project(
    core::AppState& state, core::ShareTable::Map& entries, const MoveShareArgs& args) {
  auto found = entries.find(args.id);
  if (found == entries.end()) return base::fail(std::string(k_no_longer_shared));
  core::ShareEntry& entry = found->second;
  if (!entry.workspace_id) return base::fail("Share this folder with a workspace first.");
  {
    auto connection = state.lock_database();
    MONTARO_TRY_VOID(shares::set_share_project(connection->db, args.id, args.project));
  }
  entry.project = args.project;
  // Not announced with its new project until the next announcement is written.
  entry.announced_root.reset();
  entry.announced_doc.reset();
  return std::pair{entry.folder, *entry.workspace_id};
}

boost::asio::awaitable<base::Result<Done>> move_share(Call& call, const CoreServices& services,
                                                      const MoveShareArgs& args) {
  core::AppState& state = *call.state;
  core::ShareTable& table = call.app.share_table();
  auto look = [id = args.id](core::ShareTable::Map& entries) { return placed_workspace(entries, id); };
  MONTARO_CO_TRY(auto placed, co_await table.run(std::move(look)));
  // The service is asked out of the table's turn; the entry is looked up again below.
  auto check = [&] { return check_share_place(services, state, placed, args.project); };
  MONTARO_CO_TRY_VOID(co_await runtime::spawn_blocking(call.app.runtime(), check));
  auto store = [&](core::ShareTable::Map& entries) { return store_share_project(state, entries, args); };
  MONTARO_CO_TRY(auto stored, co_await table.run(std::move(store)));
  if (services.shares.sync_engine_access) co_await services.shares.sync_engine_access(call.app);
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
boost::asio::awaitable<base::Result<bool>> share_known(Call& call, std::int64_t id) {
  auto has = [id](core::ShareTable::Map& entries) { return entries.contains(id); };
  if (co_await call.app.share_table().run(std::move(has))) co_return true;
  auto row = [&call, id] {
    auto connection = call.state->lock_database();
    return shares::share_row_exists(connection->db, id);
  };
  co_return co_await runtime::spawn_blocking(call.app.runtime(), row);
}

boost::asio::awaitable<base::Result<Done>> remove_share(Call& call, const IdArgs& args) {
  MONTARO_CO_TRY(auto known, co_await share_known(call, args.id));
  if (!known) co_return base::fail(std::string(k_no_longer_shared));
  MONTARO_CO_TRY_VOID(co_await shares::unshare(call.app, args.id));
  co_return Done{};
}

boost::asio::awaitable<base::Result<std::vector<shares::FileVersionRow>>> share_history(
    Call& call, const IdArgs& args) {
  return shares::share_history(call.app, *call.state, args.id);
}

boost::asio::awaitable<base::Result<std::vector<shares::SendRow>>> list_sends(Call& call, const NoArgs&) {
  const shares::SharedFileIndex index = co_await shares::shared_file_index(call.app);
  auto view = [&] { return shares::sends_view_blocking(*call.state, index); };
  co_return co_await runtime::spawn_blocking(call.app.runtime(), view);
}

boost::asio::awaitable<base::Result<pulls::TransferCounts>> transfer_counts(Call& call, const NoArgs&) {
  const shares::SharedFileIndex index = co_await shares::shared_file_index(call.app);
  auto count = [&] { return pulls::transfer_counts_blocking(*call.state, index); };
  co_return co_await runtime::spawn_blocking(call.app.runtime(), count);
}

}  // namespace

void add_share_commands(Dispatcher& dispatcher, Services services) {
  dispatcher.add(
      "list_shares",
      typed([](Call& call, const NoArgs&) -> boost::asio::awaitable<base::Result<std::vector<shares::ShareView>>> {
        co_return co_await shares::share_rows(call.app, *call.state);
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
  dispatcher.add("list_sends", typed(list_sends));
  dispatcher.add("transfer_counts", typed(transfer_counts));
}

}  // namespace montaro::commands::detail
