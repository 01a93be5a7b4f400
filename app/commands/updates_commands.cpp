// The window's appearance and the background update checks: what the page asks of both.

#include "app/appearance/appearance.hpp"
#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"

namespace montaro::commands::detail {
namespace {

base::Result<appearance::Appearance> get_appearance(Call& call, const NoArgs&) {
  return appearance::window_appearance(*call.state);
}

}  // namespace

void add_updates_commands(Dispatcher& dispatcher) {
  dispatcher.add("get_appearance", typed(get_appearance));
}

}  // namespace montaro::commands::detail
