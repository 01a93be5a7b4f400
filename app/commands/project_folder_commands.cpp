// The project folder commands: where a project's folder is on this PC, accepting it, opening it in
// the file manager, and checking a folder proposed for it.

#include <optional>
#include <string>

#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/places/project_folders.hpp"
#include "app/project_folders/folder_view.hpp"
#include "app/project_folders/placement.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/shares_changed.hpp"
#include "base/try.hpp"

namespace montaro::commands::detail {
namespace {

struct ProjectFolderArgs {
  std::int64_t workspace = 0;
  std::optional<std::string> project;  // none for the asset library
};
// The parameter only selects the overload by its type; its value is never read.
constexpr auto json_record(const ProjectFolderArgs*) {
  return json::record<ProjectFolderArgs>("ProjectFolderArgs",
                                         json::field("workspace", &ProjectFolderArgs::workspace),
                                         json::field("project", &ProjectFolderArgs::project));
}

// The same pair as above plus the proposed folder. The path isn't optional, since there is nothing
// to check without one.
struct FolderCheckArgs {
  std::int64_t workspace = 0;
  std::optional<std::string> project;
  std::string path;
};
constexpr auto json_record(const FolderCheckArgs*) {
  return json::record<FolderCheckArgs>("FolderCheckArgs",
                                       json::field("workspace", &FolderCheckArgs::workspace),
                                       json::field("project", &FolderCheckArgs::project),
                                       json::field("path", &FolderCheckArgs::path));
}

// A coroutine keeps references as references, so call and args must stay alive until the reply is
// done. The same holds for the other handlers here.
boost::asio::awaitable<base::Result<project_folders::ProjectFolderView>> project_folder_reply(
    Call& call, const ProjectFolderArgs& args) {
  co_return co_await project_folders::project_folder_view(call.app, *call.state, args.workspace,
                                                          args.project);
}

// The steps run in a fixed order: make the folder, record it as decided, then tell the rest of the
// app. Each failure returns at once, so a folder that can't be made leaves no row and sends no
// change.
boost::asio::awaitable<base::Result<Done>> keep_folder_reply(Call& call,
                                                             const ProjectFolderArgs& args) {
  core::AppState& state = *call.state;
  MONTARO_CO_TRY(auto path, co_await project_folders::make_project_folder(
                                call.app, state, args.workspace, args.project));
  // Runs on the blocking pool, because waiting for the database lock here would hold up the thread
  // that runs coroutines. Capturing by reference works since this coroutine is suspended, with its
  // locals alive, until the call returns.
  auto record = [&] {
    auto connection = state.lock_database();
    // No project becomes "", so the asset library has a single row whether the page sends null or
    // an empty string.
    return places::mark_folder_decided(connection->db, args.workspace, args.project.value_or(""),
                                       path);
  };
  MONTARO_CO_TRY_VOID(co_await runtime::spawn_blocking(call.app.runtime(), record));
  // Woken only after the row is written, so that whoever reads the table in response finds the
  // decision in it. The page's event follows for the same reason.
  state.services().project_folders_wake.wake();
  shares::emit_shares_changed(state);
  co_return Done{};
}

// Makes the folder as keeping it does, but doesn't record it as decided and sends no shares
// change: looking at a folder isn't accepting it.
boost::asio::awaitable<base::Result<Done>> open_folder_reply(Call& call,
                                                             const ProjectFolderArgs& args) {
  core::AppState& state = *call.state;
  MONTARO_CO_TRY(auto path, co_await project_folders::make_project_folder(
                                call.app, state, args.workspace, args.project));
  // Before the file manager is tried, because the folder may be new by now even if showing it
  // fails and returns early.
  state.services().project_folders_wake.wake();
  MONTARO_CO_TRY_VOID(core::open_in_explorer(path));
  co_return Done{};
}

// Hands the proposed path on as the page sent it; the verdict comes back as a record, and an error
// is left for a check that couldn't be made.
boost::asio::awaitable<base::Result<project_folders::FolderCheck>> check_folder_reply(
    Call& call, const FolderCheckArgs& args) {
  co_return co_await project_folders::validate_project_folder(call.app, *call.state, args.workspace,
                                                              args.project, args.path);
}

}  // namespace

// Services has no name because the handlers reach everything through their Call. The strings are
// the names the page calls, so renaming one breaks its callers.
void add_project_folder_commands(Dispatcher& dispatcher, Services) {
  dispatcher.add("project_folder", typed(project_folder_reply));
  dispatcher.add("keep_project_folder", typed(keep_folder_reply));
  dispatcher.add("open_project_folder", typed(open_folder_reply));
  dispatcher.add("check_project_folder", typed(check_folder_reply));
}

}  // namespace montaro::commands::detail
