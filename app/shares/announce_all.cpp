#include "app/shares/announce_all.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <vector>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/shares/announce.hpp"

namespace montaro::shares {

namespace asio = boost::asio;

asio::awaitable<void> announce_all_shares(core::App& app) {
  auto state = app.state();
  if (!state) co_return;
  std::vector<std::int64_t> ids;
  {
    auto& table = state->share_table();
    co_await table.async_lock(asio::use_awaitable);
    core::ShareTable::Lock held(table);
    for (const auto& [id, entry] : *held) ids.push_back(id);
  }
  for (std::int64_t id : ids) co_await announce_share(app, id);
}

}  // namespace montaro::shares
