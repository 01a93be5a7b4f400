#pragma once
// The dock's one request handler: the guards (host, origin, secret path), the dock page and its
// small API. Every request the dock server takes, whatever its method and path, comes here.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include "app/dock/dock_reply.hpp"

namespace montaro::core {
class App;
}

namespace montaro::dock {

boost::asio::awaitable<DockReply> dock_request(core::App& app, DockRequest request);

}  // namespace montaro::dock
