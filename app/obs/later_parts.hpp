#pragma once
// What the OBS link calls of parts of Montaro that aren't built yet: turning waiting flags into
// notes, and the key service that keeps the global keys in step with the buttons. Each answers
// that it isn't built yet; flags wait in `obs_flags` meanwhile.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include "app/obs/obs_state.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
}

namespace montaro::obs {

// Callers await it and go on whatever it answers.
boost::asio::awaitable<base::Status> flags_to_notes(core::App& app);
// Started once by the link loop with the sending end of its key-press channel.
base::Status start_hotkey_service(core::App& app, KeyPressSender presses);

}  // namespace montaro::obs
