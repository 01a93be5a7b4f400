// The commands that change a workspace's structure, and the page's own list orders.

#include <string>
#include <vector>

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/user_error.hpp"
#include "app/workspace/change_item.hpp"
#include "app/workspace/create_items.hpp"
#include "app/workspace/ui_order.hpp"
#include "base/try.hpp"

namespace montaro::commands::detail {

namespace {

// A workspace and the name a new series, or the workspace itself, is to have.
struct WorkspaceNamingArgs {
  std::int64_t workspace = 0;
  std::string name;
};
constexpr auto json_record(const WorkspaceNamingArgs*) {
  return json::record<WorkspaceNamingArgs>(
      "WorkspaceNamingArgs", json::field("workspace", &WorkspaceNamingArgs::workspace),
      json::field("name", &WorkspaceNamingArgs::name));
}

// Answers the new series' id.
base::Result<std::string> create_series(Call& call, const WorkspaceNamingArgs& args) {
  auto id = workspace::create_series(call.app, *call.state, args.workspace, args.name);
  if (!id) return base::fail(core::user_failure(*call.state, std::move(id).error()));
  return std::move(*id);
}

// A new project's name, in a series or at the workspace's top.
struct CreateProjectArgs {
  std::int64_t workspace = 0;
  std::string name;
  std::optional<std::string> series;
};
constexpr auto json_record(const CreateProjectArgs*) {
  using A = CreateProjectArgs;
  return json::record<A>("CreateProjectArgs", json::field("workspace", &A::workspace),
                         json::field("name", &A::name), json::field("series", &A::series));
}

// Answers the new project's id.
base::Result<std::string> create_project(Call& call, const CreateProjectArgs& args) {
  auto id =
      workspace::create_project(call.app, *call.state, args.workspace, args.name, args.series);
  if (!id) return base::fail(core::user_failure(*call.state, std::move(id).error()));
  return std::move(*id);
}

base::Result<Done> rename_workspace(Call& call, const WorkspaceNamingArgs& args) {
  if (auto renamed =
          workspace::rename_workspace(call.app, *call.state, args.workspace, args.name);
      !renamed) {
    return base::fail(core::user_failure(*call.state, std::move(renamed).error()));
  }
  return Done{};
}

struct ChangeItemArgs {
  std::int64_t workspace = 0;
  std::string item;
  workspace::Change change;
};
constexpr auto json_record(const ChangeItemArgs*) {
  using A = ChangeItemArgs;
  return json::record<A>("ChangeItemArgs", json::field("workspace", &A::workspace),
                         json::field("item", &A::item), json::field("change", &A::change));
}

base::Result<Done> change_item(Call& call, const ChangeItemArgs& args) {
  if (auto changed =
          workspace::change_item(call.app, *call.state, args.workspace, args.item, args.change);
      !changed) {
    return base::fail(core::user_failure(*call.state, std::move(changed).error()));
  }
  return Done{};
}

// One of the page's lists, in the order the person put it.
struct UiOrderArgs {
  std::string key;
  std::vector<std::string> ids;
};
constexpr auto json_record(const UiOrderArgs*) {
  return json::record<UiOrderArgs>("UiOrderArgs", json::field("key", &UiOrderArgs::key),
                                   json::field("ids", &UiOrderArgs::ids));
}

base::Result<Done> set_ui_order(Call& call, const UiOrderArgs& args) {
  MONTARO_TRY_VOID(workspace::set_ui_order(*call.state, args.key, args.ids));
  return Done{};
}

base::Result<workspace::UiOrder> ui_order(Call& call, const NoArgs&) {
  return workspace::read_ui_order(*call.state);
}

}  // namespace

void add_structure_change_commands(Dispatcher& dispatcher, Services) {
  dispatcher.add("create_series", typed(create_series));
  dispatcher.add("create_project", typed(create_project));
  dispatcher.add("rename_workspace", typed(rename_workspace));
  dispatcher.add("change_item", typed(change_item));
  // Database errors reach the page as the database's own text.
  dispatcher.add("set_ui_order", typed(set_ui_order, ErrorReply::error_text));
  dispatcher.add("ui_order", typed(ui_order, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
