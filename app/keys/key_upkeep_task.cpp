// The key upkeep task: one coroutine on a strand of its own. A round awaits its blocking steps
// (service requests, the database) on the blocking pool and the key-making strand; between rounds
// it waits on a timer that a wake-up cuts short. The coroutine runs one round at a time, so rounds
// never overlap.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <chrono>
#include <memory>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/keys/key_upkeep.hpp"
#include "app/keys/ws_keys.hpp"
#include "app/runtime/round_loop.hpp"
#include "app/runtime/runtime_asio.hpp"

namespace montaro::keys {
namespace {

namespace asio = boost::asio;

constexpr std::chrono::milliseconds k_round_interval = std::chrono::seconds(30);

}  // namespace

void start_key_upkeep(core::App& app, runtime::Timers& timers, WorkspaceUpkeep workspace_upkeep) {
  auto state = app.state();
  if (!state) return;
  auto rounds = [&app, state, upkeep = std::move(workspace_upkeep)](
                    runtime::RoundLoop& loop) -> asio::awaitable<void> {
    for (;;) {
      auto outcome = co_await key_upkeep(app, *state, upkeep);
      record_round(state->services().key_status, std::move(outcome));
      if (!app.runtime().stopping()) (void)state->events().emit("keys-changed", "null");
      if (loop.ended()) co_return;
      co_await loop.wait_or_wake(k_round_interval);
      if (loop.ended()) co_return;
    }
  };
  runtime::RoundLoop::start(std::make_shared<runtime::RoundLoop>(
                                app.runtime(), timers,
                                std::shared_ptr<runtime::WakeSignal>(state->shared_services(),
                                                                     &state->services().key_wake)),
                            std::move(rounds));
}

void start_key_upkeep(core::App& app) {
  start_key_upkeep(app, app.timers(), workspace_key_upkeep());
}

}  // namespace montaro::keys
