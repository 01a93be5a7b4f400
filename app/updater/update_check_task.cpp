/*
 * Checks for updates in the background, round after round, until the round loop ends.
 * start_update_checker runs the blocking check on the pool, stores a successful result in the
 * shared UpdateState and calls the announcement if the version changed; update_check_task supplies
 * the app's own parts. The wake given to the loop belongs to that same state, so a request made
 * there can cut the wait short.
 */
#include "app/updater/update_check_task.hpp"

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <memory>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/runtime/round_loop.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/updater/update_check.hpp"
#include "app/updater/updater_settings.hpp"

namespace montaro::updater {
namespace {

namespace asio = boost::asio;

std::optional<UpdateInfo> info_of(const std::optional<FoundUpdate>& found) {
  if (!found) return std::nullopt;
  return UpdateInfo{found->version, found->current, found->notes};
}

}  // namespace

void start_update_checker(runtime::Runtime& runtime, CheckerParts parts) {
  auto loop = std::make_shared<runtime::RoundLoop>(runtime, parts.timers, parts.state.wake());
  auto rounds = [&runtime,
                 parts = std::move(parts)](runtime::RoundLoop& on) -> asio::awaitable<void> {
    // This pause leaves a wake given meanwhile in place, so the wait after the first check returns
    // at once.
    co_await on.pause(k_first_check_after);
    for (;;) {
      if (on.ended()) co_return;
      parts.state.check_began(parts.timers.now());
      // The copy is moved into the pool, which keeps parts.check usable for the next round.
      auto check = parts.check;
      auto found = co_await runtime::spawn_blocking(runtime, std::move(check));
      // Failures stay silent: an update found earlier is still offered.
      if (found && parts.state.replace_known(info_of(*found))) parts.changed();
      if (on.ended()) co_return;
      co_await on.wait_or_wake(k_check_every);
    }
  };
  runtime::RoundLoop::start(std::move(loop), std::move(rounds));
}

void update_check_task(core::App& app) {
  CheckerParts parts{app.timers(), update_state(),
                     []() -> base::Result<std::optional<FoundUpdate>> {
                       // Settings are fetched anew for each check, on the pool thread.
                       auto settings = updater_for();
                       if (!settings) return base::fail(std::move(settings).error());
                       return check_for_update(*settings);
                     },
                     [&app] {
                       if (auto state = app.state(); state && !app.quitting()) {
                         (void)state->events().emit("update-changed", "null");
                       }
                     }};
  start_update_checker(app.runtime(), std::move(parts));
}

}  // namespace montaro::updater
