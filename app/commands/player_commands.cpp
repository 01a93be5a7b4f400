// The embedded player's commands: whether this copy can show a player at all.

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/review/player/mpv_api.hpp"

namespace montaro::commands::detail {
namespace {

// Never an error: a copy without the library still runs, only without a player.
base::Result<bool> player_available(Call& call, const NoArgs&) {
  return static_cast<bool>(review::player::load_mpv(&call.app));
}

}  // namespace

void add_player_commands(Dispatcher& dispatcher) {
  dispatcher.add("player_available",
                 typed(player_available, ErrorReply::error_text, /*needs_state=*/false));
}

}  // namespace montaro::commands::detail
