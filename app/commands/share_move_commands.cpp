// Moving a shared folder from inside the program, and pointing a share at the place its folder
// was moved to outside it.

#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/helpers.hpp"
#include "app/shares/share_move.hpp"
#include "base/try.hpp"

namespace montaro::commands::detail {

namespace {

shares::ShareMoveHooks move_hooks(const Services& services) {
  shares::ShareMoveHooks hooks;
  hooks.relink_library_projects = services->shares.relink_library_projects;
  hooks.log_activity = [services](core::AppState& state, const std::string& kind,
                                  const std::string& text, std::optional<std::int64_t> workspace,
                                  std::optional<std::string> project) {
    log_activity(*services, state, kind, text, workspace, std::move(project));
  };
  return hooks;
}

struct MoveArgs {
  std::int64_t id = 0;
  std::string parent;  // the folder it moves into
};
constexpr auto json_record(const MoveArgs*) {
  return json::record<MoveArgs>("MoveArgs", json::field("id", &MoveArgs::id),
                                json::field("parent", &MoveArgs::parent));
}

struct LocateArgs {
  std::int64_t id = 0;
  std::string path;  // where its folder is now
};
constexpr auto json_record(const LocateArgs*) {
  return json::record<LocateArgs>("LocateArgs", json::field("id", &LocateArgs::id),
                                  json::field("path", &LocateArgs::path));
}

}  // namespace

void add_share_move_commands(Dispatcher& dispatcher, Services services) {
  // Coroutine tasks: the folder is compared or moved on the blocking pool, and watched again.
  dispatcher.add("move_shared_folder",
                 typed([services](Call& call, const MoveArgs& args)
                           -> boost::asio::awaitable<base::Result<RawJson>> {
                   const shares::ShareMoveHooks hooks = move_hooks(services);
                   auto moved =
                       co_await shares::move_shared_folder(call.app, args.id, args.parent, hooks);
                   if (!moved) co_return base::fail(std::move(moved).error());
                   co_return RawJson{core::move_summary_json(*moved)};
                 }));
  dispatcher.add("locate_share",
                 typed([services](Call& call, const LocateArgs& args)
                           -> boost::asio::awaitable<base::Result<RawJson>> {
                   const shares::ShareMoveHooks hooks = move_hooks(services);
                   MONTARO_CO_TRY(auto match, co_await shares::locate_share(call.app, args.id, args.path, hooks));
                   co_return RawJson{shares::write_folder_match(match)};
                 }));
}

}  // namespace montaro::commands::detail
