// The project folder commands: set_project_folder, giving a project another folder on this PC.

#include <optional>
#include <string>

#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/helpers.hpp"
#include "app/project_folders/change_folder.hpp"

namespace montaro::commands::detail {
namespace {

// Registers one command that hands its workspace, optional project and path to
// change_project_folder, then answers with a JSON summary of what moved. The app's services are
// cut down to the two callbacks set here, relinking library projects and logging activity. A
// failed move passes its error on as the command's own.
struct SetFolderArgs {
  std::int64_t workspace = 0;
  std::optional<std::string> project;  // none for the asset library
  std::string path;
};
constexpr auto json_record(const SetFolderArgs*) {
  return json::record<SetFolderArgs>(
      "SetFolderArgs", json::field("workspace", &SetFolderArgs::workspace),
      json::field("project", &SetFolderArgs::project), json::field("path", &SetFolderArgs::path));
}

project_folders::FolderMoveServices move_services(const Services& services) {
  project_folders::FolderMoveServices out;
  out.relink_library_projects = services->shares.relink_library_projects;
  // The callback holds its own copy of services, so it stays callable for as long as the move
  // keeps it.
  out.log_activity = [services](core::AppState& state, const std::string& kind,
                                const std::string& text, std::optional<std::int64_t> workspace,
                                std::optional<std::string> project) {
    log_activity(*services, state, kind, text, workspace, std::move(project));
  };
  return out;
}

}  // namespace

void add_project_folder_move_commands(Dispatcher& dispatcher, Services services) {
  // A coroutine task: the checks ask the service, the files move on the blocking pool.
  dispatcher.add("set_project_folder", typed([services](Call& call, const SetFolderArgs& args)
                                                 -> boost::asio::awaitable<base::Result<RawJson>> {
                   // A local of the coroutine lives in its frame, so moves is still there while
                   // the co_await below is suspended and the files are moving.
                   const project_folders::FolderMoveServices moves = move_services(services);
                   auto moved = co_await project_folders::change_project_folder(
                       call.app, *call.state, args.workspace, args.project, args.path, moves);
                   // A failure leaves before the summary is built: *moved has a value only past
                   // this line.
                   if (!moved) co_return base::fail(std::move(moved).error());
                   co_return RawJson{core::move_summary_json(*moved)};
                 }));
}

}  // namespace montaro::commands::detail
