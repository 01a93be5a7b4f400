// Interim: the entry is made without a watcher; watching comes with the share table's work.
#include "app/shares/watch_share.hpp"

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "base/clock.hpp"

namespace montaro::shares {

boost::asio::awaitable<void> watch_share(core::App& app, std::int64_t share_id, std::string folder,
                                         std::optional<std::int64_t> workspace_id,
                                         std::optional<std::string> project) {
  auto state = app.state();
  core::ShareEntry entry;
  entry.workspace_id = workspace_id;
  entry.folder = std::move(folder);
  entry.project = std::move(project);
  entry.watch = std::make_shared<core::WatchState>(base::system_clock().steady_now());
  co_await state->share_table().async_lock(boost::asio::use_awaitable);
  core::ShareTable::Lock held(state->share_table());
  (*held)[share_id] = std::move(entry);
}

boost::asio::awaitable<void> mark_share_dirty(core::AppState& state, std::int64_t share_id) {
  co_await state.share_table().async_lock(boost::asio::use_awaitable);
  core::ShareTable::Lock held(state.share_table());
  auto found = held->find(share_id);
  if (found == held->end()) co_return;
  found->second.force = true;
  found->second.last_publish.reset();
}

}  // namespace montaro::shares
