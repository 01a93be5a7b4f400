// Viewing access: the access view, this PC's person's bits at one place, and who may see what.

#include "app/access/access_view.hpp"
#include "app/access/perm_queries.hpp"
#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"

namespace montaro::commands::detail {
namespace {

// A place in a workspace, by its label.
struct PlaceLabelArgs {
  server::WorkspaceId workspace;
  std::string label;
};
constexpr auto json_record(const PlaceLabelArgs*) {
  return json::record<PlaceLabelArgs>("PlaceLabelArgs",
                                      json::field("workspace", &PlaceLabelArgs::workspace),
                                      json::field("label", &PlaceLabelArgs::label));
}

base::Result<access::AccessView> permissions(Call& call, const WorkspaceArgs& args) {
  return access::access_view(*call.state, server::WorkspaceId(args.workspace));
}

base::Result<std::uint32_t> my_permissions(Call& call, const PlaceLabelArgs& args) {
  return access::my_permissions(*call.state, args.workspace, args.label);
}

base::Result<access::WorkspaceAccess> workspace_access(Call& call, const WorkspaceArgs& args) {
  return access::workspace_access(*call.state, server::WorkspaceId(args.workspace));
}

}  // namespace

void add_access_commands(Dispatcher& dispatcher) {
  dispatcher.add("permissions", typed(permissions));
  dispatcher.add("my_permissions", typed(my_permissions));
  dispatcher.add("workspace_access", typed(workspace_access));
}

}  // namespace montaro::commands::detail
