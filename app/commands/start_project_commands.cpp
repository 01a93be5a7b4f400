// start_project: a workspace project gets its Resolve project on this PC, blank or from a shared
// template, checked out here for the check-out service to adopt.

#include "app/checkout/start_project.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"

namespace montaro::commands::detail {

namespace {

boost::asio::awaitable<base::Result<checkout::StartReply>> start_project(
    Call& call, const checkout::StartRequest& args) {
  co_return co_await checkout::start_project(call.app, args);
}

}  // namespace

void add_start_project_commands(Dispatcher& dispatcher) {
  dispatcher.add("start_project", typed(start_project));
}

}  // namespace montaro::commands::detail
