#pragma once
// The dock's HTTP endpoint on 127.0.0.1: whether it runs, on which port, and its status for the
// settings page. Started once at start-up; follows `dock_settings_changed`.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

namespace montaro::base {
class Timers;
}
namespace montaro::core {
class App;
}

namespace montaro::dock {

boost::asio::awaitable<void> run_dock_server(core::App& app, base::Timers& timers);

}  // namespace montaro::dock
