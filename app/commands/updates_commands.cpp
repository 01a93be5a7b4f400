// The window's appearance and the background update checks: what the page asks of both.

#include "app/appearance/appearance.hpp"
#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app.hpp"
#include "app/updater/update_state.hpp"

namespace montaro::commands::detail {
namespace {

base::Result<appearance::Appearance> get_appearance(Call& call, const NoArgs&) {
  return appearance::window_appearance(*call.state);
}

// At most one extra check a minute, however often the page's window gains focus.
base::Result<Done> check_updates_soon(Call& call, const NoArgs&) {
  updater::update_state().ask_early_check(call.app.timers().now());
  return Done{};
}

base::Result<std::optional<updater::UpdateInfo>> update_status(Call&, const NoArgs&) {
  return updater::update_state().known();
}

}  // namespace

void add_updates_commands(Dispatcher& dispatcher) {
  dispatcher.add("get_appearance", typed(get_appearance));
  // Neither needs the state: they answer before setup has built it too.
  dispatcher.add("check_updates_soon", typed(check_updates_soon, ErrorReply::user_error, false));
  dispatcher.add("update_status", typed(update_status, ErrorReply::user_error, false));
}

}  // namespace montaro::commands::detail
