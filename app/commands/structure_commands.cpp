// Reading a workspace's structure: the tree of series and projects, what deleting an item would
// touch, and the folders of this PC shared into a workspace.

#include "app/commands/detail/core_commands.hpp"
#include "app/core/user_error.hpp"
#include "app/workspace/activity_feed.hpp"
#include "app/workspace/deletion_preview.hpp"
#include "app/workspace/workspace_tree.hpp"

namespace montaro::commands::detail {

namespace {

base::Result<std::string> workspace_tree(Call& call) {
  auto workspace = call.args.required<std::int64_t>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  auto tree = workspace::workspace_tree(call.app, *call.state, *workspace);
  if (!tree) return base::fail(core::user_failure(*call.state, std::move(tree).error()));
  return json::to_json(*tree);
}

base::Result<std::string> delete_preview(Call& call) {
  auto workspace = call.args.required<std::int64_t>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  auto item = call.args.required<std::string>("item");
  if (!item) return base::fail(std::move(item).error());
  auto with_projects = call.args.required<bool>("withProjects");
  if (!with_projects) return base::fail(std::move(with_projects).error());
  auto preview =
      workspace::delete_preview(call.app, *call.state, *workspace, *item, *with_projects);
  if (!preview) return base::fail(core::user_failure(*call.state, std::move(preview).error()));
  return json::to_json(*preview);
}

base::Result<std::string> workspace_local_folders(Call& call) {
  auto workspace = call.args.required<std::int64_t>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  return json::to_json(workspace::workspace_local_folders(*call.state, *workspace));
}

base::Result<std::string> activity_feed(Call& call) {
  auto scope = call.args.optional<server::Scope>("scope");
  if (!scope) return base::fail(std::move(scope).error());
  auto feed = workspace::merged_activity(*call.state, *scope);
  if (!feed) return base::fail(core::user_failure(*call.state, std::move(feed).error()));
  return json::to_json(*feed);
}

}  // namespace

void add_structure_commands(Dispatcher& dispatcher) {
  dispatcher.add("workspace_tree", {workspace_tree});
  dispatcher.add("delete_preview", {delete_preview});
  dispatcher.add("workspace_local_folders", {workspace_local_folders});
  dispatcher.add("activity_feed", {activity_feed});
}

}  // namespace montaro::commands::detail
