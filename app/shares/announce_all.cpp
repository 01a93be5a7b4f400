/*
 * Copies the ids out of the share table first, then awaits announce_share for each in turn, in the
 * table's own order.
 */
#include "app/shares/announce_all.hpp"

#include <vector>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/share_table.hpp"
#include "app/shares/announce.hpp"

namespace montaro::shares {

namespace asio = boost::asio;

asio::awaitable<void> announce_all_shares(core::App& app) {
  auto state = app.state();
  if (!state) co_return;
  auto list = [](core::ShareTable::Map& entries) {
    std::vector<std::int64_t> ids;
    for (const auto& [id, entry] : entries) ids.push_back(id);
    return ids;
  };
  const std::vector<std::int64_t> ids = co_await app.share_table().run(std::move(list));
  // An id dropped since the list was made is harmless here: announce_share does nothing for an
  // unknown id.
  for (std::int64_t id : ids) co_await announce_share(app, id);
}

}  // namespace montaro::shares
