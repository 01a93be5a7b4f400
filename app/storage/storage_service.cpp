/*
 * Runs a background loop that, while a session token is set, answers offload asks and then reports
 * the holdings of the workspaces one after another when that is due. Event listeners and the loop
 * share a flag in the app's services: the listeners set it, the loop takes and clears it.
 */
#include "app/storage/storage_service.hpp"

#include <memory>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/documents/workspace_names.hpp"
#include "app/runtime/round_loop.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/storage/answer_asks.hpp"
#include "app/storage/holdings_report.hpp"

namespace montaro::storage {

namespace {

namespace asio = boost::asio;

asio::awaitable<void> report_all_holdings(core::App& app, core::AppState& state) {
  const server::ApiClient client = server::session_client(state);
  auto list = [&client] { return documents::workspaces_with_names(client); };
  auto workspaces = co_await runtime::spawn_blocking(app.runtime(), list);
  if (!workspaces) co_return;
  for (const server::Workspace& workspace : *workspaces) {
    co_await report_holdings(app, workspace.id.value);
  }
}

}  // namespace

void start_storage_service(core::App& app, runtime::Timers* timers) {
  auto state = app.state();
  if (!state) return;
  runtime::Timers& time = timers ? *timers : app.timers();
  // The listeners live as long as the program; they only set the flag.
  const std::weak_ptr<core::AppServices> services = state->shared_services();
  for (const char* name : {"pulls-changed", "shares-changed"}) {
    core::check_event_name(name);
    state->event_listeners().listen(name, [services] {
      if (auto held = services.lock()) held->holdings_changed = true;
    });
  }
  auto cycles = [&app, state, &time](runtime::RoundLoop& loop) -> asio::awaitable<void> {
    // So that the first cycle reports.
    auto last_report = time.now() - std::chrono::hours(1);
    for (;;) {
      co_await loop.wait_or_wake(k_storage_cycle);
      if (loop.ended()) co_return;
      // Signed out, the cycle ends before the flag is taken, so a change noted meanwhile still
      // leads to a report after sign-in.
      if (!core::get_setting(*state, "session_token")) continue;
      co_await answer_offload_asks(app);
      if (loop.ended()) co_return;
      // Cleared before the report, not after it, so a change that comes while the report runs
      // counts for the next cycle.
      const bool changed = state->services().holdings_changed.exchange(false);
      const auto now = time.now();
      // A clock that went back counts as no time gone by.
      const auto gone = now > last_report ? now - last_report : std::chrono::steady_clock::duration{};
      // Without a change, exactly 600 seconds is still too soon.
      if (!changed && gone <= k_holdings_at_latest) continue;
      last_report = now;
      co_await report_all_holdings(app, *state);
    }
  };
  // The aliasing pointer hands over the wake signal but shares ownership of the services that
  // contain it, so the signal lives as long as the loop holds it.
  runtime::RoundLoop::start(
      std::make_shared<runtime::RoundLoop>(
          app.runtime(), time,
          std::shared_ptr<runtime::WakeSignal>(state->shared_services(),
                                               &state->services().storage_wake)),
      std::move(cycles));
}

}  // namespace montaro::storage
