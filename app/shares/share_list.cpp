#include "app/shares/share_list.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"

namespace montaro::shares {

namespace {

struct Outside {
  std::shared_ptr<core::TransferEngine> engine;  // kept while the rows are made
  bool signed_in = false;

  const engine::TransferEngine* transfer() const { return engine ? engine->transfer() : nullptr; }
};

Outside outside(core::AppState& state) {
  return {state.engine_if_running(), core::get_setting(state, "session_token").has_value()};
}

}  // namespace

boost::asio::awaitable<std::vector<ShareView>> share_rows(core::AppState& state,
                                                          const base::Clock& clock) {
  Outside now = outside(state);
  co_await state.share_table().async_lock(boost::asio::use_awaitable);
  core::ShareTable::Lock held(state.share_table());
  co_return share_views(*held, now.transfer(), now.signed_in, clock.steady_now());
}

std::vector<ShareView> share_rows_blocking(core::AppState& state, const base::Clock& clock) {
  Outside now = outside(state);
  core::ShareTable::Lock held = state.share_table().lock_blocking();
  return share_views(*held, now.transfer(), now.signed_in, clock.steady_now());
}

}  // namespace montaro::shares
