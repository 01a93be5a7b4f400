/*
 * Makes the share rows in two hops: the running engine and the sign-in are read on the blocking
 * pool, then the rows are made inside a share table job from those answers and the table's
 * entries.
 */
#include "app/shares/share_list.hpp"

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/core/share_table.hpp"
#include "app/runtime/runtime_asio.hpp"

namespace montaro::shares {

namespace {

struct Outside {
  std::shared_ptr<core::TransferEngine> engine;  // kept while the rows are made
  bool signed_in = false;

  // The pointer is good only as long as `engine` is held; it is null when no engine runs.
  const engine::TransferEngine* transfer() const { return engine ? engine->transfer() : nullptr; }
};

Outside outside(core::AppState& state) {
  return {state.engine_if_running(), core::get_setting(state, "session_token").has_value()};
}

}  // namespace

boost::asio::awaitable<std::vector<ShareView>> share_rows(core::App& app, core::AppState& state,
                                                          const base::Clock& clock) {
  auto read = [&state] { return outside(state); };
  Outside now = co_await runtime::spawn_blocking(app.runtime(), read);
  auto rows = [&now, &clock](core::ShareTable::Map& entries) {
    return share_views(entries, now.transfer(), now.signed_in, clock.steady_now());
  };
  co_return co_await app.share_table().run(std::move(rows));
}

}  // namespace montaro::shares
