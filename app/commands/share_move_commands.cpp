// Moving a shared folder from inside the program, and pointing a share at the place its folder
// was moved to outside it.

#include "app/commands/detail/core_commands.hpp"
#include "app/core/helpers.hpp"
#include "app/shares/share_move.hpp"

namespace montaro::commands::detail {

namespace {

shares::ShareMoveHooks move_hooks(const Services& services) {
  shares::ShareMoveHooks hooks;
  hooks.relink_library_projects = services->shares.relink_library_projects;
  hooks.log_activity = [services](core::AppState& state, const std::string& kind, const std::string& text,
                                  std::optional<std::int64_t> workspace, std::optional<std::string> project) {
    log_activity(*services, state, kind, text, workspace, std::move(project));
  };
  return hooks;
}

}  // namespace

void add_share_move_commands(Dispatcher& dispatcher, Services services) {
  // Tasks on the blocking pool: the folder is compared or moved right there.
  dispatcher.add("move_shared_folder", {[services](Call& call) -> base::Result<std::string> {
                   auto id = call.args.required<std::int64_t>("id");
                   if (!id) return base::fail(std::move(id).error());
                   auto parent = call.args.required<std::string>("parent");
                   if (!parent) return base::fail(std::move(parent).error());
                   auto moved = shares::move_shared_folder(call.app, *id, *parent, move_hooks(services));
                   if (!moved) return base::fail(std::move(moved).error());
                   return core::move_summary_json(*moved);
                 }});
  dispatcher.add("locate_share", {[services](Call& call) -> base::Result<std::string> {
                   auto id = call.args.required<std::int64_t>("id");
                   if (!id) return base::fail(std::move(id).error());
                   auto path = call.args.required<std::string>("path");
                   if (!path) return base::fail(std::move(path).error());
                   auto match = shares::locate_share(call.app, *id, *path, move_hooks(services));
                   if (!match) return base::fail(std::move(match).error());
                   return shares::write_folder_match(*match);
                 }});
}

}  // namespace montaro::commands::detail
