// Viewing access: the access view, this PC's person's bits at one place, and who may see what.

#include "app/access/access_view.hpp"
#include "app/access/perm_queries.hpp"
#include "app/commands/detail/core_commands.hpp"

namespace montaro::commands::detail {
namespace {

base::Result<std::string> permissions(Call& call) {
  auto workspace = call.args.required<server::WorkspaceId>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  auto view = access::access_view(*call.state, *workspace);
  if (!view) return base::fail(std::move(view).error());
  return json::to_json(*view);
}

base::Result<std::string> my_permissions(Call& call) {
  auto workspace = call.args.required<server::WorkspaceId>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  auto label = call.args.required<std::string>("label");
  if (!label) return base::fail(std::move(label).error());
  auto bits = access::my_permissions(*call.state, *workspace, *label);
  if (!bits) return base::fail(std::move(bits).error());
  return std::to_string(*bits);
}

base::Result<std::string> workspace_access(Call& call) {
  auto workspace = call.args.required<server::WorkspaceId>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  auto reply = access::workspace_access(*call.state, *workspace);
  if (!reply) return base::fail(std::move(reply).error());
  return json::to_json(*reply);
}

}  // namespace

void add_access_commands(Dispatcher& dispatcher) {
  dispatcher.add("permissions", {permissions});
  dispatcher.add("my_permissions", {my_permissions});
  dispatcher.add("workspace_access", {workspace_access});
}

}  // namespace montaro::commands::detail
