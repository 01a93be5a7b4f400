#pragma once
// The OBS link loop: one long-running task that, while the link is switched on, keeps the
// WebSocket link to OBS, follows its recording and streaming into the link state, `rec_files` and
// `stream_runs`, and runs each press of a flag button's key, one source at a time.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

#include "app/obs/obs_link.hpp"
#include "app/obs/obs_state.hpp"
#include "base/error.hpp"
#include "base/timers.hpp"

namespace montaro::core {
class App;
}

namespace montaro::obs {

// What the loop needs from outside, so tests run it on a stand-in and in virtual time.
struct ObsLoopDeps {
  std::function<boost::asio::awaitable<base::Result<ObsConnection>>(std::string url,
                                                                    std::string password)>
      connect;
  std::shared_ptr<base::Timers> timers;  // the connect limit, the retry wait, the status poll
  // Starts the key service with a sending end of the loop's key-press channel; called once, first.
  // Empty: no key service (its reports to the page would mix with the loop's).
  std::function<void(KeyPressSender)> start_hotkeys;
};

// The real link on the application's runtime and timers.
ObsLoopDeps real_obs_loop_deps(core::App& app);

// Starts the loop once for the application's state, on a strand of its own; it runs until the
// runtime stops. Answers a sending end of its key-press channel (the key service gets another).
KeyPressSender start_obs_event_loop(core::App& app, ObsLoopDeps deps);

// One poll of OBS's record and stream status into the state and the tables; every failure is
// absorbed.
boost::asio::awaitable<void> obs_output_status(core::App& app, ObsClient& connection);

}  // namespace montaro::obs
