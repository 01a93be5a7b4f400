#pragma once
// Writing every share's announcement again: after a sign-in, and when the user's name changed.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

namespace montaro::core {
class App;
}

namespace montaro::shares {

// One announcement after the other, for the ids in the table when it starts; each records its
// own outcome in its entry, so one failure never stops the rest. Holds no lock while announcing.
boost::asio::awaitable<void> announce_all_shares(core::App& app);

}  // namespace montaro::shares
