// One cycle per wake-up: work out the wanted keys, restart the key thread only when they differ
// from the ones it holds, note the pause, tell the page, and wait.

#include "app/obs/hotkey_service.hpp"

#include <boost/asio/detached.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/obs/bindings.hpp"
#include "app/obs/obs_settings.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/runtime/signal_rest.hpp"
#include "base/clock.hpp"

namespace montaro::obs {

namespace {

namespace asio = boost::asio;

constexpr std::int64_t k_pause_ms = 30000;

// (position, key) of every button with a key, in button order.
HotkeyRequests wanted_keys(const std::vector<Binding>& buttons) {
  HotkeyRequests wanted;
  for (std::uint32_t position = 0; position < buttons.size(); ++position) {
    if (!buttons[position].key.empty()) wanted.emplace_back(position, buttons[position].key);
  }
  return wanted;
}

}  // namespace

boost::asio::awaitable<void> hotkey_service(core::App& app, KeyPressSender presses,
                                            HotkeyServiceDeps deps) {
  auto state = app.state();
  if (!state) co_return;
  ObsTables& tables = obs_tables(*state);
  const base::Clock& clock = state->services().clock;
  runtime::SignalRest rest(tables.hotkeys_changed, *deps.timers, app.runtime());
  // A raise before the start is in what the first cycle reads.
  (void)tables.hotkeys_changed.take();
  HotkeyRequests running;  // what the key thread was last started with; no thread yet
  while (!app.runtime().stopping()) {
    const bool enabled = obs_settings(*state).enabled;
    const std::int64_t until = tables.hotkeys_paused_until.load();
    const bool paused = base::unix_ms(clock) < until;
    HotkeyRequests wanted;
    if (enabled && !paused) wanted = wanted_keys(load_bindings(*state));
    if (wanted != running) {
      auto start = [&deps, state, wanted, presses] {
        return deps.start_thread(*state, wanted, presses);
      };
      HotkeyErrors errors;
      try {
        errors = co_await runtime::spawn_blocking(app.runtime(), start);
      } catch (...) {
        // A failed start counts as no problems; the same keys aren't tried again until they change.
      }
      update_obs_state(*state, [&errors](ObsState& s) { s.key_errors = std::move(errors); });
      running = std::move(wanted);
    }
    update_obs_state(*state, [paused](ObsState& s) { s.keys_paused = paused; });
    emit_obs_changed(state->events());
    std::optional<std::chrono::milliseconds> pause_left;
    if (paused) {
      pause_left =
          std::chrono::milliseconds(std::max<std::int64_t>(1, until - base::unix_ms(clock)));
    }
    co_await rest.wait(pause_left);
  }
}

void start_hotkey_service(core::App& app, KeyPressSender presses, HotkeyServiceDeps deps) {
  asio::co_spawn(asio::make_strand(runtime::io_context(app.runtime())),
                 hotkey_service(app, std::move(presses), std::move(deps)), asio::detached);
}

void start_hotkey_service(core::App& app, KeyPressSender presses) {
  HotkeyServiceDeps deps;
  deps.timers = &app.timers();
  start_hotkey_service(app, std::move(presses), std::move(deps));
}

void pause_hotkeys(core::AppState& state, bool on) {
  ObsTables& tables = obs_tables(state);
  tables.hotkeys_paused_until.store(on ? base::unix_ms(state.services().clock) + k_pause_ms : 0);
  tables.hotkeys_changed.wake();
}

}  // namespace montaro::obs
