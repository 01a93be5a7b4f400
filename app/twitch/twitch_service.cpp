// The clip service: a check each minute, or at once when `twitch_wake` is raised, while Twitch is
// set up and an account linked. A raise during a check is kept by the signal and ends the next
// wait at once; the runtime's stop ends the wait for good.

#include <chrono>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/obs/obs_state.hpp"
#include "app/runtime/runtime.hpp"
#include "app/runtime/signal_rest.hpp"
#include "app/twitch/clip_check.hpp"
#include "app/twitch/twitch_endpoints.hpp"
#include "app/twitch/twitch_state.hpp"
#include "app/twitch/twitch_tokens.hpp"
#include "base/timers.hpp"

namespace montaro::twitch {

namespace {

constexpr std::chrono::milliseconds k_check_period = std::chrono::seconds(60);

bool linked(core::AppState& state) {
  return !twitch_client_id().empty() && twitch_account_linked(state);
}

}  // namespace

boost::asio::awaitable<void> twitch_service(core::App& app, base::Timers& timers) {
  auto state = app.state();
  if (!state) co_return;
  runtime::SignalRest rest(obs::obs_tables(*state).twitch_wake, timers, app.runtime());
  while (!app.runtime().stopping()) {
    co_await rest.wait(k_check_period);
    if (app.runtime().stopping()) co_return;
    if (!linked(*state)) continue;
    const base::Status checked = co_await check_twitch_clips(app);
    update_twitch_state(*state, [&checked](TwitchState& s) {
      if (checked) {
        s.error.reset();
      } else {
        s.error = base::error_text(checked.error());
      }
    });
    emit_twitch_changed(state->events());
  }
}

}  // namespace montaro::twitch
