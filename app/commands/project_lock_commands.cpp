// Taking a project and handing it back, as the page asks.

#include <optional>
#include <string>

#include "app/checkout/versions/lock_changes.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_state.hpp"
#include "base/try.hpp"

namespace montaro::commands::detail {
namespace {

// Offers two commands that change who holds a project. Each reads its JSON arguments into a
// record, awaits the matching checkout call with the app and the session's state, and answers
// Done, or passes on the refusal. The rules on who may take or hand back are left to those calls.
struct TakeProjectArgs {
  std::int64_t workspace = 0;
  std::string project;
  bool take_over = false;
  std::optional<std::string> version;  // the newest version file the page lists, none without one
};
// The page's key is takeOver while the member is take_over. That flag must be present, but version
// may be null or left out, since it is optional.
constexpr auto json_record(const TakeProjectArgs*) {
  return json::record<TakeProjectArgs>("TakeProjectArgs",
                                       json::field("workspace", &TakeProjectArgs::workspace),
                                       json::field("project", &TakeProjectArgs::project),
                                       json::field("takeOver", &TakeProjectArgs::take_over),
                                       json::field("version", &TakeProjectArgs::version));
}

struct GiveBackArgs {
  std::int64_t workspace = 0;
  std::string project;
};
constexpr auto json_record(const GiveBackArgs*) {
  return json::record<GiveBackArgs>("GiveBackArgs",
                                    json::field("workspace", &GiveBackArgs::workspace),
                                    json::field("project", &GiveBackArgs::project));
}

boost::asio::awaitable<base::Result<Done>> take_project_reply(Call& call,
                                                              const TakeProjectArgs& args) {
  // The version goes before take_over here, the other way round from the record. A refusal returns
  // from this line, so Done means the lock was taken.
  MONTARO_CO_TRY_VOID(co_await checkout::take_lock(call.app, *call.state, args.workspace,
                                                   args.project, args.version, args.take_over));
  co_return Done{};
}

boost::asio::awaitable<base::Result<Done>> give_back_reply(Call& call, const GiveBackArgs& args) {
  MONTARO_CO_TRY_VOID(
      co_await checkout::give_back_project(call.app, *call.state, args.workspace, args.project));
  co_return Done{};
}

}  // namespace

// No services are needed: both handlers work from the call's app and state alone.
void add_project_lock_commands(Dispatcher& dispatcher) {
  dispatcher.add("take_project", typed(take_project_reply));
  dispatcher.add("give_back_project", typed(give_back_reply));
}

}  // namespace montaro::commands::detail
