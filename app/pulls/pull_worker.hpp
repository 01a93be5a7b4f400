#pragma once
// The download worker: once started it rests, looks for due downloads (queued, or waiting whose
// next try has come) and starts them one after another, oldest first, so that at most two run at
// a time; nothing starts before the engine runs or once the program is quitting. And the stop of
// every download before the program quits or installs an update.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <functional>

#include "app/pulls/pull_hooks.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::pulls {

inline constexpr int k_max_running_pulls = 2;

// Leftover partial data of finished downloads goes first, then the rounds run until the runtime
// stops. A wake-up ends the rest between two rounds early, never the first one.
boost::asio::awaitable<void> pull_worker(core::App& app, PullHooks hooks = {});

// A download became due (queued, resumed): the worker's next round comes now rather than at the
// end of its rest, so a download starts without a pause of up to one rest.
void wake_pull_worker(core::AppState& state);

// Spawns the worker on the runtime and makes quitting stop every download first. Returns at once.
void start_pull_worker(core::App& app, PullHooks hooks = {});

// Sets the stopping flag and every running download's stop flag, then returns once none runs, or
// after the last of the timing's checks.
boost::asio::awaitable<void> stop_all_pulls(core::App& app, PullTiming timing = {});
// The same on the runtime, calling `done` when it is over.
void stop_all_pulls(core::App& app, std::function<void()> done, PullTiming timing = {});

// Undoes the stop for an update that could not be installed: downloads may start again, and the
// worker looks for due ones at once.
boost::asio::awaitable<void> resume_pulls(core::App& app);

}  // namespace montaro::pulls
