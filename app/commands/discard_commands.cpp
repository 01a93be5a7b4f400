// discard_project_changes: this PC's copy of a project is set aside and replaced by the newest
// version, and the project goes back to the team.

#include "app/checkout/discard.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"

namespace montaro::commands::detail {

namespace {

struct DiscardArgs {
  std::int64_t workspace = 0;
  std::string project;
};
constexpr auto json_record(const DiscardArgs*) {
  return json::record<DiscardArgs>("DiscardArgs", json::field("workspace", &DiscardArgs::workspace),
                                   json::field("project", &DiscardArgs::project));
}

boost::asio::awaitable<base::Result<std::optional<std::string>>> discard_project_changes(
    Call& call, const DiscardArgs& args) {
  co_return co_await checkout::discard_changes(call.app, args.workspace, args.project);
}

}  // namespace

void add_discard_commands(Dispatcher& dispatcher) {
  dispatcher.add("discard_project_changes", typed(discard_project_changes));
}

}  // namespace montaro::commands::detail
