#pragma once
// The key service: keeps the key thread holding exactly the buttons' keys while the link is on and
// the keys aren't paused, keeps the keys' problems for the status, and tells the page after every
// look. It looks again each time `hotkeys_changed` is raised, and by itself when a pause runs out.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <functional>

#include "app/obs/hotkey_thread.hpp"
#include "app/obs/obs_state.hpp"
#include "base/timers.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::obs {

// What the service needs from outside, so tests run it in virtual time and see each restart.
struct HotkeyServiceDeps {
  base::Timers* timers = nullptr;  // the end of a pause; outlives the runtime's tasks
  // Blocks; run on the blocking pool, one at a time.
  std::function<HotkeyErrors(core::AppState&, const HotkeyRequests&, KeyPressSender)> start_thread =
      start_hotkey_thread;
};

// Runs until the runtime stops.
boost::asio::awaitable<void> hotkey_service(core::App& app, KeyPressSender presses,
                                            HotkeyServiceDeps deps);

// Starts the service on a strand of its own and returns at once; called once, by the link loop,
// with the sending end of its key-press channel. The second form runs it on the application's
// timers and the real key thread.
void start_hotkey_service(core::App& app, KeyPressSender presses, HotkeyServiceDeps deps);
void start_hotkey_service(core::App& app, KeyPressSender presses);

// The page's pause of the keys while it captures one: on, for 30 s from now on the state's clock
// (the clock the service reads); off, over at once. The service looks again at once.
void pause_hotkeys(core::AppState& state, bool on);

}  // namespace montaro::obs
