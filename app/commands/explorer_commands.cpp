// Switching the folder look on or off: the switch is stored, then the look is applied at once.

#include <boost/asio/use_awaitable.hpp>

#include "app/assets/explorer/explorer_look.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app.hpp"
#include "app/core/settings.hpp"
#include "json/records.hpp"

namespace montaro::commands::detail {
namespace {

namespace asio = boost::asio;

struct SetExplorerArgs {
  bool on = false;
};
constexpr auto json_record(const SetExplorerArgs*) {
  using A = SetExplorerArgs;
  return json::record<A>("SetExplorerArgs", json::field("on", &A::on));
}

// The setting says "off", so the switch is stored the other way round: on=true deletes it and
// on=false writes "1". A PC where it was never set therefore counts as on.
asio::awaitable<base::Result<bool>> set_explorer(Call& call, const SetExplorerArgs& args) {
  core::AppState& state = *call.state;
  {
    // The block ends the lock before the co_await below; otherwise the database would stay locked
    // for as long as this coroutine is suspended.
    auto connection = state.lock_database();
    const base::Status stored =
        args.on ? core::delete_setting(*connection, assets::explorer::k_explorer_off)
                : core::write_setting(*connection, assets::explorer::k_explorer_off, "1");
    if (!stored) co_return base::fail(stored.error());
  }
  // Runs only after the setting is stored, and a failed write returns before it.
  co_await assets::explorer::explorer_look(call.app);
  co_return args.on;
}

}  // namespace

void add_explorer_commands(Dispatcher& dispatcher) {
  dispatcher.add("set_explorer", typed(set_explorer));
}

}  // namespace montaro::commands::detail
