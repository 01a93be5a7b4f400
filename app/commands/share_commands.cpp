// This PC's shared folders as the page lists them.

#include "app/commands/detail/core_commands.hpp"
#include "app/json/records.hpp"
#include "app/shares/share_list.hpp"

namespace montaro::commands::detail {

void add_share_commands(Dispatcher& dispatcher) {
  // A task on the blocking pool: the table is waited for in turn with the coroutines.
  dispatcher.add("list_shares", {[](Call& call) -> base::Result<std::string> {
                   return json::to_json(shares::share_rows_blocking(*call.state));
                 }});
}

}  // namespace montaro::commands::detail
