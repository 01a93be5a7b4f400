/*
 * Ends a share in two steps: a job in the share table's turn deals with the automatic flag or the
 * activity entry, then drop_share removes the share. If the job fails, drop_share is not reached.
 * unshare_each awaits one share fully before it starts the next.
 */
#include "app/shares/unshare.hpp"

#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/share_table.hpp"
#include "app/places/project_folders.hpp"
#include "app/shares/announce.hpp"
#include "app/shares/share_db.hpp"
#include "app/shares/share_texts.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"

namespace montaro::shares {

namespace asio = boost::asio;

asio::awaitable<base::Status> unshare(core::App& app, std::int64_t share_id) {
  std::shared_ptr<core::AppState> state = app.state();
  if (!state) co_return base::fail(std::string(core::k_engine_starting));
  auto record = [&state, share_id](core::ShareTable::Map& entries) -> base::Status {
    auto found = entries.find(share_id);
    if (found == entries.end()) return {};
    const core::ShareEntry& entry = found->second;
    if (entry.auto_share && entry.workspace_id) {
      // The project folder would otherwise share its added files again at its next round.
      auto connection = state->lock_database();
      return places::set_share_added(connection->db, *entry.workspace_id, entry.project.value_or(""),
                                     false);
    }
    core::log_activity(*state, "unshared", "Stopped sharing " + folder_label(entry.folder),
                       entry.workspace_id, entry.project);
    return {};
  };
  // The job refers to `state` in this coroutine's frame, which lives on while the job is awaited.
  MONTARO_CO_TRY_VOID(co_await app.share_table().run(std::move(record)));
  co_return co_await drop_share(app, share_id);
}

asio::awaitable<base::Status> unshare_each(core::App& app, std::vector<std::int64_t> share_ids,
                                           UnshareFailure on_failure) {
  base::Status first;
  for (std::int64_t id : share_ids) {
    auto done = co_await unshare(app, id);
    if (done) continue;
    // `first` starts as success and is replaced once: if shares 1 and 2 both fail under go_on, the
    // answer is the error of 1.
    if (first) first = std::move(done);
    if (on_failure == UnshareFailure::stop) break;
  }
  co_return first;
}

}  // namespace montaro::shares
