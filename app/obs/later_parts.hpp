#pragma once
// What the OBS link calls of parts of Montaro that aren't built yet: turning waiting flags into
// notes. It answers that it isn't built yet; flags wait in `obs_flags` meanwhile.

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

}  // namespace montaro::obs
