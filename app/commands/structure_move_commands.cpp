// Moving a series or project to another workspace of the user's.

#include <string>

#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/user_error.hpp"
#include "app/workspace/move_item.hpp"

namespace montaro::commands::detail {

namespace {

// An item of one workspace, and the workspace (and series there) it moves to.
struct MoveToWorkspaceArgs {
  std::int64_t from = 0;
  std::string item;
  std::int64_t to = 0;
  // Unset when the request names no series in the target workspace; it is passed on as it is.
  std::optional<std::string> series;
};
constexpr auto json_record(const MoveToWorkspaceArgs*) {
  using A = MoveToWorkspaceArgs;
  return json::record<A>("MoveToWorkspaceArgs", json::field("from", &A::from),
                         json::field("item", &A::item), json::field("to", &A::to),
                         json::field("series", &A::series));
}

// Needs the core services besides the call and the arguments, so it can't be registered directly
// like the other structure handlers; the lambda below supplies them. It holds references across
// the co_await, so what they refer to must live until the move has ended.
boost::asio::awaitable<base::Result<Done>> move_to_workspace(Call& call,
                                                             const CoreServices& services,
                                                             const MoveToWorkspaceArgs& args) {
  // A local of the coroutine stays alive while the move is awaited, even if the move keeps a
  // reference to it.
  const workspace::MoveHooks hooks{services.shares.sync_engine_access};
  if (auto moved = co_await workspace::move_item_to_workspace(
          call.app, *call.state, args.from, args.item, args.to, args.series, hooks);
      !moved) {
    co_return base::fail(core::user_failure(*call.state, std::move(moved).error()));
  }
  co_return Done{};
}

}  // namespace

// The lambda captures services by value, because the stored command runs long after this
// function's parameter is gone.
void add_structure_move_commands(Dispatcher& dispatcher, Services services) {
  dispatcher.add("move_to_workspace",
                 typed([services](Call& call, const MoveToWorkspaceArgs& args) {
                   return move_to_workspace(call, *services, args);
                 }));
}

}  // namespace montaro::commands::detail
