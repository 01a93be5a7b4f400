// Reading a workspace's structure: the tree of series and projects, what deleting an item would
// touch, and the folders of this PC shared into a workspace.

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/user_error.hpp"
#include "app/workspace/activity_feed.hpp"
#include "app/workspace/deletion_preview.hpp"
#include "app/workspace/workspace_tree.hpp"

namespace montaro::commands::detail {

namespace {

// Passes each command's parsed arguments to one call of the workspace module and shapes the
// outcome for the page. The tree, the deletion preview and the activity feed are plain functions
// that read through the app state and turn errors into user failures with it. The folder list is a
// coroutine that gets just the app and hands its result or error on as it came. The registration
// at the end ties each handler to the name the page calls.
base::Result<workspace::WorkspaceTree> workspace_tree(Call& call, const WorkspaceArgs& args) {
  auto tree = workspace::workspace_tree(call.app, *call.state, args.workspace);
  if (!tree) return base::fail(core::user_failure(*call.state, std::move(tree).error()));
  return std::move(*tree);
}

// Takes the same argument record as delete_item, so a preview and the deletion it stands for can
// be asked with identical arguments, with_projects included.
base::Result<workspace::DeletePreview> delete_preview(Call& call, const DeleteItemArgs& args) {
  auto preview = workspace::delete_preview(call.app, *call.state, args.workspace, args.item,
                                           args.with_projects);
  if (!preview) return base::fail(core::user_failure(*call.state, std::move(preview).error()));
  return std::move(*preview);
}

boost::asio::awaitable<base::Result<std::vector<std::string>>> workspace_local_folders(
    Call& call, const WorkspaceArgs& args) {
  co_return co_await workspace::workspace_local_folders(call.app, args.workspace);
}

// The feed of one place of a workspace, or of all of them.
struct ActivityFeedArgs {
  std::optional<server::Scope> scope;
};
constexpr auto json_record(const ActivityFeedArgs*) {
  return json::record<ActivityFeedArgs>("ActivityFeedArgs",
                                        json::field("scope", &ActivityFeedArgs::scope));
}

base::Result<std::vector<workspace::FeedEntry>> activity_feed(Call& call,
                                                               const ActivityFeedArgs& args) {
  auto feed = workspace::merged_activity(*call.state, args.scope);
  if (!feed) return base::fail(core::user_failure(*call.state, std::move(feed).error()));
  // Moves the entries out of the local result, which is done with here, instead of copying the
  // list.
  return std::move(*feed);
}

}  // namespace

void add_structure_commands(Dispatcher& dispatcher) {
  dispatcher.add("workspace_tree", typed(workspace_tree));
  dispatcher.add("delete_preview", typed(delete_preview));
  dispatcher.add("workspace_local_folders", typed(workspace_local_folders));
  dispatcher.add("activity_feed", typed(activity_feed));
}

}  // namespace montaro::commands::detail
