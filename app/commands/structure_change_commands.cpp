// The commands that change a workspace's structure, and the page's own list orders.

#include <string>
#include <vector>

#include "app/commands/detail/core_commands.hpp"
#include "app/core/user_error.hpp"
#include "app/json/writer.hpp"
#include "app/workspace/change_item.hpp"
#include "app/workspace/create_items.hpp"
#include "app/workspace/ui_order.hpp"

namespace montaro::commands::detail {

namespace {

base::Result<std::string> create_series(Call& call) {
  auto workspace = call.args.required<std::int64_t>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  auto name = call.args.required<std::string>("name");
  if (!name) return base::fail(std::move(name).error());
  auto id = workspace::create_series(call.app, *call.state, *workspace, *name);
  if (!id) return base::fail(core::user_failure(*call.state, std::move(id).error()));
  return json::quote(*id);
}

base::Result<std::string> create_project(Call& call) {
  auto workspace = call.args.required<std::int64_t>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  auto name = call.args.required<std::string>("name");
  if (!name) return base::fail(std::move(name).error());
  auto series = call.args.optional<std::string>("series");
  if (!series) return base::fail(std::move(series).error());
  auto id = workspace::create_project(call.app, *call.state, *workspace, *name, *series);
  if (!id) return base::fail(core::user_failure(*call.state, std::move(id).error()));
  return json::quote(*id);
}

base::Result<std::string> rename_workspace(Call& call) {
  auto workspace = call.args.required<std::int64_t>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  auto name = call.args.required<std::string>("name");
  if (!name) return base::fail(std::move(name).error());
  if (auto renamed = workspace::rename_workspace(call.app, *call.state, *workspace, *name);
      !renamed) {
    return base::fail(core::user_failure(*call.state, std::move(renamed).error()));
  }
  return std::string("null");
}

base::Result<std::string> change_item(Call& call) {
  auto workspace = call.args.required<std::int64_t>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  auto item = call.args.required<std::string>("item");
  if (!item) return base::fail(std::move(item).error());
  auto change = call.args.required<workspace::Change>("change");
  if (!change) return base::fail(std::move(change).error());
  if (auto changed = workspace::change_item(call.app, *call.state, *workspace, *item, *change);
      !changed) {
    return base::fail(core::user_failure(*call.state, std::move(changed).error()));
  }
  return std::string("null");
}

base::Result<std::string> set_ui_order(Call& call) {
  auto key = call.args.required<std::string>("key");
  if (!key) return base::fail(std::move(key).error());
  auto ids = call.args.required<std::vector<std::string>>("ids");
  if (!ids) return base::fail(std::move(ids).error());
  if (auto stored = workspace::set_ui_order(*call.state, *key, *ids); !stored) {
    return base::fail(std::move(stored).error());
  }
  return std::string("null");
}

base::Result<std::string> ui_order(Call& call) {
  return workspace::ui_order_json(workspace::read_ui_order(*call.state));
}

}  // namespace

void add_structure_change_commands(Dispatcher& dispatcher, Services) {
  dispatcher.add("create_series", {create_series});
  dispatcher.add("create_project", {create_project});
  dispatcher.add("rename_workspace", {rename_workspace});
  dispatcher.add("change_item", {change_item});
  // Database errors reach the page as the database's own text.
  dispatcher.add("set_ui_order", {set_ui_order, ErrorReply::error_text});
  dispatcher.add("ui_order", {ui_order, ErrorReply::error_text});
}

}  // namespace montaro::commands::detail
