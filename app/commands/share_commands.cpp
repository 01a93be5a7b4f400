// This PC's shared folders as the page lists them, and what it sends and has still to transfer.

#include "app/commands/detail/core_commands.hpp"
#include "app/json/records.hpp"
#include "app/shares/sends_view.hpp"
#include "app/shares/share_list.hpp"
#include "app/shares/transfer_counts.hpp"

namespace montaro::commands::detail {

void add_share_commands(Dispatcher& dispatcher) {
  // Tasks on the blocking pool: the table is waited for in turn with the coroutines.
  dispatcher.add("list_shares", {[](Call& call) -> base::Result<std::string> {
                   return json::to_json(shares::share_rows_blocking(*call.state));
                 }});
  dispatcher.add("list_sends", {[](Call& call) -> base::Result<std::string> {
                   return json::to_json(shares::sends_view_blocking(*call.state));
                 }});
  dispatcher.add("transfer_counts", {[](Call& call) -> base::Result<std::string> {
                   return json::to_json(shares::transfer_counts_blocking(*call.state));
                 }});
}

}  // namespace montaro::commands::detail
