#pragma once
// The rows of this PC's shares as they stand, for `list_shares` and the support report.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <vector>

#include "app/shares/share_view.hpp"
#include "base/clock.hpp"

namespace montaro::core {
class App;
class AppState;
}

namespace montaro::shares {

// One row per share, by id; tickets only while the engine runs, `announced` only while signed in.
// The sign-in is read before the table's job is handed in.
boost::asio::awaitable<std::vector<ShareView>> share_rows(
    core::App& app, core::AppState& state, const base::Clock& clock = base::system_clock());

}  // namespace montaro::shares
