/*
 * Gives share statuses their text and takes one share's entry out of the live table, with the
 * lookup and the erase in a single job so that no other job comes between them.
 */
#include "app/core/share_table.hpp"

namespace montaro::core {

std::string_view share_status_text(ShareStatus status) {
  switch (status) {
    case ShareStatus::waiting: return "waiting";
    case ShareStatus::indexing: return "indexing";
    case ShareStatus::sharing: return "sharing";
    case ShareStatus::failed: return "failed";
  }
  return "waiting";
}

boost::asio::awaitable<std::optional<ShareEntry>> ShareTable::take(std::int64_t share_id) {
  auto take_out = [share_id](Map& entries) -> std::optional<ShareEntry> {
    auto found = entries.find(share_id);
    if (found == entries.end()) return std::nullopt;
    // Moved out before the erase, so the erase destroys an emptied entry while the watcher and the
    // publish stop live on in the returned one.
    ShareEntry entry = std::move(found->second);
    entries.erase(found);
    return entry;
  };
  co_return co_await run(std::move(take_out));
}

}  // namespace montaro::core
