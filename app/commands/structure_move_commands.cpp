// Moving a series or project to another workspace of the user's.

#include <string>

#include "app/commands/detail/core_commands.hpp"
#include "app/core/user_error.hpp"
#include "app/workspace/move_item.hpp"

namespace montaro::commands::detail {

namespace {

base::Result<std::string> move_to_workspace(Call& call, const CoreServices& services) {
  auto from = call.args.required<std::int64_t>("from");
  if (!from) return base::fail(std::move(from).error());
  auto item = call.args.required<std::string>("item");
  if (!item) return base::fail(std::move(item).error());
  auto to = call.args.required<std::int64_t>("to");
  if (!to) return base::fail(std::move(to).error());
  auto series = call.args.optional<std::string>("series");
  if (!series) return base::fail(std::move(series).error());
  const workspace::MoveHooks hooks{services.shares.sync_engine_access};
  if (auto moved = workspace::move_item_to_workspace(call.app, *call.state, *from, *item, *to,
                                                     *series, hooks);
      !moved) {
    return base::fail(core::user_failure(*call.state, std::move(moved).error()));
  }
  return std::string("null");
}

}  // namespace

void add_structure_move_commands(Dispatcher& dispatcher, Services services) {
  dispatcher.add("move_to_workspace",
                 {[services](Call& call) { return move_to_workspace(call, *services); }});
}

}  // namespace montaro::commands::detail
