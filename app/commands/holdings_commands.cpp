// Who holds the shared files of a project or of a workspace's library: per PC, and per shared
// folder and PC.

#include <optional>
#include <string>

#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/storage/holders_fetch.hpp"

namespace montaro::commands::detail {
namespace {

struct HoldersArgs {
  std::int64_t workspace = 0;
  std::optional<std::string> project;  // none for the library
};
constexpr auto json_record(const HoldersArgs*) {
  return json::record<HoldersArgs>("HoldersArgs", json::field("workspace", &HoldersArgs::workspace),
                                   json::field("project", &HoldersArgs::project));
}

boost::asio::awaitable<base::Result<std::vector<storage::PcSummary>>> who_has_reply(
    Call& call, const HoldersArgs& args) {
  co_return co_await storage::who_has(call.app, *call.state, args.workspace, args.project);
}

boost::asio::awaitable<base::Result<std::vector<storage::ShareHolder>>> file_holders_reply(
    Call& call, const HoldersArgs& args) {
  co_return co_await storage::file_holders(call.app, *call.state, args.workspace, args.project);
}

}  // namespace

void add_holdings_commands(Dispatcher& dispatcher) {
  dispatcher.add("who_has", typed(who_has_reply));
  dispatcher.add("file_holders", typed(file_holders_reply));
}

}  // namespace montaro::commands::detail
