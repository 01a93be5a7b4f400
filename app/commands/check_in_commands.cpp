// check_in_project: this PC's library copy of a project becomes its next version, and the
// project goes back to the team once that version is listed for them.

#include "app/checkout/check_in.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"

namespace montaro::commands::detail {

namespace {

struct CheckInArgs {
  std::int64_t workspace = 0;
  std::string project;
};
constexpr auto json_record(const CheckInArgs*) {
  return json::record<CheckInArgs>("CheckInArgs", json::field("workspace", &CheckInArgs::workspace),
                                   json::field("project", &CheckInArgs::project));
}

boost::asio::awaitable<base::Result<checkout::CheckInResult>> check_in_project(
    Call& call, const CheckInArgs& args) {
  co_return co_await checkout::check_in(call.app, args.workspace, args.project, true);
}

}  // namespace

void add_check_in_commands(Dispatcher& dispatcher) {
  dispatcher.add("check_in_project", typed(check_in_project));
}

}  // namespace montaro::commands::detail
