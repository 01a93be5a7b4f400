#pragma once
// Quieting the shared folders and the engine before the program ends, for callers on the
// runtime (installing an update); quitting reaches the same step through core::stop_engine.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

namespace montaro::core {
class App;
}

namespace montaro::shares {

// Empties the share table, then stops the engine if it runs (core/engine_stop.hpp). Never fails.
boost::asio::awaitable<void> stop_engine(core::App& app);

// After that stop, for an update that could not be installed: the shares load and the engine
// starts again, as at start-up. Returns once the start has ended; nothing when no share service
// runs.
boost::asio::awaitable<void> restart_engine(core::App& app);

}  // namespace montaro::shares
