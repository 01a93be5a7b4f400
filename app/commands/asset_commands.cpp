// The files browser's listing: the asset library, the artifacts or one project's files, with
// every PC's copies, owners, tags and install states as this PC sees them.

#include "app/assets/asset_list.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"

namespace montaro::commands::detail {
namespace {

struct ListAssetsArgs {
  std::int64_t workspace = 0;
  std::optional<std::string> project;  // none: the asset library
};
constexpr auto json_record(const ListAssetsArgs*) {
  using A = ListAssetsArgs;
  return json::record<A>("ListAssetsArgs", json::field("workspace", &A::workspace),
                         json::field("project", &A::project));
}

// A task command: it runs on the blocking pool, where the service requests and lookups belong.
base::Result<assets::AssetListing> list_assets(Call& call, const ListAssetsArgs& args) {
  return assets::list_assets_core(call.app, *call.state, args.workspace, args.project);
}

}  // namespace

void add_asset_commands(Dispatcher& dispatcher) {
  dispatcher.add("list_assets", typed(list_assets));
}

}  // namespace montaro::commands::detail
