// The commands that take things out of a workspace.

#include <string>

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/user_error.hpp"
#include "app/workspace/delete_items.hpp"
#include "app/workspace/remove_member.hpp"

namespace montaro::commands::detail {

namespace {

// Deletes items and whole workspaces and takes members out, each through one call into the
// workspace module. The two deletions are coroutines that answer after the awaited work has ended,
// while removing a member is a plain call. Success carries no data, just Done, and a failure is
// turned into a user failure with the app state before it is answered.
boost::asio::awaitable<base::Result<Done>> delete_item(Call& call, const DeleteItemArgs& args) {
  if (auto deleted = co_await workspace::delete_item(call.app, *call.state, args.workspace,
                                                     args.item, args.with_projects);
      !deleted) {
    co_return base::fail(core::user_failure(*call.state, std::move(deleted).error()));
  }
  co_return Done{};
}

boost::asio::awaitable<base::Result<Done>> delete_workspace(Call& call, const WorkspaceArgs& args) {
  if (auto deleted = co_await workspace::delete_workspace(call.app, *call.state, args.workspace);
      !deleted) {
    // The result lives just for this if statement, so its error can be moved out.
    co_return base::fail(core::user_failure(*call.state, std::move(deleted).error()));
  }
  co_return Done{};
}

// A member of a workspace, by the service's id of their account.
struct MemberArgs {
  std::int64_t workspace = 0;
  std::int64_t user_id = 0;
};
constexpr auto json_record(const MemberArgs*) {
  // The page sends the account id as userId, not user_id; renaming the key here would break its
  // calls.
  return json::record<MemberArgs>("MemberArgs", json::field("workspace", &MemberArgs::workspace),
                                  json::field("userId", &MemberArgs::user_id));
}

base::Result<Done> remove_member(Call& call, const MemberArgs& args) {
  if (auto removed =
          workspace::remove_member(call.app, *call.state, args.workspace, args.user_id);
      !removed) {
    return base::fail(core::user_failure(*call.state, std::move(removed).error()));
  }
  return Done{};
}

}  // namespace

// Services stays unnamed because none of these handlers needs it.
void add_structure_delete_commands(Dispatcher& dispatcher, Services) {
  dispatcher.add("delete_item", typed(delete_item));
  dispatcher.add("delete_workspace", typed(delete_workspace));
  dispatcher.add("remove_member", typed(remove_member));
}

}  // namespace montaro::commands::detail
