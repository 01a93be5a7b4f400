#pragma once
// What the OBS link calls of parts of Montaro that aren't built yet: the key service that keeps the
// global keys in step with the buttons answers that it isn't built yet. Turning flags into notes
// comes through here too, for the link's callers of it.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include "app/obs/flag_notes.hpp"
#include "app/obs/obs_state.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
}

namespace montaro::obs {

// Started once by the link loop with the sending end of its key-press channel.
base::Status start_hotkey_service(core::App& app, KeyPressSender presses);

}  // namespace montaro::obs
