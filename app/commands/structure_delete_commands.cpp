// The commands that take things out of a workspace.

#include <string>

#include "app/commands/detail/core_commands.hpp"
#include "app/core/user_error.hpp"
#include "app/workspace/delete_items.hpp"
#include "app/workspace/remove_member.hpp"

namespace montaro::commands::detail {

namespace {

base::Result<std::string> delete_item(Call& call) {
  auto workspace = call.args.required<std::int64_t>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  auto item = call.args.required<std::string>("item");
  if (!item) return base::fail(std::move(item).error());
  auto with_projects = call.args.required<bool>("withProjects");
  if (!with_projects) return base::fail(std::move(with_projects).error());
  if (auto deleted =
          workspace::delete_item(call.app, *call.state, *workspace, *item, *with_projects);
      !deleted) {
    return base::fail(core::user_failure(*call.state, std::move(deleted).error()));
  }
  return std::string("null");
}

base::Result<std::string> delete_workspace(Call& call) {
  auto workspace = call.args.required<std::int64_t>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  if (auto deleted = workspace::delete_workspace(call.app, *call.state, *workspace); !deleted) {
    return base::fail(core::user_failure(*call.state, std::move(deleted).error()));
  }
  return std::string("null");
}

base::Result<std::string> remove_member(Call& call) {
  auto workspace = call.args.required<std::int64_t>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  auto user = call.args.required<std::int64_t>("userId");
  if (!user) return base::fail(std::move(user).error());
  if (auto removed = workspace::remove_member(call.app, *call.state, *workspace, *user);
      !removed) {
    return base::fail(core::user_failure(*call.state, std::move(removed).error()));
  }
  return std::string("null");
}

}  // namespace

void add_structure_delete_commands(Dispatcher& dispatcher, Services) {
  dispatcher.add("delete_item", {delete_item});
  dispatcher.add("delete_workspace", {delete_workspace});
  dispatcher.add("remove_member", {remove_member});
}

}  // namespace montaro::commands::detail
